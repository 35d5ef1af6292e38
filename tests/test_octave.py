"""FIS files against Octave's own evalfis (Debian's octave and
octave-fuzzy-logic-toolkit; these tests skip without them).

Octave and MATLAB agree on the rules, and here on Octave's hedge codes, but
not on the centroid: MATLAB's (and the FIS reader's) is the weighted mean of
the 101 samples, Octave's the trapezoidal integral.  So each file is checked
twice: as read (within the difference of the two centroids), and with its
outputs defuzzified by the trapezoidal ``centroid``, which must give
evalfis's numbers."""

import glob
import warnings
from pathlib import Path

import numpy as np
import pytest

import quorinlogic as ql
from conftest import TOOLKIT, evalfis, needs_octave

def mamdani_files():
    if not TOOLKIT:
        return []
    return [p for p in sorted(glob.glob(f"{TOOLKIT[-1]}/*.fis"))
            if "mamdani" in Path(p).read_text().lower().split("[input1]")[0]]


def trapezoidal(system):
    """The same system with every output defuzzified by "centroid"."""
    state = system.__getstate__()
    state["_outputs"] = [o[:4] + ("centroid",) + o[5:] for o in state["_outputs"]]
    clone = ql.System.__new__(ql.System)
    clone.__setstate__(state)
    return clone


@needs_octave
@pytest.mark.parametrize("path", mamdani_files(), ids=lambda p: Path(p).name)
def test_fis_files_give_octaves_evalfis(path, tmp_path):
    s = ql.load(path)
    rng = np.random.default_rng(7)
    ranges = [(s.variable(n).low, s.variable(n).high) for n in s.inputs]
    rows = np.column_stack([rng.uniform(lo, hi, 300) for lo, hi in ranges])
    want = evalfis(path, rows, tmp_path)
    columns = {n: rows[:, i] for i, n in enumerate(s.inputs)}
    exact = trapezoidal(s).evaluate(columns)
    read = s.evaluate(columns)
    for k, name in enumerate(s.outputs):
        span = s.variable(name).high - s.variable(name).low
        np.testing.assert_allclose(exact[name], want[:, k], rtol=0, atol=1e-9 * span)
        # MATLAB's centroid against Octave's: within a sample's width.
        assert np.nanmax(np.abs(read[name] - want[:, k])) <= span / 100


def sugeno_files():
    if not TOOLKIT:
        return []
    return [p for p in sorted(glob.glob(f"{TOOLKIT[-1]}/*.fis"))
            if "sugeno" in Path(p).read_text().lower().split("[input1]")[0]]


@needs_octave
@pytest.mark.parametrize("path", sugeno_files(), ids=lambda p: Path(p).name)
def test_sugeno_files_give_octaves_evalfis(path, tmp_path):
    """Octave's weighted averages, with its merge of equal values by
    AggMethod and its hedges on consequents (roots of the height): on 200
    random inputs, to 1e-9 of each output's range."""
    s = ql.load(path)
    rng = np.random.default_rng(11)
    rows = np.column_stack([rng.uniform(s.variable(n).low, s.variable(n).high, 200) for n in s.inputs])
    want = evalfis(path, rows, tmp_path)
    got = s.evaluate({n: rows[:, i] for i, n in enumerate(s.inputs)})
    for k, name in enumerate(s.outputs):
        span = s.variable(name).high - s.variable(name).low
        assert np.array_equal(np.isnan(got[name]), np.isnan(want[:, k]))
        np.testing.assert_allclose(got[name], want[:, k], rtol=0, atol=1e-9 * span)


@needs_octave
@pytest.mark.parametrize("path", sugeno_files(), ids=lambda p: Path(p).name)
def test_a_sugeno_file_written_here_reads_back_bit_for_bit_and_octave_computes_it(path, tmp_path):
    s = ql.load(path)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        s.save(tmp_path / "again.fis")
    # Octave's own method names (sugeno_tip_calculator's einstein_product),
    # which MATLAB lacks, are the only thing a warning may say.
    assert all("MATLAB cannot evaluate the file" in str(w.message) for w in seen), [str(w.message) for w in seen]
    again = ql.load(tmp_path / "again.fis")
    rng = np.random.default_rng(5)
    rows = np.column_stack([rng.uniform(s.variable(n).low, s.variable(n).high, 200) for n in s.inputs])
    columns = {n: rows[:, i] for i, n in enumerate(s.inputs)}
    mine, theirs = s.evaluate(columns), again.evaluate(columns)
    want = evalfis(tmp_path / "again.fis", rows, tmp_path)
    for k, name in enumerate(s.outputs):
        assert mine[name].view(np.uint64).tolist() == theirs[name].view(np.uint64).tolist()
        span = s.variable(name).high - s.variable(name).low
        np.testing.assert_allclose(mine[name], want[:, k], rtol=0, atol=1e-9 * span)
