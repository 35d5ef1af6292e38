"""The textbook tipping system, with OR rules
==========================================

The textbook tipping system, with OR rules: how much to tip, from service
and food quality.

Two inputs on [0, 10], one output (the tip, in percent) on [0, 30]:

    service poor      or food rancid    -> tip cheap
    service good                        -> tip average
    service excellent or food delicious -> tip generous

A rule of this module ANDs its antecedents, and a tuple-form rule needs two
evaluated antecedents to fire.  So "A or B -> C" is written as two rules,
(A, ANY) -> C and (ANY, B) -> C, where ANY is a set that is 1 for every
input: implication clips C at each strength and aggregation takes the
maximum, and max(clip(C, a), clip(C, b)) = clip(C, max(a, b)), the OR.  A
one-antecedent rule is (A, ANY) -> C as well.

Run it to print the tip for a few inputs; with ``--plot FILE.png`` it also
draws the sets and the control surfaces of this system and of the AND system
of examples/tipping.py side by side (needs matplotlib: pip install ".[plot]").
"""

import argparse
import sys
from pathlib import Path

import numpy as np

import cQuorinLogic as q
import quorinlogic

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


def build(samples=301, defuzzifier=q.Centroid):
    """The OR tipping controller over `samples` points of [0, 30]."""
    controller = q.Controller(np.linspace(0.0, 30.0, samples), defuzzifier)
    for antecedents, output_set in RULES:
        controller.AddRule((antecedents, output_set))
    return controller


def surface(controller, grid):
    s, f = np.meshgrid(grid, grid)
    return s, f, quorinlogic.surface(controller, grid, grid)


def plot(path, samples):
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print('plotting needs matplotlib: pip install ".[plot]"', file=sys.stderr)
        return 2
    # A gallery that runs the script gives it no __file__.
    sys.path.insert(0, str(Path(globals().get("__file__") or sys.argv[0]).resolve().parent))
    import tipping

    fig = plt.figure(figsize=(13, 8), layout="constrained")
    grid = fig.add_gridspec(2, 3)
    quality = np.linspace(0.0, 10.0, 201)
    tip = np.linspace(0.0, 30.0, samples)
    for col, (title, axis, sets) in enumerate(
        [
            ("service", quality, {"poor": POOR, "good": GOOD, "excellent": EXCELLENT}),
            ("food", quality, {"rancid": RANCID, "delicious": DELICIOUS}),
            ("tip (%)", tip, {"cheap": CHEAP, "average": AVERAGE, "generous": GENEROUS}),
        ]
    ):
        ax = fig.add_subplot(grid[0, col])
        for name, mf in sets.items():
            ax.plot(axis, mf(axis), label=name)
        ax.set_title(f"{title}: membership functions")
        ax.set_ylim(-0.05, 1.05)
        ax.legend(loc="center right")

    points = np.linspace(0.0, 10.0, 41)
    for col, (title, controller) in enumerate(
        [
            ("OR rules (this example): every input fires a rule", build(samples)),
            ("AND rules (tipping.py): 0 where no rule fires", tipping.build(101)),
        ]
    ):
        ax = fig.add_subplot(grid[1, col], projection="3d")
        s, f, z = surface(controller, points)
        ax.plot_surface(s, f, np.nan_to_num(z, nan=0.0), cmap="viridis")
        ax.set_xlabel("service")
        ax.set_ylabel("food")
        ax.set_zlabel("tip (%)")
        ax.set_box_aspect(None, zoom=0.85)  # room for the z label
        ax.set_title(title)

    ax = fig.add_subplot(grid[1, 2])
    s, f, z = surface(build(samples), points)
    image = ax.contourf(s, f, z, levels=20, cmap="viridis")
    fig.colorbar(image, ax=ax, label="tip (%)")
    ax.set_xlabel("service")
    ax.set_ylabel("food")
    ax.set_title("OR rules: tip (Centroid)")
    fig.savefig(path, dpi=110)
    print(f"wrote {path}")
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(description=(__doc__ or "").strip().partition("\n")[0])
    parser.add_argument("--samples", type=int, default=301, help="points of the tip universe (default 301)")
    parser.add_argument("--plot", metavar="FILE.png", help="also draw the system into this PNG file")
    args = parser.parse_args(argv)

    controller = build(args.samples)
    print(f"{'service':>8} {'food':>6} {'tip (Centroid)':>15}")
    for service, food in INPUTS:
        print(f"{service:8.1f} {food:6.1f} {controller((service, food)):14.3f}%")
    if args.plot:
        return plot(args.plot, args.samples)
    return 0


if __name__ == "__main__":
    # Exits only on failure, so that a gallery that runs the script goes on.
    if status := main():
        sys.exit(status)
