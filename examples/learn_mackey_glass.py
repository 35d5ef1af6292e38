"""Predicting the Mackey-Glass series
===================================

ANFIS's classic benchmark: predict x(t + 6) of the chaotic Mackey-Glass
series from x(t - 18), x(t - 12), x(t - 6) and x(t).  The rows for t = 118
... 1117: the first 500 train, the next 500 check.  Two bell terms per
input make 16 first-order rules (104 parameters); ``tune`` keeps the epoch
of least error on the check rows, as MATLAB's anfis does.  The trained
System saves as FLL (or FIS) for fuzzylite, Octave or MATLAB.  Plots need
matplotlib (``pip install ".[plot]"``).
"""

# %%
# The series and the rows.
import matplotlib.pyplot as plt
import numpy as np

from quorinlogic import learn, plot

x = learn.mackey_glass()
t = np.arange(118, 1118)
X = np.column_stack([x[t - 18], x[t - 12], x[t - 6], x[t]])
y = x[t + 6]
train, check = slice(0, 500), slice(500, 1000)
names = ["x_minus_18", "x_minus_12", "x_minus_6", "x_now"]
s = learn.grid_system(X[train], y[train], terms=2, shape="bell", names=names)

# %%
# 500 epochs of the hybrid rule, judged on the check rows.
trained, history = learn.tune(s, X[train], y[train], epochs=500,
                              validation=(X[check], y[check]))
best = int(np.argmin(history["validation_rmse"]))
rmse = history["validation_rmse"][best]
print(f"check RMSE {rmse:.5f} (NDEI {rmse / y[check].std():.4f}) at epoch {best + 1}")

# %%
# The prediction on the check rows, and its error.
predicted = trained.evaluate({n: X[check, i] for i, n in enumerate(names)})["y"]
fig, (top, bottom) = plt.subplots(2, 1, figsize=(10, 5), sharex=True,
                                  layout="constrained")
top.plot(t[check] + 6, y[check], label="x(t + 6)")
top.plot(t[check] + 6, predicted, "--", label="predicted")
top.set(ylabel="x", title="the check rows")
top.legend(loc="upper right")
bottom.plot(t[check] + 6, predicted - y[check])
bottom.set(xlabel="t", ylabel="error")

# %%
# The error epoch by epoch, and the terms of x(t) before and after.
fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4), layout="constrained")
plot.history(history, ax=left)
plot.terms(trained, "x_now", ax=right, before=s)

# %%
# The trained System as an FLL file, the start of it.
print("\n".join(trained.dumps("fll").splitlines()[:12]))
plt.show()
