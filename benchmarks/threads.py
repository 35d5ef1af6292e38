"""Scaling of quorinlogic.evaluate with worker threads.

cQuorinLogic's own calls hold the interpreter lock for their whole
duration, as the module's semantics require, so its kernels do not run in
parallel across Python threads.  quorinlogic.evaluate works without the
lock on copies it owns, so a batch scales with the cores.

Run as `python benchmarks/threads.py`.  Prints, for 2, 4 and 8 threads, the
time per input of the tipping system over 1,000,000 inputs and the speed-up
against one thread, the two timed in alternating batches (one run; expect
about the thread count on a machine with that many free cores).
"""

import os
import sys

import numpy as np

import quorinlogic
from batch import classic_tipping
from timing import paired


def main():
    c = classic_tipping()
    inputs = np.random.default_rng(3).uniform(0.0, 10.0, (1_000_000, 2))
    print(f"quorinlogic.evaluate, tipping system, {len(inputs):,} inputs; NumPy {np.__version__}, "
          f"Python {sys.version.split()[0]}, {os.cpu_count()} cores")
    for threads in (2, 4, 8):
        t, one, ratio = paired(lambda threads=threads: quorinlogic.evaluate(c, inputs, threads=threads),
                               lambda: quorinlogic.evaluate(c, inputs, threads=1), repeat=11)
        print(f"{threads} threads: {t / len(inputs) * 1e9:6.1f} ns per input, one thread {one / len(inputs) * 1e9:6.1f} ns "
              f"({1 / ratio:.2f}x one thread)")


if __name__ == "__main__":
    main()
