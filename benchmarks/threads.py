"""Scaling of quorinlogic.evaluate with worker threads.

cQuorinLogic's own calls hold the interpreter lock for their whole
duration, as the module's semantics require, so its kernels do not run in
parallel across Python threads.  quorinlogic.evaluate works without the
lock on copies it owns, so a batch scales with the cores.

Run as `python benchmarks/threads.py`.  Prints, for 2, 4 and 8 threads and
batches of 10^4 and 10^6 tipping inputs, the time per input and the
speed-up against one thread, the two timed in alternating batches (one
run; expect about the thread count on a machine with that many free
cores).  The calls are those of a loop: each timed batch of calls follows
an untimed call, so the pool's helper threads are awake, as they are
between the calls of a loop.  After an idle spell they sleep, and the first batch
pays for waking them (microseconds on most machines; on a virtual machine
whose idle processors the host has descheduled, up to milliseconds).
"""

import os
import sys

import numpy as np

import quorinlogic
from batch import classic_tipping
from timing import paired


def main():
    c = classic_tipping()
    print(f"quorinlogic.evaluate, tipping system; NumPy {np.__version__}, Python {sys.version.split()[0]}, "
          f"{os.cpu_count()} cores")
    for rows, number, repeat in ((10_000, 10, 41), (1_000_000, 1, 11)):
        inputs = np.random.default_rng(3).uniform(0.0, 10.0, (rows, 2))
        for threads in (2, 4, 8):
            t, one, ratio = paired(lambda threads=threads: quorinlogic.evaluate(c, inputs, threads=threads),
                                   lambda: quorinlogic.evaluate(c, inputs, threads=1), number=number, repeat=repeat, warm=True)
            print(f"{rows:>9,} inputs, {threads} threads: {t / rows * 1e9:6.1f} ns per input, one thread "
                  f"{one / rows * 1e9:6.1f} ns ({1 / ratio:.2f}x one thread)")


if __name__ == "__main__":
    main()
