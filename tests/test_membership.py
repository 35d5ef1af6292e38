import gc
import math
import sys
import weakref

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import cQuorinLogic as q
import model
from conftest import entry_names, examples, f64

INF, NAN = math.inf, math.nan


class TestMembershipFunction:
    def test_vectorises_a_scalar_callable(self):
        mf = q.MembershipFunction(lambda v: v * 2.0 + 1.0)
        out = mf(f64(0.0, 1.5, -2.0))
        assert type(out) is np.ndarray
        assert out.tolist() == [1.0, 4.0, -3.0]

    def test_two_dimensional_input_keeps_its_shape(self):
        out = q.MembershipFunction(abs)(-np.arange(6.0).reshape(2, 3))
        assert out.shape == (2, 3)

    @pytest.mark.parametrize("bad", [0.5, 1, [1.0]])
    def test_non_arrays_are_refused_before_calling(self, bad):
        calls = []
        mf = q.MembershipFunction(calls.append)
        with pytest.raises(TypeError, match="Argument 'Input' has incorrect type"):
            mf(bad)
        assert calls == []

    def test_none_goes_to_the_vectorised_wrapper(self):
        got = q.MembershipFunction(lambda v: v is None)(None)
        assert got == np.array(np.vectorize(lambda v: v is None)(None))

    def test_uninitialised_instance_is_not_callable(self):
        mf = q.MembershipFunction.__new__(q.MembershipFunction)
        with pytest.raises(TypeError, match="'NoneType' object is not callable") as excinfo:
            mf(f64(1.0))
        assert entry_names(excinfo) == ["cQuorinLogic.MembershipFunction.__call__"]

    def test_failed_reinit_keeps_the_previous_function(self, restore_np):
        mf = q.MembershipFunction(lambda v: v + 1)

        class NoVectorize:
            def __getattr__(self, name):
                if name == "vectorize":
                    raise RuntimeError("no vectorize")
                return getattr(np, name)

        q.np = NoVectorize()
        with pytest.raises(RuntimeError) as excinfo:
            mf.__init__(lambda v: v - 1)
        assert entry_names(excinfo) == ["cQuorinLogic.MembershipFunction.__init__"]
        q.np = np
        assert mf(f64(1.0)).tolist() == [2.0]

    def test_callable_exception_propagates(self):
        def boom(v):
            raise KeyError("boom")

        with pytest.raises(KeyError) as excinfo:
            q.MembershipFunction(boom)(f64(1.0))
        assert entry_names(excinfo) == ["cQuorinLogic.MembershipFunction.__call__"]

    def test_reinit_during_call_is_safe(self):
        mf = q.MembershipFunction(abs)

        def f(v):
            mf.__init__(lambda w: -w)  # drops the wrapper that is running
            gc.collect()
            return v

        mf.__init__(f)
        assert mf(f64(1.0, 2.0)).tolist() == [1.0, 2.0]
        assert mf(f64(3.0)).tolist() == [-3.0]

    def test_reference_cycle_is_collected(self):
        class Holder:
            pass

        h = Holder()
        mf = q.MembershipFunction(lambda v, h=h: v)
        h.mf = mf
        ref = weakref.ref(h)
        del h, mf
        gc.collect()
        assert ref() is None

    def test_abstract_subclass_cannot_be_created(self):
        import abc

        class Abstract(q.MembershipFunction, metaclass=abc.ABCMeta):
            @abc.abstractmethod
            def shape(self):
                ...

        with pytest.raises(TypeError, match="abstract"):
            Abstract(abs)

    def test_finaliser_of_subclass_runs_once(self):
        seen = []

        class WithDel(q.Triangle):
            def __del__(self):
                seen.append(1)

        WithDel(0, 1, 2)
        gc.collect()
        assert seen == [1]


