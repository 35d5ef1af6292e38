"""Why this answer
===============

A System says how it reached each answer: ``s.explain`` takes what
``evaluate`` takes and gives, for every row, each input term's degree,
each rule's strength and each rule's share of every output, the shares
adding up to the output's value.  This page explains one tip in numbers,
in words and in two pictures, then a million rows at once.
"""

# %%
# One answer in numbers
# ---------------------
# For one row the explanation is a mapping of rule to strength, as
# ``s.strengths`` gives them; ``contributions`` holds each rule's share of
# each output and ``values`` the outputs, the bits of ``evaluate``'s.
import matplotlib.pyplot as plt
import numpy as np

import quorinlogic as ql
from quorinlogic import plot

# The tipping system of the first page, from a table of its terms.
TERMS = {
    "service": {"poor": ql.gaussian(0, 1.5), "good": ql.gaussian(5, 1.5),
                "excellent": ql.gaussian(10, 1.5)},
    "food": {"rancid": ql.trapezoid(0, 0, 1, 3),
             "delicious": ql.trapezoid(7, 9, 10, 10)},
    "tip": {"cheap": ql.triangle(0, 5, 10), "average": ql.triangle(10, 15, 20),
            "generous": ql.triangle(20, 25, 30)},
}
s = ql.System("tipping")
for name in ("service", "food"):
    s.input(name, 0, 10, terms=TERMS[name])
s.output("tip", 0, 30, terms=TERMS["tip"])
for text in ("if service is poor or food is rancid then tip is cheap",
             "if service is good then tip is average",
             "if service is excellent or food is delicious then tip is generous"):
    s.rule(text)

e = s.explain(service=3.0, food=8.0)
for rule, strength in e.items():
    print(f"{strength:.3f}  {rule}")
shares = e.contributions["tip"]
print({rule: round(share, 3) for rule, share in shares.items()})
print(sum(shares.values()), float(e.values["tip"]))
assert abs(sum(shares.values()) - e.values["tip"]) < 1e-12 * 30

# %%
# How a share is counted
# ----------------------
# The tip is the centroid of the merged set: its moment over its area.  At
# each sample the merged degree is the largest of the rules' implied
# degrees (the maximum), so each sample's part of the moment goes to the
# rule that sets it there (the first, where two set it), and a rule's share
# is its part of the moment over the area.  With ``aggregation="sum"``
# each rule's own implied set is its part.  A Takagi-Sugeno or Tsukamoto
# rule's share is its height times its value over the sum of the heights
# (or that product alone, by ``weighted_sum``).  The bisector's and the
# maxima's shares are the value parted as the area is, or as the degree at
# the maxima.  ``summary`` says it in words:
print(e.summary())

# %%
# The rule viewer
# ---------------
# ``plot.rules`` draws a row per rule and a column per input and output:
# each antecedent's term shaded up to its degree, each consequent implied
# by the rule's strength, and the merged output with its value below.
plot.rules(s, fig=plt.figure(), service=3.0, food=8.0)

# %%
# Each rule's share
# -----------------
# ``plot.contributions`` draws the shares as a waterfall from 0 to the
# value.
fig, ax = plt.subplots(figsize=(7, 3.5), layout="constrained")
plot.contributions(s, "tip", ax=ax, service=3.0, food=8.0)

# %%
# A million rows
# --------------
# For arrays every field has the inputs' shape, computed natively on the
# worker threads.  The merged sets (``aggregated``, rows by samples) are
# computed only when asked for.  ``to_frame()`` gives the long table of
# row, output, rule, strength and contribution (with pandas installed).
rng = np.random.default_rng(1)
rows = {name: rng.uniform(0, 10, 1_000_000) for name in ("service", "food")}
e = s.explain(**rows)
total = np.sum(list(e.contributions["tip"].values()), axis=0)
print(np.abs(total - e.values["tip"]).max())
assert np.array_equal(e.values["tip"], s.evaluate(rows)["tip"])
rule = "if service is excellent or food is delicious then tip is generous"
generous = e.contributions["tip"][rule]
print(f"the generous rule gives {generous.mean():.2f} "
      f"of the mean tip {e.values['tip'].mean():.2f}")
