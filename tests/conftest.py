import dataclasses
import glob
import importlib.util
import os
import re
import shutil
import sys
import types
from pathlib import Path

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


def redefined(system, variable=None, **changes):
    """Makes ``changes`` to a system's definition, or to that of one of its
    variables (``terms`` as a dict), past every check of the public doors:
    a state that none of them makes, for what the readers of a definition
    do with it.  Returns the system."""
    d = system._definition
    if variable is None:
        d = dataclasses.replace(d, **changes)
    else:
        part = "inputs" if variable in d.inputs else "outputs"
        if "terms" in changes:
            changes["terms"] = types.MappingProxyType(dict(changes["terms"]))
        variables = dict(getattr(d, part))
        variables[variable] = dataclasses.replace(variables[variable], **changes)
        d = dataclasses.replace(d, **{part: types.MappingProxyType(variables)})
    system._replace(d)
    return system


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


def held_to_the_range(system, output, row):
    """Whether a Tsukamoto rule's value for ``output`` in ``row`` (inputs by
    name) lies at an end of the output's range, where quorinlogic holds a
    value that fuzzylite lets run past the end."""
    from quorinlogic.system import TSUKAMOTO

    v = system.variable(output)
    _, rules = system.locations(**row)
    return any(o == output and value is not None and v.terms[term].kind in TSUKAMOTO and value in (v.low, v.high)
               for _, _, consequents in rules for o, term, _, value in consequents)


def fuzzylite_reading(path, tmp_path):
    """The FLL of the file `path` as the fuzzylite command reads it
    (written in tmp_path)."""
    import subprocess

    out = tmp_path / (path.stem + ".read.fll")
    run = subprocess.run(["fuzzylite", "-i", path, "-of", "fll", "-o", out], capture_output=True, text=True,
                         timeout=120, env=program_env())
    assert run.returncode == 0, run.stdout + run.stderr
    return out


# pyfuzzylite 8 (PyPI; it declares numpy<2, so it is installed with
# pip install --no-deps).
def _pyfuzzylite_version():
    from importlib import metadata

    try:
        return metadata.version("pyfuzzylite")
    except metadata.PackageNotFoundError:
        return None


needs_pyfuzzylite = pytest.mark.needs("pyfuzzylite")


def pyfuzzylite_outputs(path, columns):
    """pyfuzzylite's outputs of the FLL file `path` on `columns` ({input:
    values}), every row at once."""
    import fuzzylite

    engine = fuzzylite.FllImporter().from_file(path)
    for name, values in columns.items():
        engine.input_variable(name).value = np.asarray(values, dtype=np.float64)
    # Its Tsukamoto inverses divide by zero at the ends of their ranges.
    with np.errstate(divide="ignore", invalid="ignore"):
        engine.process()
    return {v.name: np.array(v.value, dtype=np.float64) for v in engine.output_variables}


def mutated(data, text, pieces):
    """``text`` with 1 to 8 of hypothesis's ``data``'s pieces put in place
    of characters, characters deleted or pieces inserted anywhere."""
    text = list(text)
    for _ in range(data.draw(st.integers(1, 8))):
        at = data.draw(st.integers(0, len(text) - 1))
        what = data.draw(st.sampled_from(["replace", "delete", "insert"]))
        piece = data.draw(st.sampled_from(pieces))
        if what == "replace":
            text[at] = piece
        elif what == "delete":
            del text[at]
        else:
            text.insert(at, piece)
    return "".join(text)


# -- what a test needs from outside the package ------------------------------
# A test that needs a program, files or an optional package says so, with
# the mark @pytest.mark.needs("octave", ...) or, in a fixture or at a
# module's top, require(...).  Without it the test skips; under CI (CI=true,
# which .ci/run sets) it fails instead, so that a stage that lacks a tool
# cannot pass by skipping the work.  A stage that goes without a tool on
# purpose names it in QL_WITHOUT (e.g. QL_WITHOUT="dask simpful").

TOOLKIT = sorted(glob.glob("/usr/share/octave/packages/fuzzy-logic-toolkit-*"))
FUZZYLITE_EXAMPLES = Path("/usr/share/doc/fuzzylite/examples")
# FML's schema, JFML and its examples, beside the checkout (../shared/fml).
FML_SHARED = Path(__file__).resolve().parents[2] / "shared" / "fml"


