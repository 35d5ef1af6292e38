"""What the writers write: the figure of a FormatWarning against what users
see, files that the fuzzylite command and Octave read and compute alike,
and systems that the formats hold only in part."""

import glob
import re
import warnings
from pathlib import Path

import numpy as np
import pytest

import quorinlogic as ql

EXAMPLES = Path("/usr/share/doc/fuzzylite/examples")
TOOLKIT = sorted(glob.glob("/usr/share/octave/packages/fuzzy-logic-toolkit-*"))


def example_files():
    found = sorted(glob.glob(str(EXAMPLES / "**" / "*.f[ilc][sl]"), recursive=True))
    return found + (sorted(glob.glob(f"{TOOLKIT[-1]}/*.fis")) if TOOLKIT else [])


def loaded(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ql.FormatWarning)
        try:
            return ql.load(path)
        except ql.FormatError:
            return None


def conversions():
    """(path, format) of every example file and format where the writer
    warns of a nearest setting."""
    found = []
    for path in example_files():
        s = loaded(path)
        for fmt in ("fis", "fll", "fcl") if s is not None else ():
            with warnings.catch_warnings(record=True) as seen:
                warnings.simplefilter("always")
                try:
                    s.dumps(fmt)
                except ql.FormatError:
                    continue
            if any("Measured on" in str(w.message) for w in seen):
                found.append((path, fmt))
    return found


def check_rows(s, rng):
    """1,000 rows uniform over the inputs' ranges, then for each input 100
    rows with it outside its range (up to a range's width), and 100 with
    every input outside."""
    views = [s.variable(n) for n in s.inputs]
    inside = np.column_stack([rng.uniform(v.low, v.high, 1000) for v in views])

    def out(v, n):
        d = rng.uniform(0, v.high - v.low, n)
        return np.where(rng.integers(0, 2, n) == 0, v.low - d, v.high + d)

    blocks = [inside]
    for i, v in enumerate(views):
        block = np.column_stack([rng.uniform(w.low, w.high, 100) for w in views])
        block[:, i] = out(v, 100)
        blocks.append(block)
    blocks.append(np.column_stack([out(v, 100) for v in views]))
    rows = np.concatenate(blocks)
    return {n: rows[:, i] for i, n in enumerate(s.inputs)}


def stated(message, output):
    """The figures that a FormatWarning states for an output, and whether
    it says the output is NaN where the other is not."""
    effects = message.split("change at most: ", 1)[1].split("; ")
    said = next(e for e in effects if e.startswith(f"{output} by "))
    return [float(x) for x in re.findall(r"\bby ([-+0-9.e]+|inf|nan)", said)], "NaN where" in said


def name(path):
    return str(path).replace(f"{EXAMPLES}/", "").replace(f"{TOOLKIT[-1]}/" if TOOLKIT else "", "octave/")


@pytest.mark.parametrize("path, fmt", conversions(), ids=lambda p: name(p) if "/" in str(p) else p)
def test_a_format_warnings_figure_bounds_the_change_on_random_rows(path, fmt):
    """The largest change on random rows (and rows outside the ranges) is at
    most twice the stated one, and where an output turns NaN the warning
    says so."""
    s = loaded(path)
    with pytest.warns(ql.FormatWarning) as seen:
        text = s.dumps(fmt)
    message = next(str(w.message) for w in seen if "Measured on" in str(w.message))
    back = ql.loads(text, fmt)
    renamed = {re.sub(r"[^A-Za-z0-9_.]", "", n) if fmt != "fis" else n: n for n in s.inputs + s.outputs}
    columns = check_rows(s, np.random.default_rng(99))
    a = s.evaluate(columns)
    b = back.evaluate({n: columns[renamed[n]] for n in back.inputs})
    for name, output in zip(back.outputs, s.outputs):
        figures, nan_said = stated(message, output)
        both = ~(np.isnan(a[output]) | np.isnan(b[name]))
        measured = np.max(np.abs(a[output] - b[name])[both], initial=0.0)
        assert measured <= 2 * max(figures), (output, measured, message)
        assert nan_said or np.array_equal(np.isnan(a[output]), np.isnan(b[name])), (output, message)
