"""System.explain against System.evaluate at 10^6 rows: the tipping system
of benchmarks/system.py (3 and 30 rules, a sampled output by its centroid)
and a Takagi-Sugeno one of the same rules (weighted average of constants).

Run as `python benchmarks/explain.py`.  Prints, for each
system, the median seconds of `s.explain(**rows)` (strengths and every
rule's share of every row; the merged sets are not asked for) and of
`s.evaluate(rows)`, timed in alternating batches, and the median of their
ratios.
"""

import argparse
import os
import sys

import numpy as np

import quorinlogic as ql
from system import system
from timing import paired


def takagi_sugeno(s):
    """The system s with its output's terms as constants, by weighted average."""
    t = ql.System()
    sets = dict(poor=ql.ramp(5.0, 0.0), average=ql.triangle(0.0, 5.0, 10.0), good=ql.ramp(5.0, 10.0))
    t.input("service", 0.0, 10.0, **sets)
    t.input("food", 0.0, 10.0, **sets)
    t.output("tip", 0.0, 25.0, poor=ql.constant(5.0), average=ql.constant(13.0), good=ql.constant(20.0),
             defuzzifier="weighted_average")
    for text in s.rules:
        t.rule(text)
    return t


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    args = parser.parse_args()
    print(f"NumPy {np.__version__}, Python {sys.version.split()[0]}, {os.cpu_count()} cores, {args.rows:,} rows")
    rng = np.random.default_rng(5)
    rows = {"service": rng.uniform(0.0, 10.0, args.rows), "food": rng.uniform(0.0, 10.0, args.rows)}
    for kind, make in (("Mamdani centroid", system), ("Takagi-Sugeno", lambda rules: takagi_sugeno(system(rules)))):
        for rules in (3, 30):
            s = make(rules)
            t, floor, ratio = paired(lambda: s.explain(**rows), lambda: s.evaluate(rows), repeat=11)
            print(f"{kind:17} {rules:2} rules: explain {t * 1e3:8.1f} ms, evaluate {floor * 1e3:7.1f} ms, "
                  f"ratio {ratio:.2f}")


if __name__ == "__main__":
    main()
