"""Time of one controller evaluation: the two-input tipping system.

Run as `python benchmarks/controller.py`.  Prints the median time of one
evaluation for 3, 10 and 30 rules at 101 and 1,001 output samples, and how
many `Centroid` calls over the same samples it costs (timed alongside, in
alternating batches), and the same with NumPy's functions replaced by a
stand-in module, which makes every call of the full path.
"""


import numpy as np

import cQuorinLogic as q
import types

from timing import paired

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


def stand_in():
    module = types.ModuleType("numpy_stand_in")
    module.__getattr__ = lambda name: getattr(np, name)
    return module


def main():
    print(f"{'rules':>5} {'samples':>8} {'per evaluation':>15} {'Centroid calls':>15} {'every call':>12}")
    inputs = (6.5, 4.0)
    for rules in (3, 10, 30):
        for samples in (101, 1001):
            c = tipping(samples, rules)
            aggregated = np.zeros(samples)
            universe = np.linspace(0.0, 25.0, samples)
            number = max(200, 20000 // rules)
            t, _, ratio = paired(lambda: c(inputs), lambda: q.Centroid(aggregated, universe), number=number)
            q.np = stand_in()
            slow, _, _ = paired(lambda: c(inputs), lambda: None, number=max(50, number // 20), repeat=11)
            q.np = np
            print(f"{rules:5d} {samples:8d} {t * 1e6:12.2f} us {ratio:15.2f} {slow * 1e6:9.1f} us")


if __name__ == "__main__":
    main()
