"""Learning sinc(x) sinc(y) from 121 points
=========================================

Jang's first example of hybrid learning (ANFIS): a first-order
Takagi-Sugeno system learns the two-input sinc function from 121 points on
a grid of step 2 over [-10, 10]², with four bell terms per input (16 rules,
72 parameters).  ``grid_system`` lays the terms out evenly; ``tune`` solves
the consequents by least squares and moves the terms down the error's
gradient, epoch by epoch.  Plots need matplotlib (``pip install ".[plot]"``).
"""

# %%
# The data: 121 points to train on, and 100 between them to check with.
import matplotlib.pyplot as plt
import numpy as np

from quorinlogic import learn, plot


def sinc(v):
    safe = np.where(v == 0, 1.0, v)
    return np.where(v == 0, 1.0, np.sin(safe) / safe)


def points(coordinates):
    X = np.array([(a, b) for a in coordinates for b in coordinates])
    return X, sinc(X[:, 0]) * sinc(X[:, 1])


X, y = points(np.arange(-10, 10.01, 2.0))
Xc, yc = points(np.arange(-9, 9.01, 2.0))
s = learn.grid_system(X, y, terms=4, shape="bell")
print(f"{len(X)} points to train on, {len(Xc)} to check with, {len(s.rules)} rules")

# %%
# 250 epochs, twice: on the training points alone (``tune`` returns the
# epoch of least training error), and with the check points (the epoch of
# least error on them).  A grid of step 0.25 measures what each learned
# between the points.
u = np.linspace(-10, 10, 81)
gx, gy = np.meshgrid(u, u)
dense = {"x1": gx.ravel(), "x2": gy.ravel()}
truth = (sinc(gx) * sinc(gy)).ravel()
alone, _ = learn.tune(s, X, y, epochs=250)
trained, history = learn.tune(s, X, y, epochs=250, validation=(Xc, yc))
best = int(np.argmin(history["validation_rmse"]))
for name, system in [("training points alone", alone),
                     (f"least check error (epoch {best + 1})", trained)]:
    error = np.sqrt(np.mean((system.evaluate(dense)["y"] - truth) ** 2))
    print(f"{name}: RMSE {error:.4f} on a grid of step 0.25")

# %%
# The terms of x1 before (dashed) and after training, and the errors.
fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4), layout="constrained")
plot.terms(trained, "x1", ax=left, before=s)
plot.history(history, ax=right)

# %%
# The function, and what each training learned of it.
fig = plt.figure(figsize=(12, 4), layout="constrained")
ax = fig.add_subplot(1, 3, 1, projection="3d")
ax.plot_surface(gx, gy, truth.reshape(gx.shape), cmap="viridis")
ax.set(xlabel="x1", ylabel="x2", zlabel="y", title="sinc(x1) sinc(x2)")
for k, (name, system) in enumerate([("trained on the points alone", alone),
                                     ("least check error", trained)]):
    ax = fig.add_subplot(1, 3, k + 2, projection="3d")
    plot.surface(system, "y", "x1", "x2", ax=ax, resolution=41)
    ax.set_title(name)
plt.show()
# sphinx_gallery_thumbnail_number = 2
