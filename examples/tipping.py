"""The classic tipping problem: how much to tip, from service and food quality.

Two inputs on [0, 10], one output (the tip, in percent) on [0, 25].  Three
rules, each an AND of two antecedents:

    service poor    and food poor    -> tip low
    service average and food average -> tip medium
    service good    and food good    -> tip high

Run it to print the tip for a few inputs with each defuzzifier.
"""

import argparse
import sys

import numpy as np

import cQuorinLogic as q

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


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=int, default=101, help="points of the tip universe (default 101)")
    args = parser.parse_args(argv)

    controllers = {name: build(args.samples, fn) for name, fn in DEFUZZIFIERS.items()}
    print(f"{'service':>8} {'food':>6} " + " ".join(f"{name:>17}" for name in controllers))
    for service, food in INPUTS:
        tips = [controllers[name]((service, food)) for name in controllers]
        print(f"{service:8.1f} {food:6.1f} " + " ".join(f"{t:16.3f}%" for t in tips))
    return 0


if __name__ == "__main__":
    sys.exit(main())
