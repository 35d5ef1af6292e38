"""Operators and defuzzifiers
===========================

A Mamdani System has four operators: the conjunction (``and``, a
t-norm), the disjunction (``or``, an s-norm), the implication (a t-norm
that shapes each rule's output term by its height) and the aggregation
(an s-norm that merges the shaped terms).  Each output's merged set is
then reduced to a number by its defuzzifier, over samples of its range.
Every name below is one the System accepts; the lists are the native
tables themselves, and the page fails to build if one has no formula.
"""

# %%
# T-norms and s-norms
# -------------------
# For degrees a and b in [0, 1].  Every norm maps [0, 1]² into [0, 1]
# except ``sum``, the unbounded aggregation.  Every norm but ``minimum``
# and ``maximum`` gives NaN when either degree is NaN.  The short names
# ``min``, ``prod``, ``max`` and ``probsum`` are accepted too.
import matplotlib.pyplot as plt
import numpy as np

import quorinlogic as ql
from quorinlogic import plot
from quorinlogic.system import DEFUZZIFIERS, SNORMS, TNORMS

T_FORMULAS = {
    "minimum": "min(a, b)",
    "product": "a b",
    "bounded_difference": "max(0, a + b - 1)",
    "drastic_product": "b if a = 1, a if b = 1, else 0",
    "einstein_product": "a b / (2 - (a + b - a b))",
    "hamacher_product": "a b / (a + b - a b), 0 if a = b = 0",
    "nilpotent_minimum": "min(a, b) if a + b > 1, else 0",
}
S_FORMULAS = {
    "maximum": "max(a, b)",
    "probabilistic_sum": "a + b - a b",
    "bounded_sum": "min(1, a + b)",
    "drastic_sum": "b if a = 0, a if b = 0, else 1",
    "einstein_sum": "(a + b) / (1 + a b)",
    "hamacher_sum": "(a + b - 2 a b) / (1 - a b), 1 if a = b = 1",
    "nilpotent_maximum": "max(a, b) if a + b < 1, else 1",
    "sum": "a + b",
}
for table, formulas in ((TNORMS, T_FORMULAS), (SNORMS, S_FORMULAS)):
    missing = sorted(set(table) - set(formulas))
    assert not missing, f"no formula for {missing}"
    for name in table:
        print(f"{name:20} {formulas[name]}")
    print()

# %%
# Each picture is the strength of the rule ``if a is true and b is true``
# (``or`` for the s-norms) under that norm, over a grid of a and b,
# computed by a System: what you see is what the engine computes.


def norm_grid(kind, name, n=101):
    connective = "and" if kind == "tnorm" else "or"
    option = {"conjunction" if kind == "tnorm" else "disjunction": name}
    s = ql.System(**option)
    s.input("a", 0, 1, true=ql.ramp(0, 1))
    s.input("b", 0, 1, true=ql.ramp(0, 1))
    s.output("y", 0, 1, yes=ql.ramp(0, 1))
    s.rule(f"if a is true {connective} b is true then y is yes")
    grid = np.linspace(0, 1, n)
    degrees = s.strengths(a=grid[None, :], b=grid[:, None])
    return next(iter(degrees.values()))


names = [("tnorm", n) for n in TNORMS] + [("snorm", n) for n in SNORMS]
fig, axes = plt.subplots(3, 5, figsize=(12, 7.6), layout="constrained")
for ax, (kind, name) in zip(axes.flat, names):
    image = ax.imshow(norm_grid(kind, name), origin="lower",
                      extent=(0, 1, 0, 1), vmin=0, vmax=1, cmap="viridis")
    ax.set_title(name, fontsize="small")
    ax.set_xticks([0, 1])
    ax.set_yticks([0, 1])
for ax in list(axes.flat)[len(names):]:
    ax.set_axis_off()
fig.colorbar(image, ax=axes, shrink=0.6, label="degree (sum clipped at 1)")

