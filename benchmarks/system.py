"""quorinlogic.System against the hand-built Controller of the same system,
in one run: the tipping system of benchmarks/controller.py (3 rules) and its
30-rule extension, as text rules over the same triangles and ramps.

Run as `python benchmarks/system.py`.  Prints, for 3 and 30 rules, the time
of one call `s(service=..., food=...)` against the Controller's call, and of
`s.evaluate` over 100,000 inputs on one thread against
`quorinlogic.evaluate` of the Controller; each pair timed in alternating
batches, the ratio the median of the batches' ratios.  Both give the same
bits (checked here).
"""

import os
import sys

import numpy as np

import quorinlogic as ql
from controller import tipping
from timing import paired

NAMES = ["poor", "average", "good"]


def system(rules):
    """The same rules as controller.tipping(101, rules), as a System."""
    s = ql.System()
    sets = dict(poor=ql.ramp(5.0, 0.0), average=ql.triangle(0.0, 5.0, 10.0), good=ql.ramp(5.0, 10.0))
    s.input("service", 0.0, 10.0, **sets)
    s.input("food", 0.0, 10.0, **sets)
    s.output("tip", 0.0, 25.0, poor=ql.ramp(13.0, 0.0), average=ql.triangle(0.0, 13.0, 25.0),
             good=ql.ramp(13.0, 25.0))
    pairs = [(i, i) for i in range(3)] + [(i, j) for i in range(3) for j in range(3) if i != j]
    for k in range(rules):
        i, j = pairs[k % len(pairs)]
        tip = NAMES[(i + j + k // len(pairs)) % 3]
        s.rule(f"if service is {NAMES[i]} and food is {NAMES[j]} then tip is {tip}")
    return s


def main():
    print(f"NumPy {np.__version__}, Python {sys.version.split()[0]}, {os.cpu_count()} cores")
    rng = np.random.default_rng(5)
    rows = rng.uniform(0.0, 10.0, (100_000, 2))
    for rules in (3, 30):
        s, c = system(rules), tipping(101, rules)
        single = [s(service=a, food=b)["tip"] for a, b in rows[:2000]]
        assert np.array_equal(np.array(single).view(np.uint64),
                              np.array([c((a, b)) for a, b in rows[:2000]]).view(np.uint64))
        t, floor, ratio = paired(lambda: s(service=6.5, food=4.0), lambda: c((6.5, 4.0)), number=2000)
        print(f"{rules:2d} rules, one call:   System {t * 1e9:7.0f} ns, Controller {floor * 1e9:7.0f} ns, "
              f"ratio {ratio:.2f}")
        columns = {"service": rows[:, 0], "food": rows[:, 1]}
        t, floor, ratio = paired(lambda: s.evaluate(columns, threads=1), lambda: ql.evaluate(c, rows, threads=1),
                                 repeat=11)
        print(f"{rules:2d} rules, 100,000 rows: System {t / len(rows) * 1e9:7.1f} ns, quorinlogic.evaluate "
              f"{floor / len(rows) * 1e9:7.1f} ns per row, ratio {ratio:.2f}")


if __name__ == "__main__":
    main()
