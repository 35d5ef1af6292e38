"""Learning a system from data
============================

Most fuzzy systems in use are fitted to data.  ``quorinlogic.learn``
fits Takagi-Sugeno systems by Jang's hybrid rule (ANFIS, as MATLAB's
``anfis``): each epoch solves the rules' linear consequents by least
squares and moves the input terms down the gradient of the squared
error.  This page goes from the Mackey-Glass series to a trained System
saved as a ``.fis`` file, then fits the same data with scikit-learn's
tools (``pip install ".[learn]"``).
"""

# %%
# The data
# --------
# ANFIS's classic benchmark: predict x(t + 6) of the chaotic Mackey-Glass
# series from x(t - 18), x(t - 12), x(t - 6) and x(t), for t = 118 ...
# 1117.  ``learn.mackey_glass()`` integrates the delay equation
# dx/dt = 0.2 x(t - 17) / (1 + x(t - 17)¹⁰) - 0.1 x(t) by fourth-order
# Runge-Kutta.  The first 500 rows train, the next 500 check.
import matplotlib.pyplot as plt
import numpy as np

import quorinlogic as ql
from quorinlogic import learn, plot

x = learn.mackey_glass()
t = np.arange(118, 1118)
X = np.column_stack([x[t - 18], x[t - 12], x[t - 6], x[t]])
y = x[t + 6]
X_train, y_train, X_check, y_check = X[:500], y[:500], X[500:], y[500:]
fig, ax = plt.subplots(figsize=(12, 2.8), layout="constrained")
ax.plot(np.arange(len(x))[100:1130], x[100:1130])
ax.axvspan(118, 617, alpha=0.1, label="training rows")
ax.set(xlabel="t", ylabel="x(t)", title="the Mackey-Glass series")
ax.legend(loc="lower right")

# %%
# The initial system
# ------------------
# ``grid_system`` lays ``terms`` terms of a ``shape`` on each input, over
# the data's range, and makes one rule for each combination: here two
# bell terms on each of four inputs, 16 first-order rules (104
# parameters), with consequents still zero.
names = ["x_minus_18", "x_minus_12", "x_minus_6", "x_now"]
s = learn.grid_system(X_train, y_train, terms=2, shape="bell", names=names)
print(len(s.rules), "rules; the first:", s.rules[0])

# %%
# Training
# --------
# ``tune`` returns a new System and the history of the errors.  With
# validation rows, the System returned is the one of the epoch with the
# least error on them, as MATLAB returns it.  The passes over the rows
# are native and run on every core, with the same bits for any number of
# threads.
trained, history = learn.tune(s, X_train, y_train, epochs=200,
                              validation=(X_check, y_check))
best = int(np.argmin(history["validation_rmse"]))
rmse = history["validation_rmse"][best]
ndei = rmse / y_check.std()
print(f"check RMSE {rmse:.5f}, NDEI {ndei:.4f}, at epoch {best + 1}")

fig, (left, right) = plt.subplots(1, 2, figsize=(12, 3.8),
                                  layout="constrained")
plot.history(history, ax=left)
plot.terms(trained, "x_now", ax=right, before=s)

# %%
# Saving it for MATLAB, Octave and fuzzylite
# ------------------------------------------
# The trained System saves as ``.fis`` (``.fll`` for fuzzylite).  The
# writer notes what Octave does differently, and reading the file back
# gives the System's numbers.
import warnings

with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    trained.save("mackey_glass.fis")
for warning in caught:
    print(f"{type(warning.message).__name__}: {warning.message}")
again = ql.load("mackey_glass.fis")
columns = {n: X_check[:, i] for i, n in enumerate(names)}
difference = again.evaluate(columns)["y"] - trained.evaluate(columns)["y"]
print("largest difference after reading back:", np.max(np.abs(difference)))

# %%
# With scikit-learn
# -----------------
# ``learn.AnfisRegressor`` is a scikit-learn estimator: it works in
# ``Pipeline``, ``GridSearchCV`` and ``cross_val_score``, and pickles.
# ``init="cluster"`` starts from subtractive clustering instead of a grid.
from sklearn.model_selection import GridSearchCV

grid = {"shape": ["bell", "gaussian"], "terms": [2, 3]}
search = GridSearchCV(learn.AnfisRegressor(epochs=30), grid,
                      scoring="neg_root_mean_squared_error", cv=3)
search.fit(X_train, y_train)
print("best:", search.best_params_, f"RMSE {-search.best_score_:.5f}")
model = search.best_estimator_
error = model.predict(X_check) - y_check
print(f"check RMSE {np.sqrt(np.mean(error ** 2)):.5f}")
plt.show()
# sphinx_gallery_thumbnail_number = 2