RAMP_CASES = [
    # type, L, H, inputs, expected
    (q.DecreasingRamp, 2.0, 4.0, [1.0, 2.0, 3.0, 4.0, 5.0], [1.0, 1.0, 0.5, 0.0, 0.0]),
    (q.IncreasingRamp, 2.0, 4.0, [1.0, 2.0, 3.0, 4.0, 5.0], [0.0, 0.0, 0.5, 1.0, 1.0]),
    (q.DecreasingRamp, 0.0, 49.0, [0.0], [0.9999999999999999]),
    (q.IncreasingRamp, 0.0, 49.0, [0.0, 49.0], [0.0, 1.0]),
    (q.DecreasingRamp, 3.0, 3.0, [2.9, 3.0, 3.1], [1.0, 0.0, 0.0]),
    (q.IncreasingRamp, 3.0, 3.0, [2.9, 3.0, 3.1], [0.0, 1.0, 1.0]),
    (q.DecreasingRamp, 3.0, 1.0, [0.0, 2.0, 3.0, 9.0], [1.0, 1.0, 0.0, 0.0]),
    (q.IncreasingRamp, 3.0, 1.0, [0.0, 2.0, 3.0, 9.0], [0.0, 0.0, 1.0, 1.0]),
    (q.DecreasingRamp, 0.0, 1.0, [NAN, -INF, INF], [0.0, 1.0, 0.0]),
    (q.IncreasingRamp, 0.0, 1.0, [NAN, -INF, INF], [1.0, 0.0, 1.0]),
    (q.DecreasingRamp, 0.0, 1.0, [], []),
]

TRIANGLE_CASES = [
    ((0.0, 2.0, 4.0), [-1.0, 0.0, 1.0, 2.0, 3.0, 4.0, 5.0], [0.0, 0.0, 0.5, 1.0, 0.5, 0.0, 0.0]),
    ((0.0, 49.0, 98.0), [49.0], [0.9999999999999999]),
    ((1.0, 1.0, 3.0), [0.5, 1.0, 2.0], [0.0, 1.0, 0.5]),
    ((1.0, 3.0, 3.0), [2.0, 3.0], [0.5, 0.0]),
    ((2.0, 2.0, 2.0), [1.0, 2.0, 3.0], [0.0, 0.0, 0.0]),
    ((0.0, 1.0, 2.0), [NAN, -INF, INF], [0.0, 0.0, 0.0]),
    ((0.0, 1.0, 2.0), [], []),
]


@pytest.mark.parametrize("kind, L, H, xs, expected", RAMP_CASES)
def test_ramp_tables(kind, L, H, xs, expected):
    out = kind(L, H)(f64(*xs))
    assert out.dtype == np.float64 and out.flags.c_contiguous and out.flags.writeable
    assert out.tolist() == expected


@pytest.mark.parametrize("points, xs, expected", TRIANGLE_CASES)
def test_triangle_table(points, xs, expected):
    assert q.Triangle(*points)(f64(*xs)).tolist() == expected


@pytest.mark.parametrize("kind", [q.DecreasingRamp, q.IncreasingRamp, q.Triangle])
def test_uninitialised_instances_are_steps_at_zero(kind):
    obj = kind.__new__(kind)
    got = obj(f64(-1.0, 0.0, 1.0)).tolist()
    assert got == {q.DecreasingRamp: [1.0, 0.0, 0.0], q.IncreasingRamp: [0.0, 1.0, 1.0], q.Triangle: [0.0, 0.0, 0.0]}[kind]


def test_integer_and_numpy_endpoints_are_converted():
    assert q.Triangle(0, np.float32(2), np.int64(4))(f64(1.0)).tolist() == [0.5]


def test_failed_init_keeps_the_endpoints():
    r = q.IncreasingRamp(0.0, 2.0)
    with pytest.raises(TypeError):
        r.__init__(5.0, "x")
    assert r(f64(1.0)).tolist() == [0.5]


def test_zeros_that_is_not_an_array(restore_np):
    class BadZeros:
        def __getattr__(self, name):
            if name == "zeros":
                return lambda n, dtype=None: [0.0] * n
            return getattr(np, name)

    q.np = BadZeros()
    with pytest.raises(TypeError, match=r"^Cannot convert list to numpy.ndarray$") as excinfo:
        q.Triangle(0, 1, 2)(f64(0.5))
    assert entry_names(excinfo) == ["cQuorinLogic.Triangle.__call__"]


