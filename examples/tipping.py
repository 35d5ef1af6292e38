"""The classic tipping problem
===========================

The classic tipping problem: how much to tip, from service and food quality.

Two inputs on [0, 10], one output (the tip, in percent) on [0, 25].  Three
rules, each an AND of two antecedents:

    service poor    and food poor    -> tip low
    service average and food average -> tip medium
    service good    and food good    -> tip high

Run it to print the tip for a few inputs with each defuzzifier; with
``--plot FILE.png`` it also draws the sets, one evaluation and the control
surface (needs matplotlib: pip install ".[plot]").
"""

import argparse
import sys

import numpy as np

import cQuorinLogic as q
import quorinlogic

# Input sets over [0, 10]: shoulders at the ends, a triangle in the middle.
POOR = q.DecreasingRamp(0.0, 5.0)
AVERAGE = q.Triangle(0.0, 5.0, 10.0)
GOOD = q.IncreasingRamp(5.0, 10.0)

# Output sets over [0, 25].
LOW = q.DecreasingRamp(0.0, 13.0)
MEDIUM = q.Triangle(0.0, 13.0, 25.0)
HIGH = q.IncreasingRamp(13.0, 25.0)

RULES = [
    ((POOR, POOR), LOW),
    ((AVERAGE, AVERAGE), MEDIUM),
    ((GOOD, GOOD), HIGH),
]

DEFUZZIFIERS = {"Centroid": q.Centroid, "Bisector": q.Bisector, "SmallestOfMaxima": q.SmallestOfMaxima}

INPUTS = [(2.0, 3.0), (5.0, 5.0), (6.5, 4.0), (7.0, 8.5), (9.5, 9.0)]


def build(samples=101, defuzzifier=q.Centroid):
    """A tipping controller whose output universe has `samples` points."""
    tip = np.linspace(0.0, 25.0, samples)
    controller = q.Controller(tip, defuzzifier)
    for antecedents, output_set in RULES:
        controller.AddRule((antecedents, output_set))
    return controller


def aggregated_output(controller_samples, inputs):
    """The merged membership array of one evaluation, caught on its way to
    the defuzzifier."""
    seen = []
    tip = np.linspace(0.0, 25.0, controller_samples)
    capture = q.Controller(tip, lambda aggregated, output_range: seen.append(aggregated))
    for antecedents, output_set in RULES:
        capture.AddRule((antecedents, output_set))
    capture(inputs)
    return tip, seen[0]


def plot(path, samples, inputs=(6.5, 4.0)):
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print('plotting needs matplotlib: pip install ".[plot]"', file=sys.stderr)
        return 2

    fig = plt.figure(figsize=(13, 8), layout="constrained")
    grid = fig.add_gridspec(2, 3)
    quality = np.linspace(0.0, 10.0, 201)
    tip = np.linspace(0.0, 25.0, samples)
    for col, (title, axis, sets) in enumerate(
        [
            ("service", quality, {"poor": POOR, "average": AVERAGE, "good": GOOD}),
            ("food", quality, {"poor": POOR, "average": AVERAGE, "good": GOOD}),
            ("tip (%)", tip, {"low": LOW, "medium": MEDIUM, "high": HIGH}),
        ]
    ):
        ax = fig.add_subplot(grid[0, col])
        for name, mf in sets.items():
            ax.plot(axis, mf(axis), label=name)
        ax.set_title(f"{title}: membership functions")
        ax.set_ylim(-0.05, 1.05)
        ax.legend(loc="center right")

    ax = fig.add_subplot(grid[1, 0:2])
    tip_axis, aggregated = aggregated_output(samples, inputs)
    ax.fill_between(tip_axis, aggregated, alpha=0.3, label="aggregated output")
    ax.plot(tip_axis, aggregated, color="C0")
    for k, (name, fn) in enumerate(DEFUZZIFIERS.items()):
        value = fn(aggregated, tip_axis)
        ax.axvline(value, color=f"C{k + 1}", linestyle="--", label=f"{name}: {value:.2f}%")
    ax.set_title(f"one evaluation: service {inputs[0]}, food {inputs[1]}")
    ax.set_xlabel("tip (%)")
    ax.legend(loc="upper right")

    ax = fig.add_subplot(grid[1, 2], projection="3d")
    grid_points = np.linspace(0.0, 10.0, 41)
    s, f = np.meshgrid(grid_points, grid_points)
    # Where no rule fires, Centroid is NaN (0/0): drawn as 0.
    z = quorinlogic.surface(build(samples), grid_points, grid_points)
    ax.plot_surface(s, f, np.nan_to_num(z, nan=0.0), cmap="viridis")
    ax.set_xlabel("service")
    ax.set_ylabel("food")
    ax.set_zlabel("tip (%)")
    ax.set_box_aspect(None, zoom=0.85)  # room for the z label
    ax.set_title("control surface (Centroid; 0 where no rule fires)")
    fig.savefig(path, dpi=110)
    print(f"wrote {path}")
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(description=(__doc__ or "").strip().partition("\n")[0])
    parser.add_argument("--samples", type=int, default=101, help="points of the tip universe (default 101)")
    parser.add_argument("--plot", metavar="FILE.png", help="also draw the system into this PNG file")
    args = parser.parse_args(argv)

    controllers = {name: build(args.samples, fn) for name, fn in DEFUZZIFIERS.items()}
    print(f"{'service':>8} {'food':>6} " + " ".join(f"{name:>17}" for name in controllers))
    for service, food in INPUTS:
        tips = [controllers[name]((service, food)) for name in controllers]
        print(f"{service:8.1f} {food:6.1f} " + " ".join(f"{t:16.3f}%" for t in tips))
    if args.plot:
        return plot(args.plot, args.samples)
    return 0


if __name__ == "__main__":
    # Exits only on failure, so that a gallery that runs the script goes on.
    if status := main():
        sys.exit(status)
