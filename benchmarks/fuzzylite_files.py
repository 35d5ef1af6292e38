"""quorinlogic against fuzzylite's C++ library on fuzzylite's own example files.

For every `.fll` among the examples of Debian's fuzzylite package that
quorinlogic loads, both engines process the same 20,000 random inputs
(uniform over each input's range, one seed): fuzzylite through a small C++
program built here against libfuzzylite (its FllImporter and
Engine::process, row by row), quorinlogic through `load(file).evaluate` on
one thread.  fuzzylite's loop is timed once its process has loaded the file
and read the inputs, quorinlogic's call after an untimed call of its own.
The two are timed alternately, five times each, in one run;
the table gives the medians, their ratio and the largest difference of the
outputs relative to each output's range (where both are numbers).

Needs g++ and `apt-get install fuzzylite libfuzzylite-dev`.  Run as
`python benchmarks/fuzzylite_files.py [--rounds N] [FILE.fll ...]`.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import warnings
from pathlib import Path

import numpy as np

import quorinlogic as ql

EXAMPLES = Path("/usr/share/doc/fuzzylite/examples")
ROWS = 20_000

PROGRAM = r"""
#include <fl/Headers.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

// argv: file.fll inputs.bin rows outputs.bin; prints the seconds of the loop.
int main(int argc, char** argv) {
  if (argc != 5) return 2;
  fl::Engine* engine = fl::FllImporter().fromFile(argv[1]);
  std::string status;
  if (!engine->isReady(&status)) {
    std::fprintf(stderr, "not ready: %s\n", status.c_str());
    return 1;
  }
  const long rows = std::atol(argv[3]);
  const std::size_t inputs = engine->numberOfInputVariables(), outputs = engine->numberOfOutputVariables();
  std::vector<double> x(rows * inputs), y(rows * outputs);
  std::ifstream(argv[2], std::ios::binary).read(reinterpret_cast<char*>(x.data()), x.size() * sizeof(double));
  const auto start = std::chrono::steady_clock::now();
  for (long r = 0; r < rows; ++r) {
    for (std::size_t i = 0; i < inputs; ++i) engine->getInputVariable(i)->setValue(x[r * inputs + i]);
    engine->process();
    for (std::size_t o = 0; o < outputs; ++o) y[r * outputs + o] = engine->getOutputVariable(o)->getValue();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::ofstream(argv[4], std::ios::binary).write(reinterpret_cast<const char*>(y.data()), y.size() * sizeof(double));
  std::printf("%.9f\n", took.count());
  delete engine;
  return 0;
}
"""


def build(directory):
    source = Path(directory) / "process.cpp"
    source.write_text(PROGRAM)
    binary = Path(directory) / "process"
    subprocess.run(["g++", "-O2", "-std=c++17", str(source), "-o", str(binary), "-lfuzzylite"], check=True)
    return binary


def loadable(paths):
    for path in paths:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                yield path, ql.load(path)
        except (ql.FormatError, ValueError):
            continue


def compare(binary, path, system, rounds, directory):
    rng = np.random.default_rng(0)
    x = np.column_stack([rng.uniform(system.variable(n).low, system.variable(n).high, ROWS) for n in system.inputs])
    inputs, outputs = Path(directory) / "x.bin", Path(directory) / "y.bin"
    x.tofile(inputs)
    columns = {n: x[:, i].copy() for i, n in enumerate(system.inputs)}
    theirs_t, ours_t = [], []
    for _ in range(rounds):
        run = subprocess.run([str(binary), str(path), str(inputs), str(ROWS), str(outputs)], capture_output=True,
                             text=True, check=True)
        theirs_t.append(float(run.stdout))
        # Neither from a cold start (see above).
        system.evaluate(columns, threads=1)
        start = time.perf_counter()
        ours = system.evaluate(columns, threads=1)
        ours_t.append(time.perf_counter() - start)
    theirs = np.fromfile(outputs).reshape(ROWS, len(system.outputs))
    worst = 0.0
    for k, name in enumerate(system.outputs):
        v = system.variable(name)
        both = ~(np.isnan(ours[name]) | np.isnan(theirs[:, k]))
        if both.any():
            worst = max(worst, float(np.max(np.abs(ours[name][both] - theirs[both, k]))) / (v.high - v.low))
    return statistics.median(theirs_t) / ROWS, statistics.median(ours_t) / ROWS, worst


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="*", type=Path)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    if shutil.which("g++") is None or not Path("/usr/include/fl/Headers.h").is_file():
        sys.exit("needs g++ and libfuzzylite-dev (apt-get install fuzzylite libfuzzylite-dev)")
    paths = args.files or sorted(EXAMPLES.rglob("*.fll"))
    print(f"NumPy {np.__version__}, Python {sys.version.split()[0]}, {os.cpu_count()} cores, {ROWS:,} rows, "
          f"medians of {args.rounds} alternating runs, one thread")
    print(f"{'file':<58} {'fuzzylite':>10} {'quorinlogic':>12} {'ratio':>7} {'largest diff':>13}")
    with tempfile.TemporaryDirectory() as directory:
        binary = build(directory)
        for path, system in loadable(paths):
            theirs, ours, worst = compare(binary, path, system, args.rounds, directory)
            name = str(path.relative_to(EXAMPLES)) if path.is_relative_to(EXAMPLES) else str(path)
            print(f"{name:<58} {theirs * 1e9:8.0f}ns {ours * 1e9:10.0f}ns {theirs / ours:6.1f}x {worst:13.2e}")


if __name__ == "__main__":
    main()
