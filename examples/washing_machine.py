"""How long to wash
================

A System with two outputs, hedges and an OR.  Inputs: how dirty the
laundry is and how greasy the dirt is, both in percent.  Outputs: the
washing time (minutes) and the water temperature (degrees C), each from
its own rules; one rule sets both.  The script prints a table over a few
loads and draws the terms, one evaluation of each output and the rule
activations (``pip install ".[plot]"``).
"""

# %%
# The system
# ----------
# ``very large`` squares the degree of ``large``; ``not lots`` is one
# minus it.  The temperature is defuzzified by the bisector.
import matplotlib.pyplot as plt

import quorinlogic as ql
from quorinlogic import plot


def build():
    s = ql.System("washing machine")
    s.input("dirt", 0, 100, small=ql.z_shape(0, 50), medium=ql.gaussian(50, 15),
            large=ql.s_shape(50, 100))
    s.input("grease", 0, 100, none=ql.z_shape(0, 40), some=ql.triangle(10, 50, 90),
            lots=ql.s_shape(60, 100))
    s.output("time", 0, 60, very_short=ql.triangle(0, 0, 10),
             short=ql.triangle(0, 10, 25), medium=ql.triangle(10, 25, 40),
             long=ql.triangle(25, 40, 60), very_long=ql.triangle(40, 60, 60))
    s.output("temperature", 20, 90, cold=ql.ramp(40, 20), warm=ql.triangle(30, 50, 70),
             hot=ql.ramp(60, 90), defuzzifier="bisector")
    s.rule("if dirt is small and grease is none "
           "then time is very_short and temperature is cold")
    s.rule("if dirt is small and grease is some then time is short")
    s.rule("if dirt is medium and grease is not lots then time is medium")
    s.rule("if dirt is large or grease is lots "
           "then time is long and temperature is hot")
    s.rule("if dirt is very large and grease is lots then time is very_long")
    s.rule("if grease is some then temperature is warm")
    return s


s = build()
fig, axes = plt.subplots(2, 2, figsize=(12, 6), layout="constrained")
for ax, name in zip(axes.flat, ["dirt", "grease", "time", "temperature"]):
    plot.terms(s, name, ax=ax)

# %%
# A few loads
# -----------
LOADS = [(5, 5), (20, 40), (50, 20), (70, 60), (95, 95)]
print(f"{'dirt':>5} {'grease':>7} {'time':>7} {'temperature':>12}")
for dirt, grease in LOADS:
    out = s(dirt=dirt, grease=grease)
    print(f"{dirt:5d} {grease:7d} {out['time']:6.1f}m {out['temperature']:10.1f}C")

# %%
# One load, rule by rule
# ----------------------
# Dirt 70 %, grease 60 %: each output's terms clipped by their rules and
# merged, with the defuzzified value marked; then each rule's strength.
fig = plt.figure(figsize=(12, 7), layout="constrained")
plot.output(s, "time", ax=fig.add_subplot(2, 2, 1), dirt=70, grease=60)
plot.output(s, "temperature", ax=fig.add_subplot(2, 2, 2), dirt=70, grease=60)
plot.activations(s, ax=fig.add_subplot(2, 1, 2), dirt=70, grease=60)

# %%
# Why these values
# ----------------
# The rule viewer: a row per rule, each antecedent's term shaded up to its
# degree, each consequent implied by the rule's strength, and the merged
# outputs below; then what each rule gave the time (its part of the merged
# set's moment: see ``System.explain``).
plot.rules(s, fig=plt.figure(), dirt=70, grease=60)
fig, ax = plt.subplots(figsize=(9, 3.5), layout="constrained")
plot.contributions(s, "time", ax=ax, dirt=70, grease=60)
plt.show()
# sphinx_gallery_thumbnail_number = 2