@pytest.mark.parametrize(
    "zeros, error",
    [
        (lambda n, dtype=None: np.zeros(max(n - 1, 0)), ValueError),
        (lambda n, dtype=None: None, TypeError),
        (lambda n, dtype=None: np.zeros(n, np.float32), ValueError),
        (lambda n, dtype=None: np.zeros((n, 1)), ValueError),
        (lambda n, dtype=None: np.zeros(2 * n)[::2][: n // 2], ValueError),
    ],
)
def test_result_arrays_must_fit_before_any_write(restore_np, zeros, error):
    class Proxy:
        def __getattr__(self, name):
            return zeros if name == "zeros" else getattr(np, name)

    q.np = Proxy()
    with pytest.raises(error):
        q.IncreasingRamp(0, 1)(f64(0.2, 0.4, 0.6, 0.8))


def test_read_only_result_is_refused(restore_np):
    def zeros(n, dtype=None):
        a = np.zeros(n)
        a.flags.writeable = False
        return a

    class Proxy:
        def __getattr__(self, name):
            return zeros if name == "zeros" else getattr(np, name)

    q.np = Proxy()
    with pytest.raises((ValueError, BufferError), match="read-only|not writable"):
        q.Triangle(0, 1, 2)(f64(0.5))


FINITE = st.floats(allow_nan=False, allow_infinity=False, width=64)
ANY = st.floats(width=64)


@settings(max_examples=examples(300), deadline=None)
@given(L=FINITE, H=FINITE, xs=st.lists(ANY, max_size=8), step=st.sampled_from([1, 3, -1]))
def test_ramps_match_the_model(L, H, xs, step):
    x = np.repeat(f64(*xs), abs(step))[::step] if xs else f64()
    for kind, fn in [(q.DecreasingRamp, model.decreasing_ramp), (q.IncreasingRamp, model.increasing_ramp)]:
        got = kind(L, H)(x).tolist()
        want = [fn(L, H, v) for v in x.tolist()]
        assert all(model.same_bits(a, b) for a, b in zip(got, want)), (got, want)


@settings(max_examples=examples(300), deadline=None)
@given(points=st.lists(FINITE, min_size=3, max_size=3), xs=st.lists(ANY, max_size=8))
def test_triangle_matches_the_model(points, xs):
    got = q.Triangle(*points)(f64(*xs)).tolist()
    want = [model.triangle(*points, v) for v in xs]
    assert all(model.same_bits(a, b) for a, b in zip(got, want)), (got, want)


def test_long_contiguous_and_strided_inputs_agree():
    x = np.linspace(-1.0, 5.0, 10_001)
    for mf in [q.Triangle(0.0, 1.5, 4.0), q.DecreasingRamp(1.0, 3.0), q.IncreasingRamp(1.0, 3.0)]:
        contiguous = mf(x)
        assert np.array_equal(mf(x[::-1]), contiguous[::-1])
        assert np.array_equal(mf(x[::3]), contiguous[::3])


def test_call_leaves_reference_counts_alone():
    x = f64(0.5, 1.5)
    t = q.Triangle(0, 1, 2)
    before = sys.getrefcount(x), sys.getrefcount(t)
    for _ in range(100):
        t(x)
    assert (sys.getrefcount(x), sys.getrefcount(t)) == before


@pytest.mark.parametrize(
    "change, outcome",
    [
        (lambda x: x.resize(2, refcheck=False), "refused"),
        # The allocator may grow the memory where it is, or move it.
        (lambda x: x.resize(1000, refcheck=False), "either"),
        (lambda x: x.resize((2, 2), refcheck=False), "read"),
    ],
    ids=["shrunk", "grown", "reshaped"],
)
def test_input_changed_while_the_result_is_made(restore_np, change, outcome):
    """np.zeros can run arbitrary code.  The input's view was taken before
    and is held: the loop reads it as it was, and never memory that a
    resize without the reference check has freed or cut off."""
    x = f64(0.5, 1.5, 2.5, 3.5)
    t = q.Triangle(0.0, 2.0, 4.0)
    expected = t(x.copy()).tolist()

    class Proxy:
        def __getattr__(self, name):
            if name == "zeros":
                def zeros(n, dtype=None):
                    change(x)
                    return np.zeros(n)
                return zeros
            return getattr(np, name)

    q.np = Proxy()
    try:
        out = t(x)
    except ValueError as e:
        # The memory moved or shrank under the view.
        assert "resized" in str(e)
        assert outcome in ("refused", "either")
        return
    assert outcome in ("read", "either")
    assert out.tolist() == expected
