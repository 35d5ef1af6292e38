"""Aggregate throughput of threads that each evaluate `Triangle` and then
`Centroid` on an array of their own: large arrays are filled and reduced
without the interpreter lock, so the threads run in parallel.

Run as `python benchmarks/threads.py`.  Prints, for 1, 2 and 4 threads, the
evaluations per second of all threads together and the ratio to one thread
(from one run; expect about the thread count on a machine with that many
free cores).
"""

import os
import statistics
import sys
import threading
import time

import numpy as np

import cQuorinLogic as q

N = 1_000_000
ROUNDS = 20


def throughput(threads):
    triangle = q.Triangle(0.0, 5.0, 10.0)
    universe = np.linspace(0.0, 25.0, N)
    inputs = [np.random.default_rng(i).uniform(-1.0, 11.0, N) for i in range(threads)]
    barrier = threading.Barrier(threads + 1)

    def work(x):
        barrier.wait()
        for _ in range(ROUNDS):
            q.Centroid(triangle(x), universe)
        barrier.wait()

    pool = [threading.Thread(target=work, args=(x,)) for x in inputs]
    for t in pool:
        t.start()
    barrier.wait()
    start = time.perf_counter()
    barrier.wait()
    elapsed = time.perf_counter() - start
    for t in pool:
        t.join()
    return threads * ROUNDS / elapsed


def main():
    print(f"Triangle + Centroid on 1e6 doubles per thread; NumPy {np.__version__}, "
          f"Python {sys.version.split()[0]}, {os.cpu_count()} cores")
    rates = {}
    for threads in (1, 2, 4):
        rates[threads] = statistics.median(throughput(threads) for _ in range(5))
        print(f"{threads} thread{'s' if threads > 1 else ' '}: {rates[threads]:8.1f} evaluations/s "
              f"({rates[threads] / rates[1]:.2f}x one thread)")


if __name__ == "__main__":
    main()
