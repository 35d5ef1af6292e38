import numpy as np
import pytest

import cQuorinLogic as q
from conftest import entry_names, f64

A = f64(0.0, 1.0, 0.0)
X = f64(0.0, 1.0, 2.0)


class Key(str):
    """A string subtype as a keyword key binds by its value."""


def count_error(name, n, given):
    s = "" if n == 1 else "s"
    return f"{name}() takes exactly {n} positional argument{s} ({given} given)"


CTRL = q.Controller(X, q.Centroid)
TRI = q.Triangle(0.0, 1.0, 2.0)
MF = q.MembershipFunction(abs)

# (callable, args, kwargs, exception, message, traceback entry)
BINDING_ERRORS = [
    (q.Triangle, (1.0,), {"HighEndpoint": 3.0}, count_error("__init__", 3, 1), "cQuorinLogic.Triangle.__init__"),
    (q.Triangle, (), {"HighEndpoint": 3.0, "Midpoint": 2.0}, count_error("__init__", 3, 0), "cQuorinLogic.Triangle.__init__"),
    (q.Triangle, (), {"LowEndpoint": 1.0, "HighEndpoint": 3.0}, count_error("__init__", 3, 1), "cQuorinLogic.Triangle.__init__"),
    (q.DecreasingRamp, (1.0, 2.0, 3.0), {}, count_error("__init__", 2, 3), "cQuorinLogic.DecreasingRamp.__init__"),
    (q.IncreasingRamp, (1.0, 2.0, 3.0), {"x": 1}, count_error("__init__", 2, 3), "cQuorinLogic.IncreasingRamp.__init__"),
    (
        q.DecreasingRamp,
        (1.0,),
        {"LowEndpoint": 2.0, "HighEndpoint": 3.0},
        "__init__() got multiple values for keyword argument 'LowEndpoint'",
        "cQuorinLogic.DecreasingRamp.__init__",
    ),
    (
        q.IncreasingRamp,
        (1.0, 2.0),
        {"Width": 3.0},
        "__init__() got an unexpected keyword argument 'Width'",
        "cQuorinLogic.IncreasingRamp.__init__",
    ),
    (q.MembershipFunction, (), {}, count_error("__init__", 1, 0), "cQuorinLogic.MembershipFunction.__init__"),
    (q.Controller, (X,), {}, count_error("__init__", 2, 1), "cQuorinLogic.Controller.__init__"),
    (CTRL, (), {}, count_error("__call__", 1, 0), "cQuorinLogic.Controller.__call__"),
    (CTRL, (1, 2), {}, count_error("__call__", 1, 2), "cQuorinLogic.Controller.__call__"),
    (TRI, (), {"input": A}, count_error("__call__", 1, 0), "cQuorinLogic.Triangle.__call__"),
    (MF, (A,), {"Input": A}, "__call__() got multiple values for keyword argument 'Input'", "cQuorinLogic.MembershipFunction.__call__"),
    (q.Centroid, (A, X, X), {}, count_error("Centroid", 2, 3), "cQuorinLogic.Centroid"),
    (q.Bisector, (A,), {}, count_error("Bisector", 2, 1), "cQuorinLogic.Bisector"),
    (q.SmallestOfMaxima, (), {"OutputArray": X}, count_error("SmallestOfMaxima", 2, 0), "cQuorinLogic.SmallestOfMaxima"),
    (
        q.Centroid,
        (A, X),
        {"Memberships": A},
        "Centroid() got multiple values for keyword argument 'Memberships'",
        "cQuorinLogic.Centroid",
    ),
]


@pytest.mark.parametrize("target, args, kwargs, message, entry", BINDING_ERRORS)
def test_binding_errors(target, args, kwargs, message, entry):
    with pytest.raises(TypeError) as excinfo:
        target(*args, **kwargs)
    assert str(excinfo.value) == message
    assert entry_names(excinfo) == [entry]


def test_first_offending_keyword_in_mapping_order_decides():
    with pytest.raises(TypeError, match="unexpected keyword argument 'b'"):
        q.Triangle(1.0, 2.0, 3.0, b=1, LowEndpoint=2)
    with pytest.raises(TypeError, match="multiple values for keyword argument 'LowEndpoint'"):
        q.Triangle(1.0, 2.0, 3.0, LowEndpoint=2, b=1)


def test_keywords_bind_in_any_order():
    assert q.Centroid(OutputArray=X, Memberships=A) == q.Centroid(A, X) == 1.0
    assert q.Bisector(A, OutputArray=X) == 1.0
    t = q.Triangle(HighEndpoint=4.0, LowEndpoint=0.0, Midpoint=2.0)
    assert t(Input=f64(1.0))[0] == 0.5
    c = q.Controller(Deffuzification=q.Centroid, OutputRange=X)
    assert np.isnan(c(InputVariables=(1.0, 2.0)))


