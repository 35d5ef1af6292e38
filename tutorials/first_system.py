"""A fuzzy system, step by step
===============================

The textbook tipping problem: how much to tip, given how good the service
and the food were, each from 0 to 10.  This page builds it as a
``quorinlogic.System``: variables and their terms, rules as text, one
evaluation and many, what each rule did, pictures, and files.  Plots need
matplotlib (``pip install ".[plot]"``).
"""

# %%
# Variables and their terms
# -------------------------
# Each input and output has a range and named terms: fuzzy sets over the
# range.  ``ql.triangle(a, b, c)`` rises from a to 1 at b and falls to c;
# ``ql.gaussian(mean, sigma)`` is a bell curve; ``ql.trapezoid`` is flat on
# top.  Keyword arguments name the terms.
import warnings

import matplotlib.pyplot as plt
import numpy as np

import quorinlogic as ql
from quorinlogic import plot

s = ql.System("tipping")
s.input("service", 0, 10, poor=ql.gaussian(0, 1.5),
        good=ql.gaussian(5, 1.5), excellent=ql.gaussian(10, 1.5))
s.input("food", 0, 10, rancid=ql.trapezoid(0, 0, 1, 3),
        delicious=ql.trapezoid(7, 9, 10, 10))
s.output("tip", 0, 30, cheap=ql.triangle(0, 5, 10),
         average=ql.triangle(10, 15, 20),
         generous=ql.triangle(20, 25, 30))

fig, axes = plt.subplots(1, 3, figsize=(12, 3), layout="constrained")
for ax, name in zip(axes, ["service", "food", "tip"]):
    plot.terms(s, name, ax=ax)

# %%
# Rules
# -----
# Rules are text: ``if`` an antecedent of ``is`` propositions joined by
# ``and``, ``or`` and ``not`` (and hedges such as ``very``), ``then`` one
# or more consequents.  ``and`` is the minimum and ``or`` the maximum
# unless the System says otherwise (``conjunction="product"``, ...).
# In a notebook, a System shows itself as below.
s.rule("if service is poor or food is rancid then tip is cheap")
s.rule("if service is good then tip is average")
s.rule("if service is excellent or food is delicious "
       "then tip is generous")
s  # in a notebook, a System shows its terms and rules

# %%
# One evaluation, and many
# ------------------------
# Calling the System with one number per input gives a dict of the
# outputs.  ``evaluate`` takes arrays (they broadcast against each other)
# and runs natively, on several threads if asked.
print(s(service=3.0, food=8.0))
service = np.linspace(0, 10, 5)
print(s.evaluate({"service": service, "food": 8.0})["tip"])

# %%
# What each rule did
# ------------------
# ``strengths`` gives each rule's firing strength; ``plot.output`` draws
# the output's terms clipped by them and merged, with the centroid of what
# is left: the tip.
for rule, strength in s.strengths(service=3.0, food=8.0).items():
    print(f"{strength:.3f}  {rule}")
fig, (left, right) = plt.subplots(1, 2, figsize=(12, 3.5),
                                  layout="constrained")
plot.output(s, "tip", ax=left, service=3.0, food=8.0)
ax = plot.activations(s, ax=right, service=3.0, food=8.0)

# %%
# The whole system at a glance
# ----------------------------
# The tip over every service and food.  (In a notebook,
# ``plot.system(s)`` gives every variable and surface as one figure.)
ax = plot.surface(s, "tip", "service", "food", resolution=31)

# %%
# Files
# -----
# A System saves as fuzzylite's FLL, MATLAB's and Octave's FIS or IEC
# 61131-7's FCL (``s.save("tipping.fll")``) and loads from any of them
# (``ql.load``).  Each format means its own engine's numbers: FLL's
# centroid is fuzzylite's, over the midpoints of cells, not over the 101
# points of this System.  Writing says what it had to change, and by how
# much the outputs move.
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    text = s.dumps("fll")
print(caught[0].message)
print("\n".join(text.splitlines()[:8]))

# %%
# What is read is fuzzylite's system, and it writes and reads back
# exactly: the same bits.
fuzzylites = ql.loads(text, "fll")
again = ql.loads(fuzzylites.dumps("fll"), "fll")
print(fuzzylites(service=3.0, food=8.0), s(service=3.0, food=8.0))
print(again(service=3.0, food=8.0) == fuzzylites(service=3.0, food=8.0))

# %%
# The exact native module
# -----------------------
# ``s.controller("tip")`` is the same output as a
# ``cQuorinLogic.Controller``, which gives the same bits.
controller = s.controller("tip")
print(controller((3.0, 8.0)) == s(service=3.0, food=8.0)["tip"])
plt.show()
# sphinx_gallery_thumbnail_number = 3
