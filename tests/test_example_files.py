"""Every example file of Debian's fuzzylite package and of Octave's
fuzzy-logic-toolkit, of every kind: each loads and gives the numbers of the
engine that wrote it, reads back from what is written here, and what is
written here the fuzzylite command computes alike (these tests skip without
the packages and tools they compare with)."""

import glob
import shutil
import warnings
from pathlib import Path

import numpy as np
import pytest

import quorinlogic as ql
from conftest import (TOOLKIT, evalfis, fuzzylite_outputs, fuzzylite_reading, held_to_the_range, needs_octave,
                      needs_pyfuzzylite, pyfuzzylite_outputs)
from test_octave import trapezoidal

EXAMPLES = Path("/usr/share/doc/fuzzylite/examples")
needs_command = pytest.mark.needs("fuzzylite")


def every_file():
    found = sorted(glob.glob(str(EXAMPLES / "**" / "*.f[ilc][sl]"), recursive=True))
    return found + (sorted(glob.glob(f"{TOOLKIT[-1]}/*.fis")) if TOOLKIT else [])


def name(path):
    if not path.startswith(str(EXAMPLES)):
        return "octave toolkit/" + Path(path).name
    return path.replace(str(EXAMPLES) + "/", "")


def octaves(path):
    """Octave's own FIS files: its toolkit's, and the copies in fuzzylite's
    original/ folders."""
    parts = Path(path).parts
    return not path.startswith(str(EXAMPLES)) or (path.endswith(".fis") and "original" in parts and "octave" in parts)


def engine(path):
    """What the file's numbers are checked against: its engine's own."""
    path = Path(path)
    if octaves(str(path)):
        return "octave"
    if "tsukamoto" in path.parts:
        # fuzzylite 6.0's values of S-shapes, Z-shapes and concave terms are
        # not their inverses (tests/test_tsukamoto.py); pyfuzzylite 8's are.
        return "pyfuzzylite"
    if path.suffix == ".fis" and "hybrid" in path.parts:
        # fuzzylite's reading of a 'hybrid' FIS gives a Takagi-Sugeno output
        # the centroid: its outputs on the engine are in the .fld beside it.
        # Elsewhere the command, whose 12 decimals of the inputs and outputs
        # leave room for 1e-9 where the .fld's 9 do not.
        return "fld"
    return "fuzzylite"


MARKS = {"octave": needs_octave, "pyfuzzylite": [needs_pyfuzzylite, needs_command], "fuzzylite": needs_command,
         "fld": []}
FILES = every_file() if EXAMPLES.is_dir() else []
needs_examples = pytest.mark.needs("fuzzylite-examples")


