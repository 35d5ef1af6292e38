"""The fast paths are as if every NumPy call were made: they are checked
against the path that makes every call, forced by rebinding the module's
`np` to a stand-in that forwards to NumPy."""

import gc
import struct
import sys
import types
import warnings

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import cQuorinLogic as q
from conftest import entry_names, examples


def stand_in():
    module = types.ModuleType("numpy_stand_in")
    module.__getattr__ = lambda name: getattr(np, name)
    return module


def outcome(fn):
    """The result bit for bit, or the exception with its module entries."""
    try:
        value = fn()
    except Exception as e:  # noqa: BLE001 - every outcome is compared
        tb = []
        t = e.__traceback__
        while t is not None:
            tb.append(t.tb_frame.f_code.co_name)
            t = t.tb_next
        names = [n for n in reversed(tb) if n.startswith("cQuorinLogic")]
        return ("raised", type(e), str(e), names)
    if isinstance(value, float):
        return ("float", struct.pack("<d", value))
    if isinstance(value, np.ndarray):
        return ("array", value.dtype.str, value.shape, value.flags.c_contiguous, value.flags.owndata,
                value.flags.writeable, value.tobytes())
    return ("other", repr(value))


def both_paths(fn):
    fast = outcome(fn)
    q.np = stand_in()
    try:
        slow = outcome(fn)
    finally:
        q.np = np
    return fast, slow


SPECIAL = [0.0, -0.0, 0.5, 1.0, 2.5, -1.0, 7.0, np.nan, np.inf, -np.inf, 13.0, 25.0]
points = st.one_of(st.sampled_from(SPECIAL), st.floats(-30, 30, allow_nan=False))
sets = st.one_of(
    st.builds(q.Triangle, points, points, points),
    st.builds(q.DecreasingRamp, points, points),
    st.builds(q.IncreasingRamp, points, points),
)
# An antecedent whose degrees come only from calling it: wherever it stands
# (after rules that fired, past the inputs zip pairs with), the call makes
# every call.
python_sets = st.builds(lambda: q.MembershipFunction(lambda v: 0.5))
values = st.one_of(
    st.sampled_from(SPECIAL),
    st.floats(-30, 30),
    st.integers(-40, 40),
    st.builds(np.float64, st.floats(-30, 30)),
    st.just(2**1100),
)


@st.composite
def output_ranges(draw):
    n = draw(st.sampled_from([0, 1, 2, 3, 101, 1001]))
    layout = draw(st.sampled_from(["plain", "strided", "reversed"]))
    base = np.linspace(-5.0, 30.0, n)
    if layout == "strided":
        base = np.linspace(-5.0, 30.0, 2 * n)[::2]
    elif layout == "reversed":
        base = base[::-1]
    return base


@st.composite
def controllers(draw):
    output = draw(output_ranges())
    defuzz = draw(st.sampled_from([q.Centroid, q.Bisector, q.SmallestOfMaxima]))
    c = q.Controller(output, defuzz)
    bare = draw(st.booleans())
    n = len(output)
    for _ in range(draw(st.integers(0, 6))):
        if bare:
            antecedents = draw(st.one_of(sets, sets, sets, python_sets))
        else:
            antecedents = tuple(draw(st.lists(st.one_of(st.none(), sets, sets, python_sets), max_size=3)))
        kind = draw(st.sampled_from(["set", "values", "values", "short"]))
        if kind == "set":
            out_set = draw(sets)
        else:
            size = n if kind == "values" else max(n - 1, 0)
            data = draw(st.lists(st.one_of(st.sampled_from(SPECIAL), st.floats(-2, 3)), min_size=size, max_size=size))
            array = np.array(data, dtype=np.float64)
            out_set = lambda r, array=array: array  # noqa: E731
        c.AddRule((antecedents, out_set))
    if bare:
        inputs = draw(values)
    else:
        items = draw(st.lists(values, max_size=4))
        container = draw(st.sampled_from(["tuple", "list", "array"]))
        if container == "array":
            try:
                inputs = np.array(items, dtype=np.float64)
            except OverflowError:
                inputs = tuple(items)
        else:
            inputs = tuple(items) if container == "tuple" else list(items)
    return c, inputs


