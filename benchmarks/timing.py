"""The benchmarks' timing helpers, used by every benchmark: medians of
batched runs, of runs after a warm-up, and of two callables timed in
alternating batches."""

import statistics
import time


def median_seconds(fn, *, repeat=31, number=None, budget=1.0):
    """Median seconds per call of fn over `repeat` batches of `number` calls;
    without `number`, batches are sized so that the whole takes about
    `budget` seconds."""
    fn()
    if number is None:
        start = time.perf_counter()
        fn()
        once = max(time.perf_counter() - start, 1e-7)
        number = max(1, int(budget / repeat / once))
    runs = []
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        runs.append((time.perf_counter() - start) / number)
    return statistics.median(runs)


def paired(fn, floor, *, repeat=41, number=1, warm=False):
    """Median seconds per call of fn and of floor, and the median of their
    ratios, with the two timed in alternating batches so that a slow spell of
    the machine weighs on both alike.  warm: call each once, untimed, before
    each of its batches (for what keeps state between calls, such as idle
    worker threads that go to sleep)."""
    fn()
    floor()
    times, floors, ratios = [], [], []
    for _ in range(repeat):
        if warm:
            fn()
        start = time.perf_counter()
        for _ in range(number):
            fn()
        t = (time.perf_counter() - start) / number
        if warm:
            floor()
        start = time.perf_counter()
        for _ in range(number):
            floor()
        f = (time.perf_counter() - start) / number
        times.append(t)
        floors.append(f)
        ratios.append(t / f)
    return statistics.median(times), statistics.median(floors), statistics.median(ratios)


def per_input(fn, n, repeat=9):
    """Median seconds per input of fn, which evaluates n inputs, after a
    warm-up (the machine's clock rises under load)."""
    start = time.perf_counter()
    while time.perf_counter() - start < 0.3:
        fn()
    runs = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        runs.append((time.perf_counter() - start) / n)
    return statistics.median(runs)
