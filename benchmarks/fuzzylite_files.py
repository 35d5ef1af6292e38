"""quorinlogic against fuzzylite's C++ library on fuzzylite's own example files.

For every `.fll` among the examples of Debian's fuzzylite package that
quorinlogic loads, both engines process the same 20,000 random inputs
(uniform over each input's range, one seed): fuzzylite through a small C++
program built here against libfuzzylite (its FllImporter and
Engine::process, row by row), quorinlogic through `load(file).evaluate` on
one thread.  fuzzylite's loop is timed once its process has loaded the file
and read the inputs, quorinlogic's call after an untimed call of its own.
The two are timed alternately, five times each, in one run; the table gives
the medians and their ratio.

Then the agreement, against the oracle named on each row: fuzzylite 6.0
(the C++ program's outputs), but for Tsukamoto files pyfuzzylite 8 on the
same rows, as fuzzylite 6.0's values of S-shapes, Z-shapes and concave terms
are not where the term's degree is the rule's height (pyfuzzylite 8's are;
without it installed, fuzzylite 6.0 and a note).  Per file: the largest
difference where both give a number, relative to each output's range; the
rows over 1e-6 of it; the rows where one gives NaN and the other a number,
each a disagreement (for a file with lock-previous, fuzzylite keeps the
previous value where a System gives NaN: noted); and "differs" where either
count is not 0.

Needs g++ and `apt-get install fuzzylite libfuzzylite-dev`; pyfuzzylite 8
with `pip install --no-deps pyfuzzylite` (it declares numpy<2).  Run as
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
    """(fuzzylite's seconds a row, quorinlogic's, the rows, their outputs,
    fuzzylite's as a (rows, outputs) array)."""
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
    return statistics.median(theirs_t) / ROWS, statistics.median(ours_t) / ROWS, x, ours, theirs


def agreement(system, ours, theirs, rows):
    """(largest difference where both give a number, relative to each
    output's range; the rows over 1e-6 of it; the rows where one gives NaN
    and the other a number) of ``ours`` ({output: values}) and ``theirs``
    (a (rows, outputs) array), over the rows marked in ``rows``."""
    worst, over, mismatch = 0.0, np.zeros(len(theirs), dtype=bool), np.zeros(len(theirs), dtype=bool)
    for k, name in enumerate(system.outputs):
        v = system.variable(name)
        a, b = ours[name], theirs[:, k]
        both = rows & ~(np.isnan(a) | np.isnan(b))
        diff = np.abs(a[both] - b[both]) / (v.high - v.low)
        worst = max(worst, float(np.max(diff, initial=0.0)))
        over[both] |= diff > 1e-6
        mismatch |= rows & (np.isnan(a) != np.isnan(b))
    return worst, over, mismatch


def heights(system, x):
    """Each rule's strength on each row, as (rows, rules)."""
    return np.column_stack(list(system.strengths(**{n: x[:, i] for i, n in enumerate(system.inputs)}).values()))


def pyfuzzylite_version():
    try:
        import fuzzylite
    except ImportError:
        return None
    return fuzzylite.__version__ if fuzzylite.__version__.startswith("8.") else None


def oracle(path, system, x, theirs):
    """The oracle's name and outputs: pyfuzzylite 8 for a Tsukamoto file
    where it is installed, fuzzylite 6.0 otherwise."""
    version = pyfuzzylite_version()
    if not any(b.kind == "tsukamoto" for b in system.blocks):
        return "fuzzylite 6.0", theirs
    if version is None:
        return "fuzzylite 6.0 (no pyfuzzylite 8: its Tsukamoto values are not inverses)", theirs
    import fuzzylite

    engine = fuzzylite.FllImporter().from_file(path)
    for i, name in enumerate(system.inputs):
        engine.input_variable(name).value = x[:, i]
    with np.errstate(divide="ignore", invalid="ignore"):
        engine.process()
    return f"pyfuzzylite {version}", np.column_stack([engine.output_variable(n).value for n in system.outputs])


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
    print(f"{'file':<52} {'fuzzylite':>10} {'quorinlogic':>12} {'ratio':>7}  {'agreement against':<20} "
          f"{'largest diff':>12} {'rows >1e-6':>10} {'NaN vs number':>13}")
    differing = []
    with tempfile.TemporaryDirectory() as directory:
        binary = build(directory)
        for path, system in loadable(paths):
            theirs_t, ours_t, x, ours, theirs = compare(binary, path, system, args.rounds, directory)
            against, want = oracle(path, system, x, theirs)
            h = heights(system, x)
            # pyfuzzylite's sigmoid is infinite at the height 1, a System's
            # value the end of the range: those rows are left out, counted.
            top = against.startswith("pyfuzzylite") & (h >= 1 - 1e-15).any(axis=1)
            worst, over, mismatch = agreement(system, ours, want, ~top)
            name = str(path.relative_to(EXAMPLES)) if path.is_relative_to(EXAMPLES) else str(path)
            decided = ((0 < h) & (h <= 1e-6) | (1 - 1e-6 <= h) & (h < 1)).any(axis=1)
            notes = (["differs"] if over.any() or mismatch.any() else []) + \
                ([f"{(over & decided).sum()} of those rows where fuzzylite's tolerance of 1e-6 decides"]
                 if (over & decided).any() and not against.startswith("pyfuzzylite") else []) + \
                (["lock-previous"] if mismatch.any() and "lock-previous: true" in path.read_text() else []) + \
                (["a maxima defuzzifier: fuzzylite takes maxima within 1e-6 as equal"] if over.any() and any(
                    system.variable(o).defuzzifier in ("som", "lom", "first_plateau") for o in system.outputs)
                 else []) + \
                ([f"{top.sum()} rows at the height 1 left out"] if top.any() else [])
            if over.any() or mismatch.any():
                differing.append(name)
            print(f"{name:<52} {theirs_t * 1e9:8.0f}ns {ours_t * 1e9:10.0f}ns {theirs_t / ours_t:6.1f}x  {against:<20} "
                  f"{worst:12.2e} {over.sum():10d} {mismatch.sum():13d}  {'; '.join(notes)}")
    print(f"{len(differing)} files differ by more than 1e-6 of a range, or in NaN, on some row"
          + (f": {', '.join(differing)}" if differing else ""))


if __name__ == "__main__":
    main()
