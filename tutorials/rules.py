"""The rule language
==================

Rules are text, checked and compiled when they are added: a rule that is
accepted always evaluates.  This page gives the grammar, the hedges with
their formulas, ``any``, weights, several consequents, rule blocks and
chained systems.

The grammar, with ``and`` binding tighter than ``or``::

    rule        := "if" antecedent "then" consequent {"and" consequent}
                   ["with" weight]
    antecedent  := disjunct {"or" disjunct}
    disjunct    := factor {"and" factor}
    factor      := "not" factor | "(" antecedent ")" | proposition
    proposition := variable "is" {hedge} (term | "any")
    consequent  := variable "is" {hedge} term

Keywords are case-blind.  A name is any run of characters other than
spaces and parentheses, so terms such as ``about-ten`` need no quoting.
"""

# %%
# Precedence and errors
# ---------------------
# ``a or b and c`` is ``a or (b and c)``.  ``and`` is the System's
# conjunction (the minimum unless it says otherwise) and ``or`` its
# disjunction (the maximum).  A rule that does not parse, or names an
# unknown variable or term, is a ``ValueError`` that names the rule and
# the closest known name.
import matplotlib.pyplot as plt
import numpy as np

import quorinlogic as ql

s = ql.System("precedence")
for name in "abc":
    s.input(name, 0, 1, true=ql.ramp(0, 1), false=ql.ramp(1, 0))
s.output("y", 0, 1, yes=ql.ramp(0, 1))
s.rule("if a is true or b is true and c is true then y is yes")
s.rule("if (a is true or b is true) and c is true then y is yes")
for rule, strength in s.strengths(a=0.9, b=0.5, c=0.1).items():
    print(f"{strength:.2f}  {rule}")

try:
    s.rule("if a is treu then y is yes")
except ValueError as error:
    print(error)

# %%
# Hedges
# ------
# A hedge changes a term's degree x.  Hedges apply innermost first:
# ``very not low`` is very(not(low)).  The formulas, for each hedge that
# the rule language knows:
FORMULAS = {
    "not": "1 - x",
    "very": "x²",
    "somewhat": "√x",
    "extremely": "2x² for x ≤ 0.5, else 1 - 2(1 - x)²",
    "seldom": "√(x/2) for x ≤ 0.5, else 1 - √((1 - x)/2)",
    "cubed": "x³ (Octave's FIS hedge code .3)",
    "cube_root": "x^(1/3)",
    "any": "1: stands for a term, and holds everywhere",
}
HEDGES = ql.system.HEDGES
missing = sorted(set(HEDGES) - set(FORMULAS))
assert not missing, f"no formula for {missing}"
for hedge in HEDGES:
    print(f"{hedge:10} {FORMULAS[hedge]}")

# %%
# Each curve below is the strength of the rule ``if x is <hedge> mid
# then ...``, computed by the System itself.
s = ql.System("hedges")
s.input("x", 0, 10, mid=ql.triangle(0, 5, 10))
s.output("y", 0, 1, yes=ql.ramp(0, 1))
shown = [h for h in HEDGES if h not in ("not", "any")]
for hedge in ["", *shown]:
    s.rule(f"if x is {hedge} mid then y is yes".replace("  ", " "))
x = np.linspace(0, 10, 201)
strengths = s.strengths(x=x)
fig, ax = plt.subplots(figsize=(7, 4), layout="constrained")
for (rule, degrees), label in zip(strengths.items(), ["mid", *shown]):
    ax.plot(x, degrees, label=label)
ax.set(xlabel="x", ylabel="degree")
ax.legend()

# %%
# ``any`` and ``not``
# -------------------
# ``x is any`` is 1 whatever x is: a rule that should fire whatever one
# input says can still name it.  ``x is not any`` is 0.
# ``not`` may also apply to a whole antecedent in parentheses.
s = ql.System("any")
s.input("x", 0, 10, low=ql.ramp(10, 0))
s.input("z", 0, 10, low=ql.ramp(10, 0))
s.output("y", 0, 1, yes=ql.ramp(0, 1))
s.rule("if x is any and z is low then y is yes")
s.rule("if x is not any then y is yes")
s.rule("if not (x is low and z is low) then y is yes")
print(s.strengths(x=3.0, z=2.0))

# %%
# Weights and several consequents
# -------------------------------
# ``with w`` (0 ≤ w ≤ 1) multiplies a rule's strength.  A rule may set
# several outputs at once, and a hedge on a consequent applies to the
# rule's height for that consequent alone: ``then tip is very generous``
# implies generous with the height squared.  ``s.locations`` gives the
# outputs and, for each rule, its height and each consequent's
# ``(output, term, height, value)``.
s = ql.System("washing")
s.input("dirt", 0, 100, low=ql.ramp(100, 0), high=ql.ramp(0, 100))
s.output("time", 0, 60, short=ql.triangle(0, 0, 30),
         long=ql.triangle(30, 60, 60))
s.output("heat", 20, 90, cold=ql.ramp(90, 20), hot=ql.ramp(20, 90))
s.rule("if dirt is low then time is short and heat is cold with 0.5")
s.rule("if dirt is high then time is long and heat is very hot")


def show(system, **inputs):
    """The outputs, then each rule's height and its consequents'."""
    outputs, rules = system.locations(**inputs)
    print(outputs)
    for rule, height, consequents in rules:
        print(f"{height:.2f}  {rule}")
        for output, term, consequent_height, value in consequents:
            print(f"      {output} is {term}: {consequent_height:.2f}")


show(s, dirt=70.0)

# %%
# Rule blocks
# -----------
# ``s.block(name, conjunction=..., disjunction=..., implication=...,
# activation=...)`` starts a block of rules with operators of its own;
# ``s.rule`` adds to the first block.  Blocks run in order.  An activation
# method chooses which rules of a block fire, as fuzzylite's do:
# ``"general"`` (all of them), ``("first", n, threshold)``,
# ``("last", n, threshold)``, ``("highest", n)``, ``("lowest", n)``,
# ``"proportional"`` (heights divided by their sum) and
# ``("threshold", ">=", value)``.  Here only the strongest rule fires.
s = ql.System("highest")
s.input("x", 0, 10, low=ql.ramp(10, 0), mid=ql.triangle(0, 5, 10),
        high=ql.ramp(0, 10))
s.output("y", 0, 10, low=ql.triangle(0, 0, 5), mid=ql.triangle(0, 5, 10),
         high=ql.triangle(5, 10, 10))
b = s.block("winner", activation=("highest", 1))
b.rule("if x is low then y is low")
b.rule("if x is mid then y is mid")
b.rule("if x is high then y is high")
show(s, x=3.0)

# %%
# Chained systems
# ---------------
# An antecedent may read an output: ``power is high`` is the degree that
# the rules fired before it, in the same evaluation, gave ``high`` (the
# output's aggregation over their heights).  Here a second block reads
# what the first one concluded.
s = ql.System("chained")
s.input("load", 0, 100, light=ql.ramp(60, 0), heavy=ql.ramp(40, 100))
s.output("power", 0, 1, low=ql.ramp(1, 0), high=ql.ramp(0, 1))
s.output("fan", 0, 1, off=ql.ramp(1, 0), on=ql.ramp(0, 1))
s.rule("if load is light then power is low")
s.rule("if load is heavy then power is high")
s.block("cooling").rule("if power is high then fan is on")
s.block("idle").rule("if power is low then fan is off")
print(s(load=80.0))
print([block.kind for block in s.blocks])
plt.show()