@settings(max_examples=examples(400), deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(controllers())
def test_controller_fast_path_matches_every_call(case):
    c, inputs = case
    fast, slow = both_paths(lambda: c(inputs))
    assert fast == slow


@settings(max_examples=examples(200), deadline=None)
@given(sets, st.lists(st.sampled_from(SPECIAL) | st.floats(), max_size=40), st.sampled_from([1, 2, -1]))
def test_membership_fast_path_matches_every_call(mf, data, step):
    x = np.array(data, dtype=np.float64)[::step]
    fast, slow = both_paths(lambda: mf(x))
    assert fast == slow


@settings(max_examples=examples(200), deadline=None)
@given(st.lists(st.sampled_from(SPECIAL) | st.floats(), max_size=40),
       st.sampled_from([q.Centroid, q.Bisector, q.SmallestOfMaxima]))
def test_defuzzifier_fast_path_matches_every_call(data, defuzz):
    m = np.array(data, dtype=np.float64)
    x = np.linspace(0.0, 1.0, len(data))
    fast, slow = both_paths(lambda: defuzz(m, x))
    assert fast == slow


def tipping(defuzz=q.Centroid, samples=101):
    poor, average, good = q.DecreasingRamp(0, 5), q.Triangle(0, 5, 10), q.IncreasingRamp(5, 10)
    c = q.Controller(np.linspace(0.0, 25.0, samples), defuzz)
    c.AddRule(((poor, poor), q.DecreasingRamp(0, 13)))
    c.AddRule(((average, average), q.Triangle(0, 13, 25)))
    c.AddRule(((good, good), q.IncreasingRamp(13, 25)))
    return c


@pytest.mark.parametrize("name", ["zeros", "array", "argmax"])
def test_a_function_replaced_on_numpy_itself_is_called(restore_np, monkeypatch, name):
    """Replacing a function on the numpy module makes the module call the
    replacement exactly as often as through the stand-in."""
    original = getattr(np, name)
    calls = []

    def counting(*args, **kwargs):
        calls.append(name)
        return original(*args, **kwargs)

    work = [
        lambda: tipping(q.SmallestOfMaxima)((6.5, 4.0)),
        lambda: tipping()((1.0, 9.0)),
        lambda: q.Triangle(0, 1, 2)(np.linspace(0, 2, 5)).tolist(),
        lambda: q.SmallestOfMaxima(np.array([0.1, 0.9]), np.array([1.0, 2.0])),
    ]
    expected = [w() for w in work]
    q.np = stand_in()
    monkeypatch.setattr(np, name, counting)
    through_stand_in = [w() for w in work]
    via_stand_in = len(calls)
    calls.clear()
    q.np = np
    replaced = [w() for w in work]
    assert len(calls) == via_stand_in > 0
    monkeypatch.setattr(np, name, original)
    assert [w() for w in work] == expected == replaced == through_stand_in


def test_rebinding_between_calls_is_seen_at_the_next_call(restore_np):
    c = tipping()
    first = c((6.5, 4.0))
    seen = []
    proxy = stand_in()
    proxy.zeros = lambda *a, **k: seen.append("zeros") or np.zeros(*a, **k)
    q.np = proxy
    assert c((6.5, 4.0)) == first
    assert seen
    del q.np
    with pytest.raises(NameError, match="name 'np' is not defined") as excinfo:
        c((6.5, 4.0))
    assert entry_names(excinfo)[-1] == "cQuorinLogic.Controller.__call__"


@pytest.mark.parametrize("n", [0, 1, 7, 4099, 200_001])
def test_unfilled_results_hold_every_element(n):
    mf = q.Triangle(-1.0, 0.0, 1.0)
    for _ in range(3):
        # Leave freed memory full of non-zero bytes for the next result.
        junk = np.full(max(n, 1), 1234.5)
        del junk
        gc.collect()
        x = np.linspace(-2.0, 2.0, n)
        out = mf(x)
        assert out.dtype == np.float64 and out.shape == (n,)
        assert out.flags.c_contiguous and out.flags.owndata and out.flags.writeable and out.flags.aligned
        expected = np.where(x < 0, np.clip(x + 1, 0, None), np.clip(1 - x, 0, None))
        assert np.array_equal(out, expected)


def test_no_warning_from_any_path():
    """Recorded with "always": an "error" filter can hide what users see."""
    c = tipping()
    bare = q.Controller(np.linspace(0, 1, 11), q.Centroid)
    bare.AddRule((q.MembershipFunction(lambda v: 0.5), q.Triangle(0, 0.5, 1)))
    generic = q.Controller(np.linspace(0, 25, 101), q.Bisector)
    mf = q.MembershipFunction(lambda v: min(1.0, abs(v) / 10))
    generic.AddRule(((mf, mf), q.Triangle(0, 13, 25)))
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        c((6.5, 4.0))
        c([np.float64(3.0), 4])
        bare(0.25)
        generic((3.0, 4.0))
    assert [str(w.message) for w in seen] == []


@pytest.mark.skipif(sys.version_info < (3, 12), reason="Python-level __buffer__ needs 3.12")
def test_buffer_hook_that_resizes_a_viewed_array():
    """A subclass's __buffer__ runs interpreter code while the inputs are
    viewed; it may resize an array viewed before it, which must not leave a
    view into freed memory."""
    victim = np.linspace(0.0, 1.0, 1000).copy()

    class Sneaky(np.ndarray):
        def __buffer__(self, flags):
            victim.resize(1, refcheck=False)
            return memoryview(np.asarray(self).view(np.ndarray))

    rule = np.linspace(0.0, 1.0, 1000).view(Sneaky)
    # Centroid views Memberships (an exact array, unpinned) before the subclass.
    result = q.Centroid(victim, rule)
    assert isinstance(result, float)
    victim2 = np.linspace(0.0, 1.0, 1000).copy()
    rule2 = np.linspace(0.0, 1.0, 1000).view(Sneaky)
    Sneaky.__buffer__ = lambda self, flags: (victim2.resize(1, refcheck=False),
                                             memoryview(np.asarray(self).view(np.ndarray)))[1]
    with pytest.raises(ValueError, match="needs OutputArray"):
        q.Centroid(rule2, victim2)


@pytest.mark.parametrize("where", ["evaluated", "past the inputs"])
def test_a_python_antecedent_after_rules_that_fired_is_called(where):
    """The single call reads and evaluates its rules in one pass; a rule
    that needs calls, found after others have fired, sends the whole call
    down the path that makes them."""
    calls = []
    mf = q.MembershipFunction(lambda v: calls.append(v) or 0.5)
    c = q.Controller(np.linspace(0.0, 25.0, 101), q.Centroid)
    c.AddRule(((q.Triangle(0, 5, 10), q.Triangle(0, 5, 10)), lambda r: np.linspace(0.0, 1.0, 101)))
    c.AddRule(((q.IncreasingRamp(2, 8), q.IncreasingRamp(2, 8)), lambda r: np.linspace(1.0, 0.0, 101)))
    c.AddRule(((mf, mf) if where == "evaluated" else (None, None, mf), lambda r: np.full(101, 0.25)))
    fast, slow = both_paths(lambda: c((4.0, 6.0)))
    assert fast == slow
    assert calls if where == "evaluated" else not calls


def test_a_look_alike_of_numpy_argmax_is_called(restore_np, monkeypatch):
    """A dispatcher of NumPy's own type around a function named argmax in a
    file named fromnumeric.py is still not NumPy's argmax: it is called."""
    from numpy._core._multiarray_umath import _ArrayFunctionDispatcher

    calls = []
    namespace = {"calls": calls}
    exec(compile("def argmax(a, axis=None, out=None, *, keepdims=False):\n    calls.append(1)\n    return 1\n",
                 "/numpy/_core/fromnumeric.py", "exec"), namespace)
    look_alike = _ArrayFunctionDispatcher(lambda a, axis=None, out=None, *, keepdims=None: (a,),
                                          namespace["argmax"])
    m, x = np.array([0.9, 0.1]), np.array([0.0, 5.0])
    c = tipping(q.SmallestOfMaxima)
    assert q.SmallestOfMaxima(m, x) == 0.0
    assert c((6.5, 4.0)) != 0.25
    monkeypatch.setattr(np, "argmax", look_alike)
    assert q.SmallestOfMaxima(m, x) == 5.0
    assert c((6.5, 4.0)) == 0.25
    assert calls == [1, 1]
