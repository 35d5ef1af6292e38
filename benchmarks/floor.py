"""The module against a plain C++ floor, built here at run time with g++.

The floor computes the same inference as directly as it can be written:
degrees once per distinct term, only fired rules clipped and merged, the
trapezoid sums in the sequential order the module must keep; and, for the
defuzzifiers, the loop of the same two dependent chains.  Prints, in one
run, the ratio of `quorinlogic.evaluate` (one thread) to the floor for the
3-rule tipping system and its 30-rule extension (benchmarks/controller.py),
and of `Centroid` and `Bisector` on 10^6 samples to their chain loops.

Run as `python benchmarks/floor.py` (needs g++).
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

import cQuorinLogic as q
import quorinlogic
from controller import tipping
from timing import paired, per_input

FLOOR = r"""
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The sets of benchmarks/controller.py: 0 DecreasingRamp(0, 5),
// 1 Triangle(0, 5, 10), 2 IncreasingRamp(5, 10); outputs over [0, 25].
static double set(int k, double x) {
  if (k == 0) return 0.0 > x ? 1.0 : (5.0 > x ? (5.0 - x) * 0.2 : 0.0);
  if (k == 1) return 0.0 > x ? 0.0 : (5.0 > x ? x * 0.2 : (10.0 > x ? (10.0 - x) * 0.2 : 0.0));
  return 5.0 > x ? 0.0 : (10.0 > x ? (x - 5.0) * 0.2 : 1.0);
}

