"""A function from seven linear rules
===================================

A first-order Takagi-Sugeno system approximates sin(x) over [0, 2π]:
seven Gaussian terms along x, and for each a rule whose consequent is the
tangent of sin at the term's centre, a linear function of x.  The output
is the average of the seven lines, each weighted by its rule's strength:
a smooth curve through straight pieces.  Drawing needs matplotlib
(``pip install ".[plot]"``).
"""

# %%
# The rules
# ---------
# ``ql.linear(a, b)`` is a x + b: one coefficient per input, then the
# constant.  The tangent at c is cos(c) x + sin(c) - c cos(c).
import math

import matplotlib.pyplot as plt
import numpy as np

import quorinlogic as ql
from quorinlogic import plot

centres = np.linspace(0, 2 * math.pi, 7)
width = (centres[1] - centres[0]) / 2
s = ql.System("sine", conjunction="product")
s.input("x", 0, 2 * math.pi,
        terms={f"near{k}": ql.gaussian(c, width) for k, c in enumerate(centres)})
s.output("y", -1.5, 1.5, defuzzifier="weighted_average",
         terms={f"tangent{k}": ql.linear(math.cos(c), math.sin(c) - c * math.cos(c))
                for k, c in enumerate(centres)})
for k in range(len(centres)):
    s.rule(f"if x is near{k} then y is tangent{k}")
print(s)

# %%
# How close it comes
# ------------------
# Nothing is sampled: each value is Σ h z / Σ h over the seven rules.
x = np.linspace(0, 2 * math.pi, 1001)
y = s.evaluate({"x": x})["y"]
print(f"largest error {np.max(np.abs(y - np.sin(x))):.4f}")
outputs, rules = s.locations(x=1.0)
for text, height, ((output, term, h, value),) in rules[:3]:
    print(f"{text}: height {h:.3f}, value {value:.3f}")

# %%
# Tangents are a guess: between two centres both lines miss.  Fitted to
# samples of sin by ``quorinlogic.learn.tune`` (least squares for the
# lines, gradient steps for the terms), the same seven rules come closer.
from quorinlogic import learn

fitted, history = learn.tune(s, x[::10, None], np.sin(x[::10]), epochs=100)
y_fitted = fitted.evaluate({"x": x})["y"]
print(f"largest error after fitting {np.max(np.abs(y_fitted - np.sin(x))):.2g}")

# %%
# The terms, the lines and the result
# -----------------------------------
fig, axes = plt.subplots(1, 3, figsize=(12, 3.5), layout="constrained")
plot.terms(s, "x", ax=axes[0])
axes[0].get_legend().remove()
plot.terms(s, "y", ax=axes[1])
axes[1].get_legend().remove()
axes[1].set_ylim(-1.6, 1.6)
axes[2].plot(x, np.sin(x), label="sin(x)")
axes[2].plot(x, y, "--", label="seven tangents")
axes[2].plot(x, y_fitted, ":", label="seven fitted lines")
axes[2].set(xlabel="x", title="the output")
axes[2].legend()
plt.show()
