import glob
import os
import re
import shutil
import sys

import numpy as np
import pytest
from hypothesis import settings
from hypothesis import strategies as st

import cQuorinLogic as q

# Under valgrind every example costs some fifty times as much: the memcheck
# run (--hypothesis-profile=memcheck) draws a quarter of the examples.
settings.register_profile("memcheck", max_examples=25)


def examples(n):
    """`n` examples under the default profile, scaled with the active one."""
    return max(1, n * settings().max_examples // 100)


def entry_names(excinfo):
    """The module's traceback entries of an exception, innermost first."""
    names = []
    tb = excinfo.value.__traceback__
    while tb is not None:
        names.append(tb.tb_frame.f_code.co_name)
        tb = tb.tb_next
    return [n for n in reversed(names) if n.startswith(("cQuorinLogic", "init cQuorinLogic"))]


@pytest.fixture
def restore_np():
    """Lets a test rebind or delete cQuorinLogic.np."""
    saved = q.__dict__.get("np", np)
    yield
    q.np = saved


@pytest.fixture
def unraisable(monkeypatch):
    """Collects unraisable reports instead of letting them warn."""
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    return seen


def f64(*values):
    return np.array(values, dtype=np.float64)


def program_env():
    """The environment for another program (the compiler of a test helper,
    Octave, the fuzzylite command): a sanitizer runtime preloaded into the
    interpreter is for the interpreter only (Octave under it takes minutes)."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


def fuzzylite_outputs(path, values):
    """The fuzzylite command's FLD for the file `path` over `values` values
    of each input: its header and its rows (written beside the file)."""
    import subprocess

    out = path.with_suffix(".fld")
    run = subprocess.run(["fuzzylite", "-i", path, "-of", "fld", "-o", out, "-values", str(values), "-decimals", "12"],
                         capture_output=True, text=True, timeout=120, env=program_env())
    assert run.returncode == 0, run.stdout + run.stderr
    with open(out) as f:
        return f.readline().split(), np.loadtxt(f, ndmin=2)


# Octave with its fuzzy-logic toolkit (Debian's octave and
# octave-fuzzy-logic-toolkit): the tests that need it skip without it.
TOOLKIT = sorted(glob.glob("/usr/share/octave/packages/fuzzy-logic-toolkit-*"))
needs_octave = pytest.mark.skipif(not (shutil.which("octave") and TOOLKIT),
                                  reason="needs Octave with its fuzzy-logic-toolkit (Debian's packages)")


def evalfis(path, rows, tmp_path):
    """Octave's evalfis of the FIS file `path` on `rows` (written beside
    it in tmp_path), 101 samples where it samples."""
    import subprocess

    data = tmp_path / "inputs.txt"
    out = tmp_path / "outputs.txt"
    np.savetxt(data, rows, fmt="%.17g")
    script = (f"pkg load fuzzy-logic-toolkit; fis = readfis('{path}'); x = load('{data}'); "
              f"y = evalfis(x, fis, 101); dlmwrite('{out}', y, 'precision', '%.17g');")
    subprocess.run(["octave", "--no-gui", "--quiet", "--norc", "--eval", script], check=True,
                   capture_output=True, timeout=300, env=program_env())
    return np.loadtxt(out, delimiter=",", ndmin=2)


# What a program may pass to a native entry point, for the tests that
# call them with anything.
JUNK = st.one_of(
    st.none(), st.booleans(), st.integers(), st.floats(), st.text(max_size=3), st.sampled_from(["tnorm", "hedge"]),
    st.lists(st.floats(), max_size=4).map(tuple),
    st.lists(st.integers(-3, 3), max_size=4).map(lambda v: np.array(v, dtype=np.int64)),
    st.lists(st.floats(), max_size=4).map(np.array),
)


# The native doors' own SystemError names the check of the Python layer
# that a caller skipped ("quorinlogic._native.anfis_pass: shapes not
# checked").  CPython reports a C function that returned NULL without an
# exception, or a result with one set, as a SystemError too: the very fault
# that calling a door with anything is there to find.
_SKIPPED_CHECK = re.compile(r"[\w.]+: [\w ]+ not checked")


def refuses_or_runs(door, *args):
    """Calls `door(*args)`: it may return or refuse (TypeError, ValueError,
    OverflowError, MemoryError, its own SystemError); anything else fails."""
    try:
        door(*args)
    except (TypeError, ValueError, OverflowError, MemoryError):
        pass
    except SystemError as error:
        if error.__cause__ is not None or not _SKIPPED_CHECK.fullmatch(str(error)):
            raise
