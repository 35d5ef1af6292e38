"""Speed of the native kernels against the floors that bound them.

Run as `python benchmarks/kernels.py`.  Every figure is the median of many
timed repetitions, and every ratio compares two figures measured in this one
run.
"""

import sys

import numpy as np

import cQuorinLogic as q
from timing import median_seconds


def row(name, t, floor_name, floor, target):
    ratio = t / floor
    mark = "" if target is None else ("ok" if ratio <= target else "MISSED")
    target_text = "" if target is None else f"<= {target:g}x"
    return f"{name:<36} {t * 1e6:11.2f} us  {floor_name:<24} {floor * 1e6:10.2f} us  {ratio:6.2f}x  {target_text:>7} {mark}"


def main():
    rng = np.random.default_rng(7)
    big = rng.uniform(-1.0, 11.0, 1_000_000)
    one = np.array([4.2])
    memberships = rng.uniform(0.0, 1.0, 1_000_000)
    universe = np.linspace(0.0, 25.0, 1_000_000)

    tri = q.Triangle(0.0, 5.0, 10.0)
    dec = q.DecreasingRamp(2.0, 8.0)
    inc = q.IncreasingRamp(2.0, 8.0)

    big_args = dict(repeat=41, number=5)
    small_args = dict(repeat=41, number=20_000)

    copy = median_seconds(lambda: big.copy(), **big_args)
    zeros1 = median_seconds(lambda: np.zeros(1, dtype=np.double), **small_args)
    argmax = median_seconds(lambda: np.argmax(memberships), **big_args)
    a, b, c = 0.0, 5.0, 10.0
    numpy_triangle = median_seconds(
        lambda: np.maximum(np.minimum((big - a) / (b - a), (c - big) / (c - b)), 0), **big_args
    )

    print(f"cQuorinLogic kernels, NumPy {np.__version__}, Python {sys.version.split()[0]}")
    print(f"{'operation':<36} {'median':>14}  {'floor':<24} {'':>13}  {'ratio':>7}  {'target':>7}")
    for name, fn in [("Triangle", tri), ("DecreasingRamp", dec), ("IncreasingRamp", inc)]:
        print(row(f"{name} 1e6", median_seconds(lambda: fn(big), **big_args), "x.copy() 1e6", copy, 1.3))
    for name, fn in [("Triangle", tri), ("DecreasingRamp", dec), ("IncreasingRamp", inc)]:
        print(row(f"{name} 1 element", median_seconds(lambda: fn(one), **small_args), "np.zeros(1, np.double)", zeros1, 1.5))
    print(row("Centroid 1e6", median_seconds(lambda: q.Centroid(memberships, universe), **big_args), "x.copy() 1e6", copy, 1.5))
    print(row("Bisector 1e6", median_seconds(lambda: q.Bisector(memberships, universe), **big_args), "x.copy() 1e6", copy, 2.5))
    print(row("SmallestOfMaxima 1e6", median_seconds(lambda: q.SmallestOfMaxima(memberships, universe), **big_args),
              "np.argmax(m) 1e6", argmax, 1.3))
    print(row("Triangle 1e6 (vs NumPy expression)", median_seconds(lambda: tri(big), **big_args),
              "NumPy triangle 1e6", numpy_triangle, None))


if __name__ == "__main__":
    main()
