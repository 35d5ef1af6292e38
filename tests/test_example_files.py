"""Every example file of Debian's fuzzylite package, of every kind: read,
written and read again with the same bits, and what is written here
computed alike by the fuzzylite command (these tests skip without it)."""

import glob
import warnings
from pathlib import Path

import numpy as np
import pytest

import quorinlogic as ql
from conftest import fuzzylite_outputs

EXAMPLES = Path("/usr/share/doc/fuzzylite/examples")


def loadable():
    found = []
    for path in sorted(glob.glob(str(EXAMPLES / "**" / "*.f[ilc][sl]"), recursive=True)):
        try:
            quiet(ql.load, path)
        except ql.FormatError:
            continue
        found.append(path)
    return found


def quiet(f, *args):
    """Without the warning of a stateful setting read as the default, or of
    a nearest setting written."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ql.FormatWarning)
        return f(*args)


def rows(s, n=300):
    rng = np.random.default_rng(23)
    return {name: rng.uniform(s.variable(name).low, s.variable(name).high, n) for name in s.inputs}


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


FILES = loadable() if EXAMPLES.is_dir() else []
needs_examples = pytest.mark.needs("fuzzylite-examples")


@needs_examples
@pytest.mark.parametrize("path", FILES, ids=lambda p: p.replace(str(EXAMPLES) + "/", ""))
def test_every_example_reads_back_bit_for_bit(path):
    s = quiet(ql.load, path)
    fmt = Path(path).suffix[1:]
    text = quiet(s.dumps, fmt)
    again = ql.loads(text, fmt)
    assert again.dumps(fmt) == text
    columns = rows(s)
    a, b = s.evaluate(columns), again.evaluate(columns)
    assert all(np.array_equal(bits(a[o]), bits(b[o])) for o in s.outputs)


@needs_examples
@pytest.mark.needs("fuzzylite")
@pytest.mark.parametrize("fmt", ["fll", "fcl"])
@pytest.mark.parametrize("path", [p for p in FILES if not p.endswith(".fis")],
                         ids=lambda p: p.replace(str(EXAMPLES) + "/", ""))
def test_the_fuzzylite_command_computes_what_is_written_here(tmp_path, path, fmt):
    """To 1e-9 of each output's range, but for rows where fuzzylite's
    tolerance of 1e-6 decides (a rule of strength at most 1e-6 is not
    fired there, a height within 1e-6 of 1 counts as 1), and for Tsukamoto
    outputs of S-shapes, Z-shapes and concave terms, whose values in
    fuzzylite are not their inverses (tests/test_tsukamoto.py)."""
    s = quiet(ql.load, path)
    try:
        quiet(s.save, tmp_path / f"written.{fmt}")
    except ql.FormatError as error:
        assert fmt == "fcl" and "FCL has no weighted sum" in str(error)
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
        assert not (off & ~decided).any(), (name, np.flatnonzero(off & ~decided)[:5])
