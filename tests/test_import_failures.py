"""How the import fails or warns: imported types that are not types or have
another size, and an interpreter of another version.  Each case runs in a
fresh interpreter."""

import os
import subprocess
import sys
import textwrap

import pytest

from conftest import c_compiler, program_env, require

# Reports how `import cQuorinLogic` went: the warnings it gave (NumPy's own
# filters, which hide size warnings, are dropped first), or the exception
# with whether the traceback names the import and sys.modules kept a module.
REPORT = """
import sys, warnings
{setup}
warnings.resetwarnings()
warnings.simplefilter({action!r})
with warnings.catch_warnings(record=True) as seen:
    warnings.simplefilter({action!r})
    try:
        import cQuorinLogic
    except BaseException as e:
        tb, names = e.__traceback__, []
        while tb:
            names.append(tb.tb_frame.f_code.co_name)
            tb = tb.tb_next
        print("failed", type(e).__name__, e, "|", "init cQuorinLogic" in names, "cQuorinLogic" in sys.modules)
    else:
        print("imported", [f"{{w.category.__name__}}: {{w.message}}" for w in seen])
"""


def run_import(setup, action="always", env=None):
    code = REPORT.format(setup=textwrap.dedent(setup), action=action)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, env=env)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def replace_type(attribute, size_change):
    """Replaces numpy.<attribute> by a class whose instances are
    `size_change` bytes larger (or smaller) than the real ones."""
    return f"""
    import numpy
    real = numpy.{attribute}.__basicsize__
    slots = (real + {size_change} - object.__basicsize__) // 8
    numpy.{attribute} = type("{attribute}", (), {{"__slots__": tuple(f"s{{i}}" for i in range(slots))}})
    assert numpy.{attribute}.__basicsize__ == real + {size_change}
    """


@pytest.mark.parametrize("attribute", ["flatiter", "ufunc"])
def test_a_larger_type_warns_and_imports(attribute):
    assert run_import(replace_type(attribute, 8)) == (
        f"imported ['RuntimeWarning: numpy.{attribute} size changed, may indicate binary incompatibility']"
    )


def test_the_size_warning_fails_the_import_under_error():
    assert run_import(replace_type("ufunc", 8), action="error") == (
        "failed RuntimeWarning numpy.ufunc size changed, may indicate binary incompatibility | True False"
    )


def test_a_smaller_type_fails_the_import():
    assert run_import(replace_type("flatiter", -8)) == (
        "failed ValueError numpy.flatiter has the wrong size, try recompiling | True False"
    )


def test_an_attribute_that_is_not_a_type_fails_the_import():
    assert run_import("import numpy; numpy.broadcast = 5") == (
        "failed TypeError numpy.broadcast is not a type object | True False"
    )


@pytest.fixture(scope="module")
def other_version(tmp_path_factory):
    """An environment whose interpreter reports version 4.0 to the module:
    a preloaded library in front of libpython answers Py_GetVersion."""
    require("cc")
    compiler = c_compiler()
    folder = tmp_path_factory.mktemp("version_shim")
    source = folder / "shim.c"
    source.write_text('const char *Py_GetVersion(void) { return "4.0.0 (shim)"; }\n')
    library = folder / "libshim.so"
    build = subprocess.run([compiler, "-shared", "-fPIC", "-o", str(library), str(source)],
                           capture_output=True, text=True, env=program_env())
    assert build.returncode == 0, build.stderr
    env = dict(os.environ)
    # After any preloaded sanitizer runtime, which must come first.
    env["LD_PRELOAD"] = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(library)]))
    probe = subprocess.run(
        [sys.executable, "-c", "import ctypes; f = ctypes.pythonapi.Py_GetVersion; "
         "f.restype = ctypes.c_char_p; print(f().decode())"],
        capture_output=True, text=True, env=env,
    )
    if not probe.stdout.startswith("4.0.0"):
        pytest.skip(f"Py_GetVersion cannot be interposed here: {probe.stdout or probe.stderr}".strip())
    return env


def test_another_interpreter_version_warns(other_version):
    built = f"{sys.version_info.major}.{sys.version_info.minor}"[:3]
    message = f"compiletime version {built} of module 'cQuorinLogic' does not match runtime version 4.0"
    assert run_import("", env=other_version) == "imported " + repr([f"RuntimeWarning: {message}"])


def test_the_version_warning_fails_the_import_under_error(other_version):
    out = run_import("", action="error", env=other_version)
    assert out.startswith("failed RuntimeWarning compiletime version")
    # The version check comes before the module exists: no entry, no module.
    assert out.endswith("| False False")