def browser():
    return shutil.which("chromium") or shutil.which("chromium-browser")


# name: (whether it is here, what it is)
TOOLS = {
    "octave": (lambda: bool(shutil.which("octave") and TOOLKIT),
               "Octave with its fuzzy-logic-toolkit (Debian's octave and octave-fuzzy-logic-toolkit)"),
    "fuzzylite": (lambda: bool(shutil.which("fuzzylite")), "the fuzzylite command (Debian's fuzzylite)"),
    "fuzzylite-examples": (FUZZYLITE_EXAMPLES.is_dir, "Debian's fuzzylite package's examples"),
    "chromium": (lambda: bool(browser()), "Chromium (Debian's chromium)"),
    "cc": (lambda: bool(c_compiler()), "a C compiler"),
    "c++": (lambda: bool(cxx_compiler()), "a C++ compiler"),
    "clang": (lambda: bool(shutil.which("clang")), "clang (Debian's clang)"),
    "arm-none-eabi-gcc": (lambda: bool(shutil.which("arm-none-eabi-gcc") and shutil.which("arm-none-eabi-size")),
                          "the Arm embedded toolchain (Debian's gcc-arm-none-eabi)"),
    "meson": (lambda: bool(shutil.which("meson") and shutil.which("ninja")), "meson and ninja"),
    "xmllint": (lambda: bool(shutil.which("xmllint")), "xmllint (Debian's libxml2-utils)"),
    "java": (lambda: bool(shutil.which("java")), "Java (Debian's default-jre-headless)"),
    "fml-shared": (lambda: (FML_SHARED / "FML.xsd").is_file() and (FML_SHARED / "JFML-v1.3.jar").is_file(),
                   "FML's schema, JFML and its examples in ../shared/fml beside the checkout"),
    "pyfuzzylite": (lambda: (_pyfuzzylite_version() or "").startswith("8."),
                    "pyfuzzylite 8 (pip install --no-deps pyfuzzylite==8.0.6)"),
}
# Python packages by their import name: what to install.
PACKAGES = {"dask": 'dask (pip install ".[dask]")', "skfuzzy": "scikit-fuzzy", "sklearn": "scikit-learn"}


def c_compiler():
    return shutil.which(os.environ.get("CC", "gcc")) or shutil.which("cc")


def cxx_compiler():
    return shutil.which(os.environ.get("CXX", "g++")) or shutil.which("c++")


def _present(tool):
    if tool in TOOLS:
        return TOOLS[tool][0]()
    return importlib.util.find_spec(tool) is not None


def _describe(tool):
    return TOOLS[tool][1] if tool in TOOLS else f"the Python package {PACKAGES.get(tool, tool)}"


def _under_ci():
    return os.environ.get("CI", "").lower() not in ("", "0", "false", "no")


def require(*tools):
    """Skips the calling test (or module) for any of `tools` that is not
    here; under CI fails it, unless QL_WITHOUT names the tool."""
    gone = [t for t in tools if not _present(t)]
    if not gone:
        return
    without = set(os.environ.get("QL_WITHOUT", "").replace(",", " ").split())
    expected = [t for t in gone if t not in without]
    if _under_ci() and expected:
        pytest.fail(f"CI={os.environ['CI']}: not found, though this run is meant to have it: "
                    f"{'; '.join(f'{t}, {_describe(t)}' for t in expected)} (install it, or name it in QL_WITHOUT "
                    f"where a run goes without it on purpose)", pytrace=False)
    on_purpose = " (this run goes without it: QL_WITHOUT)" if _under_ci() else ""
    pytest.skip(f"needs {', '.join(map(_describe, gone))}{on_purpose}", allow_module_level=True)


def pytest_configure(config):
    config.addinivalue_line("markers", "needs(*tools): the programs, files or packages a test needs (see require)")


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_setup(item):
    # Before the skip marks: a parameter list read from a missing tool is
    # empty, and pytest would skip it as such.
    for mark in item.iter_markers("needs"):
        require(*mark.args)


needs_octave = pytest.mark.needs("octave")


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
# that a caller skipped ("quorinlogic._native.LearningPlan: shapes not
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
