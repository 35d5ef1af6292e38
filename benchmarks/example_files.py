"""Every example system of Debian's fuzzylite package (all kinds, every
format, original/ too) and of Octave's fuzzy-logic-toolkit: whether it
loads, and how far its outputs lie from its own engine's, as a Markdown
table.

- .fll: against the file's .fld dataset (fuzzylite's outputs), or where
  it has none (original/), against the fuzzylite command;
- .fis of Octave's (its toolkit's, and the copies in original/*/octave/):
  against Octave's evalfis on 200 random inputs (with each Mamdani
  centroid the trapezoidal one that Octave computes; MATLAB's, which the
  reader gives, is the weighted mean of the samples);
- .fis that fuzzylite wrote: against the fuzzylite command on the same
  file, but for a 'hybrid' one, whose Takagi-Sugeno output fuzzylite's FIS
  reader gives the centroid: against its .fld;
- .fcl: against the fuzzylite command on the same file;
- Tsukamoto files of every format: against pyfuzzylite 8 (on the fuzzylite
  command's FLL of a .fis or .fcl), whose values are the inverses where
  fuzzylite 6.0's are not; rows where a height is within 1e-15 of 1, where
  pyfuzzylite's sigmoid is infinite, are left out, and so are rows where a
  rule's value is held at an end of its output's range, which pyfuzzylite
  lets run past it (their count is given).

Differences are relative to each output's range.  A row that differs by
more than 1e-6 of it is counted, and so is the part of those where
fuzzylite's tolerance of 1e-6 decides (a rule of strength at most 1e-6,
which fuzzylite does not fire, or a height within 1e-6 of 1, which it
takes as 1) or where fuzzylite keeps an output's previous value
(lock-previous), which a System does not.

    python benchmarks/example_files.py [--out TABLE.md]
"""

import argparse
import glob
import math
import shutil
import subprocess
import sys
import tempfile
import warnings
from pathlib import Path

import numpy as np

import quorinlogic as ql
from quorinlogic.system import TSUKAMOTO

try:
    import fuzzylite as pyfuzzylite
except ImportError:
    pyfuzzylite = None

FUZZYLITE = Path("/usr/share/doc/fuzzylite/examples")
TOOLKIT = sorted(glob.glob("/usr/share/octave/packages/fuzzy-logic-toolkit-*"))


def octaves(path):
    return bool(TOOLKIT) and str(path).startswith(TOOLKIT[-1]) or \
        (path.suffix == ".fis" and "original" in path.parts and "octave" in path.parts)


def files():
    found = sorted(glob.glob(str(FUZZYLITE / "**" / "*.f[ic][sl]"), recursive=True) +
                   glob.glob(str(FUZZYLITE / "**" / "*.fll"), recursive=True))
    return [Path(p) for p in found] + [Path(p) for p in sorted(glob.glob(f"{TOOLKIT[-1]}/*.fis"))] if TOOLKIT else []


def kind(system):
    kinds = sorted({b.kind for b in system.blocks} - {"empty"})
    chained = any(step[0] == "term" and step[1] in system.outputs for r in system.parsed_rules for step in r.program)
    text = "hybrid" if len(kinds) > 1 or "hybrid" in kinds else kinds[0] if kinds else "no rules"
    return text + (", chained" if chained else "")


def decided(system, rows):
    """Per row: whether fuzzylite's tolerance can decide it."""
    out = []
    for row in rows:
        heights = system.strengths(**dict(zip(system.inputs, row))).values()
        out.append(any(0 < h <= 1e-6 or 1 - 1e-6 <= h < 1 for h in heights))
    return np.array(out, dtype=bool)


def compare(system, inputs, want, stateful=()):
    """(largest relative difference, rows over 1e-6, of which decided)."""
    got = system.evaluate({n: inputs[:, i] for i, n in enumerate(system.inputs)})
    largest, over = 0.0, np.zeros(len(inputs), dtype=bool)
    for k, name in enumerate(system.outputs):
        v = system.variable(name)
        a, b = got[name], want[:, k]
        diff = np.where(np.isnan(a) & np.isnan(b), 0.0, np.abs(a - b) / (v.high - v.low))
        diff = np.where(np.isnan(diff), np.inf, diff)
        if name in stateful:
            diff[stateful[name]] = 0.0
        largest = max(largest, float(np.max(diff, initial=0.0)))
        over |= diff > 1e-6
    explained = over & decided(system, inputs) if over.any() else over
    return largest, int(over.sum()), int(explained.sum())


def fld(path):
    with open(path) as f:
        header = f.readline().split()
        return header, np.loadtxt(f, ndmin=2)


def stateful_rows(system, path, inputs):
    """Rows where fuzzylite keeps an output's previous value: lock-previous
    (or NC) outputs where no rule fires, and the outputs read from them."""
    text = path.read_text()
    if "lock-previous: true" not in text and "| NC" not in text and "LockPrevious=1" not in text:
        return {}
    got = system.evaluate({n: inputs[:, i] for i, n in enumerate(system.inputs)})
    rows = np.zeros(len(inputs), dtype=bool)
    for name in system.outputs:
        rows |= np.isnan(got[name])
    return {name: rows for name in system.outputs}


def against_fld(system, path):
    header, data = fld(path.with_suffix(".fld"))
    inputs = data[:, :len(system.inputs)]
    want = data[:, [len(system.inputs) + header[len(system.inputs):].index(o) for o in system.outputs]]
    return "its .fld", compare(system, inputs, want, stateful_rows(system, path, inputs))


