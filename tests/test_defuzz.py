import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import cQuorinLogic as q
import model
from conftest import entry_names, examples, f64

INF, NAN = math.inf, math.nan

CENTROID_CASES = [
    ([0, 1, 0], [0, 1, 2], 1.0),
    ([0, 0, 0], [0, 1, 2], NAN),
    ([0, 1, 0], [1, 1, 2], NAN),
    ([1], [5, 6], NAN),
    ([], [], NAN),
    ([1], [], NAN),
    ([1, -1], [0, 1], -INF),
    ([1, 1, 1], [0, 1, 3], 1.25),
    ([0, 1, 0], [2, 1, 0], 1.0),
    ([0, 1, 0], [0, 1, 2, 99], 1.0),
]

BISECTOR_CASES = [
    ([0, 1, 0], [0, 1, 2], 1.0),
    ([1, 1, 1, 1], [0, 1, 2, 3], 2.0),
    ([1, 1, 1, 1, 1], [0, 1, 2, 3, 4], 2.0),
    ([1, 0, 0, 0, 0], [0, 1, 2, 3, 4], 1.0),
    ([0, 0, 0], [7, 8, 9], 7.0),
    ([0, NAN, 1], [7, 8, 9], 7.0),
    ([0, 1, 0], [2, 1, 0], 2.0),
    ([1], [5], 5.0),
    ([], [5], 5.0),
]

SOM_CASES = [
    ([0.2, 0.9, 0.9, 0.1], [10, 20, 30, 40], 20.0),
    ([0, 1, 0], [2, 1, 0], 1.0),
    ([1, 0, 1], [2, 1, 0], 2.0),
    ([0.5, 0.5, 0.5], [3, 4, 5], 3.0),
    ([0.1, NAN, 0.9], [3, 4, 5], 4.0),
]


@pytest.mark.parametrize("m, x, expected", CENTROID_CASES)
def test_centroid(m, x, expected):
    got = q.Centroid(f64(*m), f64(*x))
    assert type(got) is float
    assert model.same_bits(got, expected)


@pytest.mark.parametrize("m, x, expected", BISECTOR_CASES)
def test_bisector(m, x, expected):
    assert model.same_bits(q.Bisector(f64(*m), f64(*x)), expected)


@pytest.mark.parametrize("m, x, expected", SOM_CASES)
def test_smallest_of_maxima(m, x, expected):
    assert model.same_bits(q.SmallestOfMaxima(f64(*m), f64(*x)), expected)


@pytest.mark.parametrize("fn", [q.Centroid, q.Bisector, q.SmallestOfMaxima])
def test_keyword_calls(fn):
    m, x = f64(0.1, 0.7, 0.2, 0.7), f64(1, 2, 3, 4)
    assert model.same_bits(fn(OutputArray=x, Memberships=m), fn(m, x))


@pytest.mark.parametrize(
    "fn, m, x",
    [
        (q.Centroid, [0, 1, 0], [0, 1]),
        (q.Centroid, [0, 1], [0]),
        (q.Bisector, [0, 1, 0], [0, 1]),
        (q.Bisector, [1], []),
        (q.Bisector, [], []),
    ],
)
def test_output_array_too_short_is_refused(fn, m, x):
    with pytest.raises(ValueError, match="needs OutputArray to have at least") as excinfo:
        fn(f64(*m), f64(*x))
    assert entry_names(excinfo) == [f"cQuorinLogic.{fn.__name__}"]


@pytest.mark.parametrize(
    "m, x, error, match",
    [
        ([], [1, 2], ValueError, "empty sequence"),
        ([0, 0, 1], [5, 6], IndexError, "out of bounds"),
    ],
)
def test_smallest_of_maxima_failures_propagate(unraisable, m, x, error, match):
    with pytest.raises(error, match=match) as excinfo:
        q.SmallestOfMaxima(f64(*m), f64(*x))
    assert entry_names(excinfo) == ["cQuorinLogic.SmallestOfMaxima"]
    assert unraisable == []


def test_smallest_of_maxima_passes_none_on():
    # argmax(None) is 0 and None cannot be indexed.
    with pytest.raises(TypeError, match="not subscriptable"):
        q.SmallestOfMaxima(f64(1, 2), None)
    assert q.SmallestOfMaxima(None, f64(4.0, 5.0)) == 4.0


def test_smallest_of_maxima_failing_argmax_and_items(restore_np, unraisable):
    class Proxy:
        def __init__(self, argmax):
            self.argmax = argmax

        def __getattr__(self, name):
            return getattr(np, name)

    def broken(m):
        raise RuntimeError("argmax broke")

    q.np = Proxy(broken)
    with pytest.raises(RuntimeError, match="argmax broke") as excinfo:
        q.SmallestOfMaxima(f64(1, 2), f64(1, 2))
    assert entry_names(excinfo) == ["cQuorinLogic.SmallestOfMaxima"]

    class NoFloat(np.ndarray):
        def __getitem__(self, k):
            return "not a number"

    q.np = np
    with pytest.raises(TypeError, match="must be a string or a real number|must be real number"):
        q.SmallestOfMaxima(f64(1, 2), f64(1, 2).view(NoFloat))
    del q.np
    with pytest.raises(NameError, match="name 'np' is not defined"):
        q.SmallestOfMaxima(f64(1, 2), f64(1, 2))
    assert unraisable == []


@pytest.mark.parametrize("fn", [q.Centroid, q.Bisector])
def test_strided_and_reversed_inputs(fn):
    m = np.abs(np.sin(np.linspace(0, 3, 41)))
    x = np.linspace(-2.0, 6.0, 41)
    assert model.same_bits(fn(np.repeat(m, 2)[::2], np.repeat(x, 3)[::3]), fn(m, x))
    assert model.same_bits(fn(m[::-1], x[::-1]), fn(m[::-1].copy(), x[::-1].copy()))


VALUES = st.floats(allow_nan=True, allow_infinity=True, width=64)
FINITE = st.floats(-1e6, 1e6, width=64)


@settings(max_examples=examples(400), deadline=None)
@given(m=st.lists(VALUES, max_size=12), x0=FINITE, dx=FINITE, extra=st.integers(0, 2))
def test_centroid_and_bisector_match_the_model(m, x0, dx, extra):
    x = [x0 + i * dx for i in range(max(len(m), 1) + extra)]
    got_c = q.Centroid(f64(*m), f64(*x))
    assert model.same_bits(got_c, model.centroid(m, x)), (got_c, model.centroid(m, x))
    got_b = q.Bisector(f64(*m), f64(*x))
    assert model.same_bits(got_b, model.bisector(m, x))


@settings(max_examples=examples(200), deadline=None)
@given(m=st.lists(st.floats(0, 1), min_size=2, max_size=40))
def test_bisector_result_is_a_sample(m):
    x = np.linspace(0.0, 1.0, len(m))
    assert q.Bisector(f64(*m), x) in x.tolist()
