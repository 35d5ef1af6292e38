"""Speed of the native kernels against the floors that bound them.

Run as `python benchmarks/kernels.py`.  Every figure is the median of many
timed repetitions, and every ratio compares two figures measured in this one
run.
"""

import sys

import numpy as np

import cQuorinLogic as q
from timing import paired


def row(name, fn, floor_name, floor, target, *, number):
    t, f, ratio = paired(fn, floor, number=number)
    mark = "" if target is None else ("ok" if ratio <= target else "MISSED")
    target_text = "" if target is None else f"<= {target:g}x"
    return f"{name:<36} {t * 1e6:11.2f} us  {floor_name:<24} {f * 1e6:10.2f} us  {ratio:6.2f}x  {target_text:>7} {mark}"


def main():
    rng = np.random.default_rng(7)
    big = rng.uniform(-1.0, 11.0, 1_000_000)
    one = np.array([4.2])
    memberships = rng.uniform(0.0, 1.0, 1_000_000)
    universe = np.linspace(0.0, 25.0, 1_000_000)
    kernels = {
        "Triangle": q.Triangle(0.0, 5.0, 10.0),
        "DecreasingRamp": q.DecreasingRamp(2.0, 8.0),
        "IncreasingRamp": q.IncreasingRamp(2.0, 8.0),
    }
    a, b, c = 0.0, 5.0, 10.0
    big_n, small_n = 5, 5_000

    print(f"cQuorinLogic kernels, NumPy {np.__version__}, Python {sys.version.split()[0]}")
    print("median of 41 alternating batches; the ratio is the median of the per-batch ratios")
    print(f"{'operation':<36} {'median':>14}  {'floor':<24} {'':>13}  {'ratio':>7}  {'target':>7}")
    copy = lambda: big.copy()  # noqa: E731
    for name, fn in kernels.items():
        print(row(f"{name} 1e6", lambda fn=fn: fn(big), "x.copy() 1e6", copy, 1.25, number=big_n))
    zeros1 = lambda: np.zeros(1, dtype=np.double)  # noqa: E731
    for name, fn in kernels.items():
        print(row(f"{name} 1 element", lambda fn=fn: fn(one), "np.zeros(1, np.double)", zeros1, 1.0, number=small_n))
    # The fixed summation order (one chain of dependent additions) bounds
    # these two, not the memory traffic: the copy is for scale only.
    print(row("Centroid 1e6", lambda: q.Centroid(memberships, universe), "x.copy() 1e6", copy, None, number=big_n))
    print(row("Bisector 1e6", lambda: q.Bisector(memberships, universe), "x.copy() 1e6", copy, None, number=big_n))
    print(row("SmallestOfMaxima 1e6", lambda: q.SmallestOfMaxima(memberships, universe), "np.argmax(m) 1e6",
              lambda: np.argmax(memberships), 1.3, number=big_n))
    numpy_triangle = lambda: np.maximum(np.minimum((big - a) / (b - a), (c - big) / (c - b)), 0)  # noqa: E731
    print(row("Triangle 1e6 (vs NumPy expression)", lambda: kernels["Triangle"](big), "NumPy triangle 1e6",
              numpy_triangle, None, number=big_n))
    # What the module's own calls cost, for reading the figures above.
    print(row("np.zeros(1e6) + fill (the result)", lambda: np.zeros(1_000_000).fill(1.0), "x.copy() 1e6", copy, None,
              number=big_n))


if __name__ == "__main__":
    main()