def against_fuzzylite(system, path, work):
    values = max(2, round(1024 ** (1 / len(system.inputs))))
    out = work / (path.stem + ".fld")
    subprocess.run(["fuzzylite", "-i", path, "-of", "fld", "-o", out, "-values", str(values), "-decimals", "12"],
                   check=True, capture_output=True, timeout=300)
    header, data = fld(out)
    inputs = data[:, :len(system.inputs)]
    want = data[:, [len(system.inputs) + header[len(system.inputs):].index(o) for o in system.outputs]]
    return "fuzzylite", compare(system, inputs, want, stateful_rows(system, path, inputs))


def trapezoidal(system):
    """The same system, each sampled output's centroid Octave's."""
    state = system.__getstate__()
    state["_outputs"] = [o[:4] + ("centroid" if o[4] == "weighted_mean" else o[4],) + o[5:]
                         for o in state["_outputs"]]
    clone = ql.System.__new__(ql.System)
    clone.__setstate__(state)
    return clone


def evalfis(path, rows, work):
    data, out = work / "inputs.txt", work / "outputs.txt"
    np.savetxt(data, rows, fmt="%.17g")
    script = (f"pkg load fuzzy-logic-toolkit; fis = readfis('{path}'); x = load('{data}'); "
              f"y = evalfis(x, fis, 101); dlmwrite('{out}', y, 'precision', '%.17g');")
    run = subprocess.run(["octave", "--no-gui", "--quiet", "--norc", "--eval", script], capture_output=True,
                         text=True, timeout=300)
    if run.returncode:
        return None, (run.stderr.strip().splitlines() or ["failed"])[0]
    return np.loadtxt(out, delimiter=",", ndmin=2), None


def against_octave(system, path, work):
    rng = np.random.default_rng(17)
    rows = np.column_stack([rng.uniform(system.variable(n).low, system.variable(n).high, 200) for n in system.inputs])
    want, error = evalfis(path, rows, work)
    if want is None:
        return f"Octave refuses it too ({error})", None
    return "Octave's evalfis", compare(trapezoidal(system), rows, want)


def octave_refusal(path, work):
    rng = np.random.default_rng(17)
    _, error = evalfis(path, rng.uniform(0, 1, (3, 8)), work)
    return "Octave refuses it too" if error else "Octave runs it"


def against_pyfuzzylite(system, path, work):
    import fuzzylite

    if path.suffix != ".fll":
        converted = work / (path.stem + ".read.fll")
        subprocess.run(["fuzzylite", "-i", path, "-of", "fll", "-o", converted], check=True, capture_output=True,
                       timeout=300)
        path = converted
    engine = fuzzylite.FllImporter().from_file(path)
    inputs = np.linspace(system.variable(system.inputs[0]).low, system.variable(system.inputs[0]).high, 1025)[:, None]
    engine.input_variable(system.inputs[0]).value = inputs[:, 0]
    with np.errstate(divide="ignore", invalid="ignore"):
        engine.process()
    heights = np.column_stack(list(system.strengths(**{system.inputs[0]: inputs[:, 0]}).values()))
    held = np.array([held_to_the_range(system, {system.inputs[0]: x}) for x in inputs[:, 0]])
    keep = ~(heights >= 1 - 1e-15).any(axis=1) & ~held
    want = np.column_stack([engine.output_variable(o).value for o in system.outputs])
    return (f"pyfuzzylite {fuzzylite.__version__} ({int(held.sum())} of {len(inputs)} rows held to the range left "
            "out)"), compare(system, inputs[keep], want[keep])


def held_to_the_range(system, row):
    """Whether some Tsukamoto rule's value in ``row`` is held at an end of
    its output's range, where pyfuzzylite lets it run past the end."""
    _, rules = system.locations(**row)
    for _, _, consequents in rules:
        for output, term, _, value in consequents:
            v = system.variable(output)
            if value is not None and v.terms[term].kind in TSUKAMOTO and value in (v.low, v.high):
                return True
    return False


def row(path, work):
    name = str(path).replace(str(FUZZYLITE) + "/", "").replace(TOOLKIT[-1] + "/", "octave toolkit/")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ql.FormatWarning)
        try:
            system = ql.load(path)
        except ql.FormatError as error:
            reason = str(error).split(": ", 1)[-1].split(", line ", 1)[-1]
            other = octave_refusal(path, work) if path.suffix == ".fis" else "fuzzylite runs it"
            return f"| {name} | — | refused: {reason[:110]} | {other} | | |"
    if "tsukamoto" in path.parts and pyfuzzylite:
        against, result = against_pyfuzzylite(system, path, work)
    elif path.with_suffix(".fld").is_file() and (path.suffix == ".fll" or
                                                 path.suffix == ".fis" and "hybrid" in path.parts):
        against, result = against_fld(system, path)
    elif not octaves(path):
        against, result = against_fuzzylite(system, path, work)
    else:
        against, result = against_octave(system, path, work)
    if result is None:
        return f"| {name} | {kind(system)} | yes | {against} | | |"
    largest, over, explained = result
    return f"| {name} | {kind(system)} | yes | {against} | {largest:.1e} | {over} ({explained}) |"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", help="write the table here too")
    args = parser.parse_args()
    if not FUZZYLITE.is_dir() or not TOOLKIT or not shutil.which("fuzzylite") or not shutil.which("octave"):
        sys.exit("needs Debian's fuzzylite, octave and octave-fuzzy-logic-toolkit")
    lines = ["| file | kind | loads | against | largest difference | rows over 1e-6 (tolerance or state) |",
             "|---|---|---|---|---|---|"]
    with tempfile.TemporaryDirectory() as work:
        for path in files():
            lines.append(row(path, Path(work)))
            print(lines[-1], flush=True)
    loaded = sum(" | yes | " in line for line in lines)
    lines.append(f"\n{loaded} of {len(lines) - 2} files load.")
    print(lines[-1])
    if args.out:
        Path(args.out).write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
