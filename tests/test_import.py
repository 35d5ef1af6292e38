import subprocess
import sys
import textwrap

import numpy as np
import pytest

import cQuorinLogic as q

TYPES = ["Controller", "MembershipFunction", "DecreasingRamp", "IncreasingRamp", "Triangle"]
FUNCTIONS = ["Centroid", "Bisector", "SmallestOfMaxima"]


def run_python(code, *flags):
    return subprocess.run(
        [sys.executable, *flags, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120
    )


def test_module_attributes():
    assert q.np is np
    assert q.__test__ == {}
    assert q.__builtins__ is __import__("builtins")
    assert "Current Version: 2.1.0" in q.__doc__.splitlines()
    public = {name for name in dir(q) if not name.startswith("__")}
    assert public == set(TYPES) | set(FUNCTIONS) | {"np"}


@pytest.mark.parametrize("name", TYPES)
def test_type_names_and_docs(name):
    t = getattr(q, name)
    assert t.__name__ == name
    assert t.__module__ == "cQuorinLogic"
    assert t.__doc__ is None
    assert not hasattr(t, "__dictoffset__") or t.__dictoffset__ == 0
    assert t.__weakrefoffset__ == 0


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_docs(name):
    assert getattr(q, name).__doc__ is None


def test_subclass_relations():
    for name in ["DecreasingRamp", "IncreasingRamp", "Triangle"]:
        assert issubclass(getattr(q, name), q.MembershipFunction)
    assert not issubclass(q.Controller, q.MembershipFunction)
    assert q.Controller.__bases__ == (object,)
    assert q.Controller.AddRule.__doc__ is None


@pytest.mark.parametrize(
    "make",
    [
        lambda: q.Controller(None, q.Centroid),
        lambda: q.Triangle(0, 1, 2),
        lambda: q.DecreasingRamp(0, 1),
        lambda: q.MembershipFunction(abs),
    ],
)
def test_instances_have_no_attributes(make):
    obj = make()
    with pytest.raises(AttributeError):
        obj.anything = 1
    for field in ["Rules", "OutputRange", "Deffuzification", "VectorizedFunction", "LowEndpoint", "__dict__"]:
        assert not hasattr(obj, field)

    class Sub(type(obj)):
        pass

    sub = Sub.__new__(Sub)
    sub.anything = 1
    assert sub.anything == 1


def test_import_gives_no_warning():
    result = run_python("import cQuorinLogic", "-W", "error")
    assert result.returncode == 0, result.stderr


def test_expected_sizes_match_running_numpy():
    # NumPy's import installs filters that hide size-change warnings for
    # dtype, ufunc and ndarray; drop them so that every mismatch shows.
    result = run_python(
        """
        import warnings
        import numpy
        warnings.resetwarnings()
        warnings.simplefilter("error")
        import cQuorinLogic
        print("ok")
        """
    )
    assert result.stdout.strip() == "ok", result.stderr


def test_import_without_numpy_fails_and_leaves_no_module():
    result = run_python(
        """
        import sys
        sys.modules["numpy"] = None
        for attempt in range(2):
            try:
                import cQuorinLogic
            except ImportError as e:
                tb = e.__traceback__
                names = []
                while tb:
                    names.append(tb.tb_frame.f_code.co_name)
                    tb = tb.tb_next
                print("ImportError", "init cQuorinLogic" in names, "cQuorinLogic" in sys.modules)
            else:
                print("imported")
        """
    )
    assert result.stdout.split("\n")[:2] == ["ImportError True False"] * 2, result.stdout + result.stderr


def test_reimport_is_the_same_module():
    import importlib

    assert importlib.import_module("cQuorinLogic") is q
