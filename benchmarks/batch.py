"""Many inputs at once: quorinlogic.evaluate against a Python loop of
controller calls and against pyfuzzylite's vectorised evaluation (input
variables set to arrays, one engine.process()), in one run.

Run as `python benchmarks/batch.py` (pyfuzzylite: `pip install --no-deps
pyfuzzylite`; left out when missing).  Prints the time per input of the
tipping system (2 inputs, 3 rules, 101 output samples) over 10,000 random
inputs and the cost of 3, 10 and 30 rules (the scaling with threads:
benchmarks/threads.py).
"""

import importlib.util
import os
import sys

import numpy as np

import cQuorinLogic as q
import quorinlogic
from controller import tipping
from timing import per_input


def classic_tipping():
    """The tipping system of the README and of benchmarks/peers.py."""
    c = q.Controller(np.linspace(0.0, 25.0, 101), q.Centroid)
    poor, average, good = q.DecreasingRamp(0, 5), q.Triangle(0, 5, 10), q.IncreasingRamp(5, 10)
    c.AddRule(((poor, poor), q.DecreasingRamp(0, 13)))
    c.AddRule(((average, average), q.Triangle(0, 13, 25)))
    c.AddRule(((good, good), q.IncreasingRamp(13, 25)))
    return c


def main():
    rng = np.random.default_rng(11)
    inputs = rng.uniform(0.0, 10.0, (10_000, 2))
    c = classic_tipping()
    print(f"NumPy {np.__version__}, Python {sys.version.split()[0]}, {os.cpu_count()} cores")
    print(f"tipping system, 101 output samples, {len(inputs):,} random inputs: time per input")
    one = per_input(lambda: quorinlogic.evaluate(c, inputs, threads=1), len(inputs))
    loop = per_input(lambda: [c(tuple(row)) for row in inputs], len(inputs), repeat=3)
    print(f"  quorinlogic.evaluate, 1 thread     {one * 1e6:8.3f} us")
    print(f"  Python loop of controller calls    {loop * 1e6:8.3f} us   ({loop / one:.1f}x slower)")
    if importlib.util.find_spec("fuzzylite") is not None:
        from peers import fuzzylite_engine

        engine, service, food, tip = fuzzylite_engine()

        def vectorised():
            service.value = inputs[:, 0]
            food.value = inputs[:, 1]
            engine.process()
            return np.asarray(tip.value)

        agree = np.nanmax(np.abs(vectorised() - quorinlogic.evaluate(c, inputs)))
        peer = per_input(vectorised, len(inputs), repeat=5)
        print(f"  pyfuzzylite, vectorised            {peer * 1e6:8.3f} us   ({peer / one:.1f}x slower; "
              f"largest difference {agree:.4f} % of tip)")
    else:
        print("  pyfuzzylite: not installed, left out")

    print(f"rules, one thread, {len(inputs):,} inputs:")
    for rules in (3, 10, 30):
        cr = tipping(101, rules)
        t = per_input(lambda cr=cr: quorinlogic.evaluate(cr, inputs, threads=1), len(inputs))
        print(f"  {rules:2d} rules  {t * 1e6:7.3f} us per input  ({t / rules * 1e9:5.1f} ns per rule)")


if __name__ == "__main__":
    main()