def test_string_subtype_keys_bind_by_value():
    assert q.Centroid(**{Key("Memberships"): A, Key("OutputArray"): X}) == 1.0
    t = q.DecreasingRamp(**{Key("LowEndpoint"): 2.0, Key("HighEndpoint"): 4.0})
    assert t(f64(3.0))[0] == 0.5


# Every callable with all its arguments by position and a non-string key
# spread with ** from Python code: the interpreter hands the mapping over as
# it is, and the module words the refusal.
NON_STRING_KEYS = [
    (q.Controller, (X, q.Centroid), "__init__"),
    (CTRL, ((1.0, 2.0),), "__call__"),
    (q.MembershipFunction, (abs,), "__init__"),
    (MF, (A,), "__call__"),
    (q.DecreasingRamp, (1.0, 2.0), "__init__"),
    (q.DecreasingRamp(1.0, 2.0), (A,), "__call__"),
    (q.IncreasingRamp, (1.0, 2.0), "__init__"),
    (q.IncreasingRamp(1.0, 2.0), (A,), "__call__"),
    (q.Triangle, (0.0, 1.0, 2.0), "__init__"),
    (TRI, (A,), "__call__"),
    (q.Centroid, (A, X), "Centroid"),
    (q.Bisector, (A, X), "Bisector"),
    (q.SmallestOfMaxima, (A, X), "SmallestOfMaxima"),
]


@pytest.mark.parametrize("target, values, name", NON_STRING_KEYS)
def test_non_string_keyword_keys(target, values, name):
    with pytest.raises(TypeError) as excinfo:
        (lambda: target(*values, **{1: 2.0}))()
    assert str(excinfo.value) == f"{name}() keywords must be strings"


@pytest.mark.parametrize("target, values, name", [t for t in NON_STRING_KEYS if len(t[1]) > 1])
def test_a_missing_parameter_is_reported_before_a_non_string_key(target, values, name):
    with pytest.raises(TypeError) as excinfo:
        (lambda: target(*values[:1], **{1: 2}))()
    assert str(excinfo.value) == count_error(name, len(values), 1)


TYPE_ERRORS = [
    (lambda: q.Centroid([1.0], X), "Memberships", "numpy.ndarray", "list"),
    (lambda: q.Centroid(A, None), "OutputArray", "numpy.ndarray", "NoneType"),
    (lambda: q.Bisector(None, X), "Memberships", "numpy.ndarray", "NoneType"),
    (lambda: q.SmallestOfMaxima(A, 3), "OutputArray", "numpy.ndarray", "int"),
    (lambda: q.Controller([0.0, 1.0], q.Centroid), "OutputRange", "numpy.ndarray", "list"),
    (lambda: CTRL.AddRule([1, 2]), "InRule", "tuple", "list"),
    (lambda: TRI(None), "Input", "numpy.ndarray", "NoneType"),
    (lambda: q.IncreasingRamp(0, 1)(0.5), "Input", "numpy.ndarray", "float"),
    (lambda: MF([1.0]), "Input", "numpy.ndarray", "list"),
]


@pytest.mark.parametrize("thunk, arg, expected, got", TYPE_ERRORS)
def test_type_tests_add_no_entry(thunk, arg, expected, got):
    with pytest.raises(TypeError) as excinfo:
        thunk()
    assert str(excinfo.value) == f"Argument '{arg}' has incorrect type (expected {expected}, got {got})"
    assert entry_names(excinfo) == []


def test_add_rule_refuses_tuple_subtypes():
    from collections import namedtuple

    Rule = namedtuple("Rule", "a b")
    with pytest.raises(TypeError, match=r"expected tuple, got Rule"):
        CTRL.AddRule(Rule(None, lambda r: r))


@pytest.mark.parametrize("bad", ["x", None, object()])
def test_double_conversion_errors_add_entry(bad):
    t = q.Triangle(0.0, 1.0, 2.0)
    with pytest.raises(TypeError) as excinfo:
        t.__init__(0.0, bad, 2.0)
    assert entry_names(excinfo) == ["cQuorinLogic.Triangle.__init__"]
    assert t(f64(0.5))[0] == 0.5  # the old parameters stay


class TestNpLookup:
    def test_rebinding_np_changes_later_calls(self, restore_np):
        calls = []

        class Proxy:
            def __getattr__(self, name):
                calls.append(name)
                return getattr(np, name)

        q.np = Proxy()
        q.Triangle(0, 1, 2)(f64(0.5))
        assert calls == ["zeros", "double"]

    def test_deleted_np_is_a_name_error(self, restore_np):
        del q.np
        with pytest.raises(NameError, match=r"^name 'np' is not defined$") as excinfo:
            q.Triangle(0, 1, 2)(f64(0.5))
        assert entry_names(excinfo) == ["cQuorinLogic.Triangle.__call__"]

    def test_builtins_np_is_the_fallback(self, restore_np, monkeypatch):
        import builtins

        del q.np
        monkeypatch.setattr(builtins, "np", np, raising=False)
        assert q.Triangle(0, 1, 2)(f64(0.5))[0] == 0.5