# %%
# Implication and aggregation
# ---------------------------
# The implication shapes a rule's output term by its height h: the
# ``minimum`` clips it at h, the ``product`` scales it by h.  The
# aggregation merges the shaped terms of all rules, sample by sample.
# Both are set on the System and may be overridden per output.
fig, axes = plt.subplots(1, 2, figsize=(12, 3.2), layout="constrained")
for ax, implication in zip(axes, ["minimum", "product"]):
    s = ql.System(implication=implication, aggregation="maximum")
    s.input("x", 0, 10, low=ql.ramp(10, 0), high=ql.ramp(0, 10))
    s.output("y", 0, 10, small=ql.triangle(0, 3, 6), big=ql.triangle(4, 7, 10))
    s.rule("if x is low then y is small")
    s.rule("if x is high then y is big")
    plot.output(s, "y", ax=ax, x=3.0)
    ax.set_title(f"implication={implication!r}, x = 3")

# %%
# Defuzzifiers
# ------------
# A sampled output's merged set m, at the samples x_i, gives one number:
DEFUZZIFIER_FORMULAS = {
    "centroid": "∫ x m dx / ∫ m dx by the trapezoidal rule (the module's)",
    "bisector": "the first sample at which half of the area is reached",
    "som": "the smallest sample at the maximum",
    "mom": "the mean of the samples at the maximum",
    "lom": "the largest sample at the maximum",
    "weighted_mean": "Σ x_i m_i / Σ m_i over the samples",
    "first_plateau": "the middle of the first run of samples at the maximum",
    "weighted_average": "Σ h z / Σ h over the rules (Takagi-Sugeno)",
    "weighted_sum": "Σ h z over the rules (Takagi-Sugeno)",
}
missing = sorted(set(DEFUZZIFIERS) - set(DEFUZZIFIER_FORMULAS))
assert not missing, f"no formula for {missing}"
for name in DEFUZZIFIERS:
    print(f"{name:17} {DEFUZZIFIER_FORMULAS[name]}")

# %%
# The same merged set, reduced by each sampled defuzzifier:
sampled = [d for d in DEFUZZIFIERS
           if d not in ("weighted_average", "weighted_sum")]
values = {}
for defuzzifier in sampled:
    s = ql.System()
    s.input("x", 0, 10, low=ql.ramp(10, 0), high=ql.ramp(0, 10))
    s.output("y", 0, 10, small=ql.trapezoid(0, 1, 3, 5),
             big=ql.triangle(4, 7, 10), defuzzifier=defuzzifier)
    s.rule("if x is low then y is small")
    s.rule("if x is high then y is big")
    values[defuzzifier] = s(x=3.5)["y"]
    if defuzzifier == "centroid":
        centroid_system = s
fig, ax = plt.subplots(figsize=(12, 3.5), layout="constrained")
plot.output(centroid_system, "y", ax=ax, x=3.5)
for k, (name, value) in enumerate(values.items()):
    ax.axvline(value, color=f"C{k + 1}", linestyle=":")
    ax.annotate(name, (value, 0.95 - 0.09 * k), color=f"C{k + 1}",
                fontsize="small")
ax.set_title("one merged set, each defuzzifier's value")
for name, value in values.items():
    print(f"{name:14} {value:.4f}")

# %%
# Sampling
# --------
# A sampled output takes ``samples`` points of its range (101 unless it
# says otherwise).  ``sampling="endpoints"`` takes evenly spaced points
# from the low end to the high end, as ``np.linspace`` does and as MATLAB
# and Octave sample.  ``sampling="midpoints"`` takes the midpoints of
# ``samples`` equal cells, as fuzzylite samples (its ``resolution``).  The
# same system gives slightly different numbers under each convention,
# which is why each file format keeps its own engine's (see the page on
# files).
for sampling in ["endpoints", "midpoints"]:
    s = ql.System()
    s.input("x", 0, 10, low=ql.ramp(10, 0), high=ql.ramp(0, 10))
    s.output("y", 0, 10, small=ql.triangle(0, 3, 6), big=ql.triangle(4, 7, 10),
             defuzzifier="weighted_mean", sampling=sampling, samples=100)
    s.rule("if x is low then y is small")
    s.rule("if x is high then y is big")
    first = s.universe("y")[:3]
    print(f"{sampling:9}  first samples {first}  y = {s(x=3.0)['y']!r}")
plt.show()
