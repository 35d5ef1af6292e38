"""How the cost of reading a system grows with its rules: `quorinlogic.load`
of generated `.fll` files of 3,000 and 30,000 rules, Mamdani and
Takagi-Sugeno (one output term per rule, as a trained system has), and a
loop of `System.rule` calls building the Mamdani system's rules.  Ten
times the rules should cost about ten times the time.

Each is timed in rounds, with Python's cyclic garbage collector on (as a
program runs) and off (as `timeit` times); the table gives the medians and
the ratio of the 30,000-rule median to the 3,000-rule one.  The collector's
full passes visit every object alive, and a parsed rule is eight of them:
at 30,000 rules it makes several such passes, at 3,000 none.  Where
Debian's `fuzzylite` command is installed, it reads the Mamdani files too
(and writes them back to /dev/null, the least it does; its start-up is
timed on a file of one rule and given apart).

Run as `python benchmarks/loading.py [--rounds N]`.
"""

import argparse
import gc
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import quorinlogic as ql

SIZES = (3_000, 30_000)
INPUTS, TERMS = 4, 8


def _input_parts():
    out = []
    for i in range(INPUTS):
        out += [f"InputVariable: x{i}", "  enabled: true", "  range: 0.000 1.000", "  lock-range: false"]
        step = 1.0 / (TERMS - 1)
        out += [f"  term: t{k} Triangle {(k - 1) * step:.6f} {k * step:.6f} {(k + 1) * step:.6f}"
                for k in range(TERMS)]
    return out


def _antecedent(r):
    return " and ".join(f"x{i} is t{(r // TERMS ** i + i * r) % TERMS}" for i in range(INPUTS))


def mamdani(rules):
    """A Mamdani FLL text of ``rules`` rules over four inputs of eight terms."""
    out = ["Engine: mamdani", *_input_parts(),
           "OutputVariable: y", "  enabled: true", "  range: 0.000 1.000", "  lock-range: false",
           "  aggregation: Maximum", "  defuzzifier: Centroid 100", "  default: nan", "  lock-previous: false"]
    step = 1.0 / (TERMS - 1)
    out += [f"  term: t{k} Triangle {(k - 1) * step:.6f} {k * step:.6f} {(k + 1) * step:.6f}" for k in range(TERMS)]
    out += ["RuleBlock: rules", "  enabled: true", "  conjunction: Minimum", "  disjunction: Maximum",
            "  implication: Minimum", "  activation: General"]
    out += [f"  rule: if {_antecedent(r)} then y is t{r % TERMS}" for r in range(rules)]
    return "\n".join(out) + "\n"


def takagi_sugeno(rules):
    """A Takagi-Sugeno FLL text of ``rules`` rules, each with a term of its
    own: constants and linear functions of the inputs, alternately."""
    rng = np.random.default_rng(rules)
    out = ["Engine: sugeno", *_input_parts(),
           "OutputVariable: y", "  enabled: true", "  range: 0.000 1.000", "  lock-range: false",
           "  aggregation: none", "  defuzzifier: WeightedAverage TakagiSugeno", "  default: nan",
           "  lock-previous: false"]
    for r in range(rules):
        values = rng.uniform(-1.0, 1.0, INPUTS + 1 if r % 2 else 1)
        out.append(f"  term: r{r} {'Linear' if r % 2 else 'Constant'} {' '.join(f'{v:.6f}' for v in values)}")
    out += ["RuleBlock: rules", "  enabled: true", "  conjunction: AlgebraicProduct", "  disjunction: none",
            "  implication: none", "  activation: General"]
    out += [f"  rule: if {_antecedent(r)} then y is r{r}" for r in range(rules)]
    return "\n".join(out) + "\n"


def rule_loop(rules):
    """``System.rule`` called once a rule, the Mamdani file's rules."""
    s = ql.System()
    sets = {f"t{k}": ql.triangle((k - 1) / (TERMS - 1), k / (TERMS - 1), (k + 1) / (TERMS - 1)) for k in range(TERMS)}
    for i in range(INPUTS):
        s.input(f"x{i}", 0.0, 1.0, **sets)
    s.output("y", 0.0, 1.0, **sets)
    for r in range(rules):
        s.rule(f"if {_antecedent(r)} then y is t{r % TERMS}")
    return s


def seconds(fn, rounds, collector=True):
    runs = []
    for _ in range(rounds):
        if not collector:
            gc.disable()
        try:
            start = time.perf_counter()
            fn()
            runs.append(time.perf_counter() - start)
        finally:
            gc.enable()
    return statistics.median(runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    print(f"NumPy {np.__version__}, Python {sys.version.split()[0]}, {os.cpu_count()} cores, "
          f"medians of {args.rounds} rounds")
    fuzzylite = shutil.which("fuzzylite")
    with tempfile.TemporaryDirectory() as folder:
        files = {}
        for kind, make in (("Mamdani", mamdani), ("Takagi-Sugeno", takagi_sugeno)):
            for n in (1, *SIZES):
                files[kind, n] = Path(folder, f"{kind}-{n}.fll")
                files[kind, n].write_text(make(n))
        cases = []
        for kind in ("Mamdani", "Takagi-Sugeno"):
            assert len(ql.load(files[kind, SIZES[0]]).rules) == SIZES[0]
            cases.append((f"load, {kind}", lambda n, kind=kind: ql.load(files[kind, n])))
        cases.append(("System.rule loop", rule_loop))

        def command(n):
            subprocess.run([fuzzylite, "-i", str(files["Mamdani", n]), "-if", "fll", "-o", os.devnull, "-of", "fll"],
                           check=True, stdout=subprocess.DEVNULL)
        if fuzzylite:
            cases.append(("fuzzylite command, Mamdani", command))
        print(f"{'':28s} {'collector on':^34s}   {'collector off':^34s}")
        print(f"{'':28s} {'3,000 rules':>12s} {'30,000 rules':>13s} {'ratio':>7s}   {'3,000 rules':>12s} "
              f"{'30,000 rules':>13s} {'ratio':>7s}")
        for what, fn in cases:
            line = f"{what:28s}"
            for collector in (True, False):
                small, large = (seconds(lambda: fn(n), args.rounds, collector) for n in SIZES)
                line += f" {small * 1e3:9.1f} ms {large * 1e3:10.1f} ms {large / small:6.1f}x  "
            print(line.rstrip())
        if fuzzylite:
            start_up = seconds(lambda: command(1), args.rounds)
            print(f"(the fuzzylite command's start-up, on a file of one rule: {start_up * 1e3:.1f} ms)")


if __name__ == "__main__":
    main()