int main(int argc, char** argv) {
  const int rules = std::atoi(argv[1]), rows = std::atoi(argv[2]), n = 101;
  std::vector<int> a(rules), b(rules);
  std::vector<std::vector<double>> out(rules, std::vector<double>(n));
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = 25.0 * i / (n - 1);
  const int pairs[9][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
  for (int r = 0; r < rules; ++r) {
    a[r] = pairs[r % 9][0];
    b[r] = pairs[r % 9][1];
    const int o = (a[r] + b[r] + r / 9) % 3;
    for (int i = 0; i < n; ++i) {
      const double t = x[i];
      out[r][i] = o == 0 ? (0.0 > t ? 1.0 : (13.0 > t ? (13.0 - t) * (1.0 / 13.0) : 0.0))
                : o == 1 ? (0.0 > t ? 0.0 : (13.0 > t ? t * (1.0 / 13.0) : (25.0 > t ? (25.0 - t) * (1.0 / 12.0) : 0.0)))
                         : (13.0 > t ? 0.0 : (25.0 > t ? (t - 13.0) * (1.0 / 12.0) : 1.0));
    }
  }
  std::vector<double> in(2 * rows);
  unsigned long long seed = 7;
  for (auto& v : in) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    v = 10.0 * ((seed >> 11) * (1.0 / 9007199254740992.0));
  }
  std::vector<double> agg(n), result(rows);
  const auto start = std::chrono::steady_clock::now();
  for (int row = 0; row < rows; ++row) {
    const double s_in = in[2 * row], f_in = in[2 * row + 1];
    double ds[3], df[3];
    for (int k = 0; k < 3; ++k) {
      ds[k] = set(k, s_in);
      df[k] = set(k, f_in);
    }
    for (int i = 0; i < n; ++i) agg[i] = 0.0;
    for (int r = 0; r < rules; ++r) {
      double s = ds[a[r]];
      if (!(df[b[r]] > s)) s = df[b[r]];
      if (s == 0.0) continue;
      const double* o = out[r].data();
      for (int i = 0; i < n; ++i) {
        const double c = o[i] > s ? s : o[i];
        agg[i] = agg[i] > c ? agg[i] : c;
      }
    }
    const double dx = x[1] - x[0];
    double area = 0.0, moment = 0.0;
    for (int i = 0; i + 1 < n; ++i) {
      area = area + ((agg[i] + agg[i + 1]) * 0.5) * dx;
      moment = moment + ((agg[i] * x[i] + agg[i + 1] * x[i + 1]) * 0.5) * dx;
    }
    result[row] = moment / area;
  }
  const double inference = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rows;
  // The two dependent chains of Centroid alone, over 10^6 samples.
  const int m = 1000000;
  std::vector<double> mu(m), xs(m);
  for (int i = 0; i < m; ++i) {
    xs[i] = 10.0 * i / (m - 1);
    mu[i] = (i % 1000) / 1000.0;
  }
  double best = 1e9, sink = 0.0;
  for (int rep = 0; rep < 9; ++rep) {
    const auto t0 = std::chrono::steady_clock::now();
    const double dx = xs[1] - xs[0];
    double area = 0.0, moment = 0.0;
    for (int i = 0; i + 1 < m; ++i) {
      area = area + ((mu[i] + mu[i + 1]) * 0.5) * dx;
      moment = moment + ((mu[i] * xs[i] + mu[i + 1] * xs[i + 1]) * 0.5) * dx;
    }
    sink += moment / area;
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = t < best ? t : best;
  }
  // Bisector's two chains, one after the other: the whole area, then the
  // running area up to its half.
  double best_bisector = 1e9;
  for (int rep = 0; rep < 9; ++rep) {
    const auto t0 = std::chrono::steady_clock::now();
    const double dx = xs[1] - xs[0];
    double area = 0.0;
    for (int i = 0; i + 1 < m; ++i) area = area + ((mu[i] + mu[i + 1]) * 0.5) * dx;
    const double half = area * 0.5;
    double running = 0.0;
    int i = 0;
    while (running < half && i + 1 < m) {
      running = running + ((mu[i] + mu[i + 1]) * 0.5) * dx;
      ++i;
    }
    sink += xs[i];
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best_bisector = t < best_bisector ? t : best_bisector;
  }
  std::printf("%.9g %.9g %.9g %.17g %.17g\n", inference, best, best_bisector, result[rows / 2], sink);
  return 0;
}
"""


def build(directory):
    compiler = shutil.which(os.environ.get("CXX", "g++"))
    if compiler is None:
        sys.exit("the floor needs g++ (or $CXX)")
    source, binary = Path(directory) / "floor.cpp", Path(directory) / "floor"
    source.write_text(FLOOR)
    # The module's floating-point flags, and the same vector width it may use.
    subprocess.run([compiler, "-O3", "-march=native", "-ffp-contract=off", "-fno-fast-math", "-o", str(binary),
                    str(source)], check=True)
    return binary


def floor_figures(binary, rules, rows):
    out = subprocess.run([str(binary), str(rules), str(rows)], capture_output=True, text=True, check=True).stdout
    inference, centroid, bisector, _, _ = (float(v) for v in out.split())
    return inference, centroid, bisector


def main():
    rows = 200_000
    inputs = np.random.default_rng(7).uniform(0.0, 10.0, (rows, 2))
    x = np.linspace(0.0, 10.0, 1_000_000)
    m = (np.arange(1_000_000) % 1000) / 1000.0
    print(f"NumPy {np.__version__}, Python {sys.version.split()[0]}, {os.cpu_count()} cores")
    with tempfile.TemporaryDirectory() as directory:
        binary = build(directory)
        for rules in (3, 30):
            c = tipping(101, rules)
            ours = per_input(lambda c=c: quorinlogic.evaluate(c, inputs, threads=1), rows, repeat=5)
            floor, _, _ = floor_figures(binary, rules, rows)
            print(f"{rules:2d} rules: quorinlogic.evaluate {ours * 1e9:6.1f} ns per input, floor "
                  f"{floor * 1e9:6.1f} ns, ratio {ours / floor:.2f}")
        _, centroid_chains, bisector_chains = floor_figures(binary, 3, 1000)
        for name, chains in (("Centroid", centroid_chains), ("Bisector", bisector_chains)):
            defuzzifier = getattr(q, name)
            t, _, _ = paired(lambda d=defuzzifier: d(m, x), lambda: None, repeat=9)
            print(f"{name} on 10^6: {t * 1e6:7.1f} us, the chain loop {chains * 1e6:7.1f} us, ratio {t / chains:.2f}")


if __name__ == "__main__":
    main()
