"""Time of one controller evaluation: the two-input tipping system.

Run as `python benchmarks/controller.py`.  Prints the median time of one
evaluation for 3, 10 and 30 rules at 101 and 1,001 output samples.
"""


import numpy as np

import cQuorinLogic as q
from timing import median_seconds

SERVICE = [q.DecreasingRamp(0.0, 5.0), q.Triangle(0.0, 5.0, 10.0), q.IncreasingRamp(5.0, 10.0)]
FOOD = SERVICE
TIP = [q.DecreasingRamp(0.0, 13.0), q.Triangle(0.0, 13.0, 25.0), q.IncreasingRamp(13.0, 25.0)]


def tipping(samples, rules):
    """The three tipping rules, then further AND rules over the same sets up
    to `rules` rules (the first three are the classic system)."""
    controller = q.Controller(np.linspace(0.0, 25.0, samples), q.Centroid)
    pairs = [(i, i) for i in range(3)] + [(i, j) for i in range(3) for j in range(3) if i != j]
    for k in range(rules):
        i, j = pairs[k % len(pairs)]
        controller.AddRule(((SERVICE[i], FOOD[j]), TIP[(i + j + k // len(pairs)) % 3]))
    return controller


def main():
    print(f"{'rules':>5} {'samples':>8} {'median per evaluation':>24}")
    inputs = (6.5, 4.0)
    for rules in (3, 10, 30):
        for samples in (101, 1001):
            c = tipping(samples, rules)
            t = median_seconds(lambda: c(inputs), number=max(200, 6000 // rules))
            print(f"{rules:5d} {samples:8d} {t * 1e6:21.2f} us")


if __name__ == "__main__":
    main()