def quiet(f, *args):
    """Without the warnings of a file's departures, of a stateful setting
    read as the default, or of a nearest setting written."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ql.FormatWarning)
        return f(*args)


def rows(s, n=300):
    rng = np.random.default_rng(23)
    return {name: rng.uniform(s.variable(name).low, s.variable(name).high, n) for name in s.inputs}


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


def fld(path):
    with open(path) as f:
        return f.readline().split(), np.loadtxt(f, ndmin=2)


def theirs(s, path, kind, tmp_path):
    """(inputs, {output: the engine's values}, rows excused): the rows
    where fuzzylite's tolerance of 1e-6 decides (a rule of strength at most
    1e-6 does not fire, a height within 1e-6 of 1 counts as 1), where it
    keeps an output's previous value (lock-previous), or where a Tsukamoto
    height is within 1e-15 of 1 (pyfuzzylite's sigmoid is infinite there) or a
    Tsukamoto value is held to the range."""
    n = len(s.inputs)
    if kind == "octave":
        rng = np.random.default_rng(17)
        inputs = np.column_stack([rng.uniform(s.variable(v).low, s.variable(v).high, 200) for v in s.inputs])
        want = evalfis(path, inputs, tmp_path)
        return inputs, dict(zip(s.outputs, want.T)), np.zeros(len(inputs), dtype=bool)
    if kind == "pyfuzzylite":
        source = Path(path) if path.endswith(".fll") else fuzzylite_reading(Path(path), tmp_path)
        inputs = np.linspace(s.variable(s.inputs[0]).low, s.variable(s.inputs[0]).high, 1025)[:, None]
        heights = np.array([list(s.strengths(**dict(zip(s.inputs, row))).values()) for row in inputs])
        # pyfuzzylite lets a rule's value run past the output's range, where
        # quorinlogic holds it at the end.
        held = np.array([any(held_to_the_range(s, o, dict(zip(s.inputs, row))) for o in s.outputs) for row in inputs])
        return inputs, pyfuzzylite_outputs(source, {s.inputs[0]: inputs[:, 0]}), (heights >= 1 - 1e-15).any(axis=1) | held
    if kind == "fld":
        header, data = fld(Path(path).with_suffix(".fld"))
    else:
        header, data = fuzzylite_outputs(_copy(path, tmp_path), max(2, round(400 ** (1 / n))))
    inputs = data[:, [header.index(v) for v in s.inputs]]
    want = {o: data[:, header.index(o)] for o in s.outputs}
    decided = np.array([any(0 < h <= 1e-6 or 1 - 1e-6 <= h < 1 for h in s.strengths(**dict(zip(s.inputs, r))).values())
                        for r in inputs])
    text = Path(path).read_text()
    if any(word in text for word in ("lock-previous: true", "| NC", "LockPrevious=1")):
        got = s.evaluate({v: inputs[:, i] for i, v in enumerate(s.inputs)})
        decided |= np.any([np.isnan(got[o]) for o in s.outputs], axis=0)
    return inputs, want, decided


def _copy(path, tmp_path):
    """The file in tmp_path, where the fuzzylite command writes beside it."""
    copy = tmp_path / Path(path).name
    shutil.copyfile(path, copy)
    return copy


@needs_examples
@pytest.mark.parametrize("path", [pytest.param(p, marks=MARKS[engine(p)], id=name(p)) for p in FILES])
def test_every_example_gives_the_numbers_of_the_engine_that_wrote_it(tmp_path, path):
    """To 1e-9 of each output's range, NaN exactly where the engine gives
    NaN, but for the rows it excuses (see theirs); Octave's Mamdani files
    with Octave's trapezoidal centroid (the reader keeps MATLAB's)."""
    kind = engine(path)
    s = quiet(ql.load, path)
    inputs, want, excused = theirs(s, path, kind, tmp_path)
    mine = trapezoidal(s) if kind == "octave" and "weighted_mean" in {s.variable(o).defuzzifier for o in s.outputs} \
        else s
    got = mine.evaluate({v: inputs[:, i] for i, v in enumerate(s.inputs)})
    for output in s.outputs:
        v = s.variable(output)
        a, b = got[output], want[output]
        off = (np.abs(a - b) > 1e-9 * (v.high - v.low)) | (np.isnan(a) != np.isnan(b))
        assert not (off & ~excused).any(), (output, inputs[off & ~excused][:3], a[off & ~excused][:3],
                                            b[off & ~excused][:3])


def fuzzylites_fis(path):
    return path.endswith(".fis") and not octaves(path)


@needs_examples
@pytest.mark.parametrize("path", FILES, ids=name)
def test_every_example_reads_back_bit_for_bit(path):
    """A FIS file that fuzzylite wrote is read with fuzzylite's meanings,
    which FLL holds; the FIS writer writes MATLAB's, the nearest (with a
    FormatWarning), or refuses what MATLAB's format cannot say."""
    s = quiet(ql.load, path)
    columns = rows(s)
    formats = ["fll"] if fuzzylites_fis(path) else [Path(path).suffix[1:]]
    for fmt in formats:
        text = quiet(s.dumps, fmt)
        again = ql.loads(text, fmt)
        assert quiet(again.dumps, fmt) == text
        a, b = s.evaluate(columns), again.evaluate(columns)
        assert all(np.array_equal(bits(a[o]), bits(b[o])) for o in s.outputs)
    if fuzzylites_fis(path):
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always", ql.FormatWarning)
            try:
                text = s.dumps("fis")
            except ql.FormatError:
                return  # a hybrid or Tsukamoto system, a formula, fuzzylite's hedges
        assert any("FIS cannot hold every setting of this system" in str(w.message) for w in seen)
        assert quiet(ql.loads(text, "fis").dumps, "fis") == text


@needs_examples
@needs_command
@pytest.mark.parametrize("fmt", ["fll", "fcl"])
@pytest.mark.parametrize("path", FILES, ids=name)
def test_the_fuzzylite_command_computes_what_is_written_here(tmp_path, path, fmt):
    """To 1e-9 of each output's range, but for rows where fuzzylite's
    tolerance of 1e-6 decides (a rule of strength at most 1e-6 is not
    fired there, a height within 1e-6 of 1 counts as 1) and for Tsukamoto
    rows where a rule's value runs past its output's range in fuzzylite
    (held to the end here), and for Tsukamoto outputs of S-shapes, Z-shapes
    and concave terms, whose values in fuzzylite are not their inverses
    (tests/test_tsukamoto.py)."""
    s = quiet(ql.load, path)
    try:
        quiet(s.save, tmp_path / f"written.{fmt}")
    except ql.FormatError as error:
        assert fmt == "fcl" and "FCL has no weighted sum" in str(error) or "has no hedge 'cubed'" in str(error)
        return
    written = quiet(ql.load, tmp_path / f"written.{fmt}")
    header, data = fuzzylite_outputs(tmp_path / f"written.{fmt}", max(2, round(400 ** (1 / len(s.inputs)))))
    inputs = data[:, :len(s.inputs)]
    got = written.evaluate({n: inputs[:, i] for i, n in enumerate(written.inputs)})
    decided = np.array([any(0 < h <= 1e-6 or 1 - 1e-6 <= h < 1
                            for h in written.strengths(**dict(zip(written.inputs, row))).values()) for row in inputs])
    for k, name in enumerate(header[len(s.inputs):]):
        v = written.variable(name)
        if v.defuzzifier in ("weighted_average", "weighted_sum") and \
                any(t.kind in ("s_shape", "z_shape", "concave") for t in v.terms.values()):
            continue
        want = data[:, len(s.inputs) + k]
        off = np.abs(got[name] - want) > 1e-9 * (v.high - v.low)
        off |= np.isnan(got[name]) != np.isnan(want)
        off &= ~np.array([held_to_the_range(written, name, dict(zip(written.inputs, row))) for row in inputs])
        assert not (off & ~decided).any(), (name, np.flatnonzero(off & ~decided)[:5])
