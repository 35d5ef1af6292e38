"""Kinds of inference: Mamdani, Takagi-Sugeno, Tsukamoto, hybrid
================================================================

What an output's rules conclude decides the kind of inference.  A
**Mamdani** output's terms are fuzzy sets: each rule shapes its term by
its height, the shaped sets are merged and the merged set is
defuzzified.  A **Takagi-Sugeno** output's terms are values (constants,
linear functions of the inputs, formulas): the output is the average of
the rules' values weighted by their heights, or their weighted sum.  A
**Tsukamoto** output's terms are monotonic sets: a rule's value is where
its term's degree equals its height.  One System may have outputs of
each kind, and its rule blocks say which kinds they drive.
"""

# %%
# Mamdani
# -------
# A rule's height h is its antecedent's strength times its weight.  The
# implication shapes the consequent's set by h, the aggregation merges
# the shaped sets, the defuzzifier reduces the result to a number.
import matplotlib.pyplot as plt
import numpy as np

import quorinlogic as ql
from quorinlogic import plot


def inputs(s):
    s.input("x", 0, 10, low=ql.ramp(10, 0), high=ql.ramp(0, 10))


mamdani = ql.System("mamdani")
inputs(mamdani)
mamdani.output("y", 0, 20, small=ql.triangle(0, 4, 10),
               big=ql.triangle(8, 16, 20))
mamdani.rule("if x is low then y is small")
mamdani.rule("if x is high then y is big")
print(mamdani(x=3.0))

# %%
# Takagi-Sugeno
# -------------
# With ``defuzzifier="weighted_average"`` the output is Σ h z / Σ h, and
# with ``"weighted_sum"`` Σ h z, over the rules that fire for it, z being
# the value of the rule's term: ``constant(c)``; ``linear(a1, ..., ak, c)``,
# a1 x1 + ... + ak xk + c with one coefficient per input in input order;
# or ``function(text)``, a formula over the inputs, the outputs computed
# before it and the height ``x``.  Nothing is sampled.
sugeno = ql.System("takagi-sugeno", conjunction="product")
inputs(sugeno)
sugeno.output("y", 0, 20, flat=ql.constant(4.0), rising=ql.linear(1.5, 2.0),
              defuzzifier="weighted_average")
sugeno.rule("if x is low then y is flat")
sugeno.rule("if x is high then y is rising")
x = 3.0
h_low, h_high = 0.7, 0.3  # low and high at x = 3
by_hand = (h_low * 4.0 + h_high * (1.5 * x + 2.0)) / (h_low + h_high)
assert abs(sugeno(x=x)["y"] - by_hand) < 1e-12
print(sugeno(x=x))

# %%
# ``s.locations`` gives each rule's height and the value it weighs, and
# ``plot.terms`` draws a Takagi-Sugeno output's terms as their values
# against an input.
outputs, rules = sugeno.locations(x=3.0)
for text, height, consequents in rules:
    (output, term, h, value), = consequents
    print(f"{text}: height {h:.2f} at {value:.2f}")

# In a formula, ``x`` is the rule's height; the input here is ``t``.
formula = ql.System("formula")
formula.input("t", 0, 10, anywhere=ql.rectangle(0, 10))
formula.output("y", -1, 1, wave=ql.function("sin(t) / (1 + t / 10)"),
               defuzzifier="weighted_average")
formula.rule("if t is any then y is wave")

fig, axes = plt.subplots(1, 3, figsize=(12, 3.2), layout="constrained")
plot.terms(sugeno, "y", ax=axes[0])
grid = np.linspace(0, 10, 201)
for system, label in [(mamdani, "Mamdani"), (sugeno, "Takagi-Sugeno")]:
    axes[1].plot(grid, system.evaluate({"x": grid})["y"], label=label)
axes[1].set(xlabel="x", ylabel="y", title="the two systems over x")
axes[1].legend()
axes[2].plot(grid, formula.evaluate({"t": grid})["y"])
axes[2].set(xlabel="t", title='function("sin(t) / (1 + t / 10)")')

# %%
# Tsukamoto
# ---------
# With a weighted average or sum over monotonic terms (``ramp``,
# ``sigmoid``, ``s_shape``, ``z_shape``, ``concave``), a rule's value is
# the point z where its term's degree equals its height h: the inverse
# of the term, in closed form, held to the output's range.
tsukamoto = ql.System("tsukamoto")
inputs(tsukamoto)
tsukamoto.output("y", 0, 20, small=ql.ramp(12, 2), big=ql.ramp(8, 18),
                 defuzzifier="weighted_average")
tsukamoto.rule("if x is low then y is small")
tsukamoto.rule("if x is high then y is big")
outputs, rules = tsukamoto.locations(x=3.0)
for text, height, consequents in rules:
    (output, term, h, value), = consequents
    print(f"{text}: {term} has the degree {h:.2f} at {value:.2f}")
print(outputs)

# %%
# Hybrid systems
# --------------
# Outputs of different kinds may share rules, and rule blocks may have
# operators of their own.  Each block's ``kind`` says which kinds of
# output its rules drive.
hybrid = ql.System("hybrid")
inputs(hybrid)
hybrid.output("speed", 0, 20, slow=ql.triangle(0, 4, 10),
              fast=ql.triangle(8, 16, 20))
hybrid.output("gain", 0, 5, small=ql.constant(0.5), large=ql.linear(0.4, 1.0),
              defuzzifier="weighted_sum")
hybrid.rule("if x is low then speed is slow and gain is small")
hybrid.rule("if x is high then speed is fast and gain is large")
trim = hybrid.block("trim", conjunction="product")
trim.rule("if x is high then gain is small with 0.2")
print(hybrid(x=3.0))
print([(block.name, block.kind) for block in hybrid.blocks])

# %%
# What the exact module can hold
# ------------------------------
# ``s.controller(name)`` gives a Mamdani output of the default operators
# as a ``cQuorinLogic.Controller``, with the same bits.  It refuses, with
# its reasons, any output that one Controller cannot express.  (With one
# input, a Controller takes the input itself, not a tuple.)
controller = mamdani.controller("y")
print(controller(3.0) == mamdani(x=3.0)["y"])   # one input: the bare form
try:
    sugeno.controller("y")
except ValueError as error:
    print(error)
plt.show()
