"""The classic tipping problem
===========================

How much to tip, from service and food quality, with the exact module's
own objects: two inputs on [0, 10], one output (the tip, in percent) on
[0, 25], and three rules, each an AND of two antecedents::

    service poor    and food poor    -> tip low
    service average and food average -> tip medium
    service good    and food good    -> tip high

It prints the tip for a few inputs with each of the module's
defuzzifiers, then draws the sets, one evaluation and the control
surface (``pip install ".[plot]"``): in windows, or, where there is no
display, into ``tipping_1.png`` to ``tipping_3.png`` in the current
folder.
"""

# %%
# The sets and the rules
# ----------------------
# Input sets over [0, 10]: shoulders at the ends, a triangle in the
# middle; output sets over [0, 25].  A rule is (antecedents, output set),
# one antecedent per input.
import matplotlib.pyplot as plt
import numpy as np

import cQuorinLogic as q
import quorinlogic

POOR = q.DecreasingRamp(0.0, 5.0)
AVERAGE = q.Triangle(0.0, 5.0, 10.0)
GOOD = q.IncreasingRamp(5.0, 10.0)

LOW = q.DecreasingRamp(0.0, 13.0)
MEDIUM = q.Triangle(0.0, 13.0, 25.0)
HIGH = q.IncreasingRamp(13.0, 25.0)

RULES = [
    ((POOR, POOR), LOW),
    ((AVERAGE, AVERAGE), MEDIUM),
    ((GOOD, GOOD), HIGH),
]

DEFUZZIFIERS = {"Centroid": q.Centroid, "Bisector": q.Bisector,
                "SmallestOfMaxima": q.SmallestOfMaxima}

INPUTS = [(2.0, 3.0), (5.0, 5.0), (6.5, 4.0), (7.0, 8.5), (9.5, 9.0)]


def build(samples=101, defuzzifier=q.Centroid):
    """A tipping controller whose output universe has `samples` points."""
    tip = np.linspace(0.0, 25.0, samples)
    controller = q.Controller(tip, defuzzifier)
    for antecedents, output_set in RULES:
        controller.AddRule((antecedents, output_set))
    return controller


# %%
# The tip for a few inputs
# ------------------------
# A controller is called with one value per input.
controllers = {name: build(101, fn) for name, fn in DEFUZZIFIERS.items()}
print(f"{'service':>8} {'food':>6} " + " ".join(f"{name:>17}" for name in controllers))
for service, food in INPUTS:
    tips = [controllers[name]((service, food)) for name in controllers]
    print(f"{service:8.1f} {food:6.1f} " + " ".join(f"{t:16.3f}%" for t in tips))

# %%
# The sets
# --------
quality = np.linspace(0.0, 10.0, 201)
tip = np.linspace(0.0, 25.0, 101)
fig, axes = plt.subplots(1, 3, figsize=(12, 3), layout="constrained")
for ax, (title, axis, sets) in zip(axes, [
    ("service", quality, {"poor": POOR, "average": AVERAGE, "good": GOOD}),
    ("food", quality, {"poor": POOR, "average": AVERAGE, "good": GOOD}),
    ("tip (%)", tip, {"low": LOW, "medium": MEDIUM, "high": HIGH}),
]):
    for name, mf in sets.items():
        ax.plot(axis, mf(axis), label=name)
    ax.set_title(title)
    ax.set_ylim(-0.05, 1.05)
    ax.legend(loc="center right")

# %%
# One evaluation
# --------------
# A defuzzifier may be any callable of (aggregated, output range): this
# one keeps the merged set of one evaluation on its way, so that it can
# be drawn with each defuzzifier's value.
seen = []
capture = q.Controller(tip, lambda aggregated, output_range: seen.append(aggregated))
for antecedents, output_set in RULES:
    capture.AddRule((antecedents, output_set))
capture((6.5, 4.0))
aggregated = seen[0]

fig, ax = plt.subplots(figsize=(12, 3.5), layout="constrained")
ax.fill_between(tip, aggregated, alpha=0.3, label="aggregated output")
ax.plot(tip, aggregated, color="C0")
for k, (name, fn) in enumerate(DEFUZZIFIERS.items()):
    value = fn(aggregated, tip)
    ax.axvline(value, color=f"C{k + 1}", linestyle="--", label=f"{name}: {value:.2f}%")
ax.set(title="one evaluation: service 6.5, food 4.0", xlabel="tip (%)")
ax.legend(loc="upper right")

# %%
# The control surface
# -------------------
# ``quorinlogic.surface`` evaluates the controller over a grid, natively.
# Where no rule fires, the centroid is NaN (0/0), and the surface has a
# gap there: along the borders where one input is 0 and the other at
# least 5, or one is 10 and the other at most 5.  The steep slopes next
# to the borders are the system's own: a rule of small strength still
# moves the centroid far when its output set is as wide as ``medium``.
points = np.linspace(0.0, 10.0, 41)
service, food = np.meshgrid(points, points)
z = quorinlogic.surface(build(101), points, points)
fig = plt.figure(figsize=(7, 5.5), layout="constrained")
ax = fig.add_subplot(projection="3d")
ax.plot_surface(service, food, z, cmap="viridis")
ax.set(xlabel="service", ylabel="food", zlabel="tip (%)")
ax.set_box_aspect(None, zoom=0.85)  # room for the z label
ax.set_title("control surface (Centroid; a gap where no rule fires)")

# %%
# Showing the figures
# -------------------
# ``plt.show()`` opens the figures in windows.  Where matplotlib has no
# display (it then draws with its non-interactive Agg backend, as on a
# server), the script saves them as PNG files in the current folder
# instead.  The gallery runs it without a file name and shows them itself.
import matplotlib

if matplotlib.get_backend().lower() == "agg" and "__file__" in globals():
    for number in plt.get_fignums():
        plt.figure(number).savefig(f"tipping_{number}.png")
    print("no display: the figures are in", ", ".join(
        f"tipping_{number}.png" for number in plt.get_fignums()))
else:
    plt.show()
# sphinx_gallery_thumbnail_number = 3
