"""OR and NOT: the textbook tipping system
========================================

The textbook tipping system, with OR rules: how much to tip, from service
and food quality.  Two inputs on [0, 10], one output (the tip, in
percent) on [0, 30]::

    service poor      or food rancid    -> tip cheap
    service good                        -> tip average
    service excellent or food delicious -> tip generous

A rule of the exact module ANDs its antecedents, and a tuple-form rule
needs two evaluated antecedents to fire.  So "A or B -> C" is written as
two rules, (A, ANY) -> C and (ANY, B) -> C, where ANY is a set that is 1
for every input: implication clips C at each strength and aggregation
takes the maximum, and max(clip(C, a), clip(C, b)) = clip(C, max(a, b)),
the OR.  A one-antecedent rule is (A, ANY) -> C as well.  NOT is a set of
its own: 1 minus the other's degree.  ``quorinlogic.System`` writes all of
this as text.  Drawing needs matplotlib (``pip install ".[plot]"``).
"""

# %%
# The sets and the rule pairs
# ---------------------------
import matplotlib.pyplot as plt
import numpy as np

import cQuorinLogic as q
import quorinlogic
import quorinlogic as ql

# 1 everywhere, NaN included: IncreasingRamp's last row holds for every input.
ANY = q.IncreasingRamp(-np.inf, -np.inf)

POOR = q.DecreasingRamp(0.0, 5.0)
GOOD = q.Triangle(0.0, 5.0, 10.0)
EXCELLENT = q.IncreasingRamp(5.0, 10.0)
RANCID = q.DecreasingRamp(1.0, 3.0)
DELICIOUS = q.IncreasingRamp(7.0, 9.0)

CHEAP = q.Triangle(0.0, 5.0, 10.0)
AVERAGE = q.Triangle(10.0, 15.0, 20.0)
GENEROUS = q.Triangle(20.0, 25.0, 30.0)

RULES = [
    ((POOR, ANY), CHEAP),
    ((ANY, RANCID), CHEAP),
    ((GOOD, ANY), AVERAGE),
    ((EXCELLENT, ANY), GENEROUS),
    ((ANY, DELICIOUS), GENEROUS),
]

INPUTS = [(0.0, 0.0), (2.0, 3.0), (5.0, 5.0), (6.5, 4.0), (7.0, 8.5), (10.0, 10.0)]


def build(samples=301, defuzzifier=q.Centroid, rules=RULES):
    """The OR tipping controller over `samples` points of [0, 30]."""
    controller = q.Controller(np.linspace(0.0, 30.0, samples), defuzzifier)
    for antecedents, output_set in rules:
        controller.AddRule((antecedents, output_set))
    return controller


# %%
# The tip for a few inputs
# ------------------------
controller = build()
print(f"{'service':>8} {'food':>6} {'tip (Centroid)':>15}")
for service, food in INPUTS:
    print(f"{service:8.1f} {food:6.1f} {controller((service, food)):14.3f}%")

# %%
# NOT
# ---
# The NOT of a ramp is the ramp of the other direction over the same
# endpoints (for any other set, ``q.MembershipFunction(lambda v: 1 -
# f(v))``).  One more rule, "service not poor and food not rancid -> tip
# average", moves the tip where both hold.
NOT_POOR = q.IncreasingRamp(0.0, 5.0)
NOT_RANCID = q.IncreasingRamp(1.0, 3.0)
with_not = build(rules=RULES + [((NOT_POOR, NOT_RANCID), AVERAGE)])
for service, food in [(8.0, 5.0), (6.5, 4.0)]:
    print(f"service {service}, food {food}: {controller((service, food)):.3f}% "
          f"-> {with_not((service, food)):.3f}% with the NOT rule")

# %%
# The same system as text rules: ``or`` and ``not`` are words.
s = ql.System("tipping, OR and NOT")
s.input("service", 0, 10, poor=ql.ramp(5, 0), good=ql.triangle(0, 5, 10),
        excellent=ql.ramp(5, 10))
s.input("food", 0, 10, rancid=ql.ramp(3, 1), delicious=ql.ramp(7, 9))
s.output("tip", 0, 30, cheap=ql.triangle(0, 5, 10),
         average=ql.triangle(10, 15, 20), generous=ql.triangle(20, 25, 30),
         samples=301)
s.rule("if service is poor or food is rancid then tip is cheap")
s.rule("if service is good then tip is average")
s.rule("if service is excellent or food is delicious then tip is generous")
s.rule("if service is not poor and food is not rancid then tip is average")
print(s(service=6.5, food=4.0), with_not((6.5, 4.0)))

# %%
# The sets and the surfaces
# -------------------------
# The OR rules fire for every input: the surface has no holes, unlike the
# AND rules of the classic tipping system, where no rule fires for some.
quality = np.linspace(0.0, 10.0, 201)
tip = np.linspace(0.0, 30.0, 301)
fig, axes = plt.subplots(1, 3, figsize=(12, 3), layout="constrained")
for ax, (title, axis, sets) in zip(axes, [
    ("service", quality, {"poor": POOR, "good": GOOD, "excellent": EXCELLENT}),
    ("food", quality, {"rancid": RANCID, "delicious": DELICIOUS}),
    ("tip (%)", tip, {"cheap": CHEAP, "average": AVERAGE, "generous": GENEROUS}),
]):
    for name, mf in sets.items():
        ax.plot(axis, mf(axis), label=name)
    ax.set_title(title)
    ax.set_ylim(-0.05, 1.05)
    ax.legend(loc="center right")

points = np.linspace(0.0, 10.0, 41)
service, food = np.meshgrid(points, points)
fig = plt.figure(figsize=(12, 4.5), layout="constrained")
for k, (title, c) in enumerate([("OR rules", controller),
                                ("OR rules and the NOT rule", with_not)]):
    ax = fig.add_subplot(1, 2, k + 1, projection="3d")
    z = quorinlogic.surface(c, points, points)
    ax.plot_surface(service, food, z, cmap="viridis")
    ax.set(xlabel="service", ylabel="food", zlabel="tip (%)", title=title)
    ax.set_box_aspect(None, zoom=0.85)  # room for the z label
plt.show()
# sphinx_gallery_thumbnail_number = 2
