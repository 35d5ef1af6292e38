import sys

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import cQuorinLogic as q
from conftest import entry_names, examples, f64

BASE = np.array([0.25, -1.5, 3.0, np.nan, 7.0, 0.0])


def two_d():
    a = np.zeros((len(BASE), 3))
    a[:, 1] = BASE
    return a[:, 1]


def read_only():
    a = BASE.copy()
    a.flags.writeable = False
    return a


def single_field():
    a = np.zeros(len(BASE), dtype=[("x", "<f8")])
    a["x"] = BASE
    return a


def nested_field():
    a = np.zeros(len(BASE), dtype=[("outer", [("inner", "<f8")])])
    a["outer"]["inner"] = BASE
    return a


ACCEPTED = {
    "contiguous": lambda: BASE.copy(),
    "step-2 slice": lambda: np.repeat(BASE, 2)[::2],
    "reversed": lambda: BASE[::-1].copy()[::-1],
    "reversed twice, step -2": lambda: np.repeat(BASE[::-1], 2)[::-2],
    "column of 2-D": two_d,
    "read-only": read_only,
    "single-field record": single_field,
    "nested single-field record": nested_field,
    "unaligned": lambda: np.frombuffer(b"\0" + BASE.tobytes(), dtype="<f8", offset=1),
}


@pytest.mark.parametrize("make", ACCEPTED.values(), ids=ACCEPTED.keys())
def test_accepted_views_read_the_right_elements(make):
    a = make()
    plain = BASE.copy()
    t = q.Triangle(-2.0, 1.0, 8.0)
    assert np.array_equal(t(a), t(plain), equal_nan=True)
    r = q.IncreasingRamp(-1.0, 5.0)
    assert np.array_equal(r(a), r(plain), equal_nan=True)


def test_read_only_input_is_unchanged():
    a = read_only()
    before = a.copy()
    q.Triangle(0, 1, 2)(a)
    q.Centroid(a, a)
    assert np.array_equal(a, before, equal_nan=True)


def mismatch(got, name="double"):
    return f"Buffer dtype mismatch, expected '{name}' but got {got}"


def dims(n):
    return f"Buffer has wrong number of dimensions (expected 1, got {n})"


LONG = "'long'" if np.dtype("l").itemsize == 8 else "'long long'"

REFUSED = {
    "float32": (lambda: np.zeros(3, np.float32), mismatch("'float'")),
    "int64": (lambda: np.zeros(3, np.int64), mismatch(LONG)),
    "uint8": (lambda: np.zeros(3, np.uint8), mismatch("'unsigned char'")),
    "complex128": (lambda: np.zeros(3, np.complex128), mismatch("'complex double'")),
    "complex64": (lambda: np.zeros(3, np.complex64), mismatch("'complex float'")),
    "longdouble": (lambda: np.zeros(3, np.longdouble), mismatch("'long double'")),
    "object": (lambda: np.zeros(3, object), mismatch("Python object")),
    "bytes": (lambda: np.zeros(3, "S8"), mismatch("a string")),
    "bool": (lambda: np.zeros(3, bool), "Does not understand character buffer dtype format string ('?')"),
    "float16": (lambda: np.zeros(3, np.float16), "Does not understand character buffer dtype format string ('e')"),
    "big-endian": (lambda: np.zeros(3, ">f8"), "Big-endian buffer not supported on little-endian compiler"),
    "big-endian field": (
        lambda: np.zeros(3, [("x", ">f8")]),
        "Big-endian buffer not supported on little-endian compiler",
    ),
    "0-D": (lambda: np.array(1.0), dims(0)),
    "2-D": (lambda: np.zeros((2, 2)), dims(2)),
    "two fields, first double": (
        lambda: np.zeros(3, [("x", "<f8"), ("y", "<i4")]),
        "Buffer dtype mismatch, expected end but got 'int'",
    ),
    "two double fields": (
        lambda: np.zeros(3, [("x", "<f8"), ("y", "<f8")]),
        "Buffer dtype mismatch, expected end but got 'double'",
    ),
    "padded to 16 bytes": (
        lambda: np.zeros(3, np.dtype({"names": ["a"], "formats": ["<f8"], "itemsize": 16})),
        "Item size of buffer (16 bytes) does not match size of 'double' (8 bytes)",
    ),
    "void": (
        lambda: np.zeros(3, "V8"),
        "Buffer format not supported for a one-dimensional array of doubles: pad bytes before the element",
    ),
}


def callers(name):
    """Every public callable that takes an array, fed the array in one place."""
    x = f64(0.0, 1.0, 2.0)
    return {
        "Centroid.Memberships": lambda a: q.Centroid(a, x),
        "Centroid.OutputArray": lambda a: q.Centroid(x, a),
        "Bisector.OutputArray": lambda a: q.Bisector(x, a),
        "SmallestOfMaxima.Memberships": lambda a: q.SmallestOfMaxima(a, x),
        "Triangle": lambda a: q.Triangle(0, 1, 2)(a),
        "DecreasingRamp": lambda a: q.DecreasingRamp(0, 1)(a),
        "Controller.OutputRange": lambda a: q.Controller(a, q.Centroid),
    }[name]


CALLERS = [
    "Centroid.Memberships",
    "Centroid.OutputArray",
    "Bisector.OutputArray",
    "SmallestOfMaxima.Memberships",
    "Triangle",
    "DecreasingRamp",
    "Controller.OutputRange",
]


@pytest.mark.parametrize("caller", CALLERS)
@pytest.mark.parametrize("kind", REFUSED.keys())
def test_refused_arrays(kind, caller):
    make, message = REFUSED[kind]
    a = make()
    if caller == "Controller.OutputRange":
        message = message.replace("expected 'double'", "expected 'double_t'")
        message = message.replace("size of 'double'", "size of 'double_t'")
    before = sys.getrefcount(a)
    with pytest.raises(ValueError) as excinfo:
        callers(caller)(a)
    assert str(excinfo.value) == message
    assert len(entry_names(excinfo)) == 1
    del excinfo
    assert sys.getrefcount(a) == before


def test_datetime_arrays_get_numpys_own_error():
    with pytest.raises(ValueError, match="cannot include dtype 'M' in a buffer"):
        q.Centroid(np.zeros(3, "M8[s]"), f64(0, 1, 2))


def test_views_are_released():
    # An array with an exported buffer cannot be resized; after a call (good
    # or refused) nothing may still hold one.
    for a, fn in [
        (f64(0.0, 1.0, 0.0), lambda a: q.Centroid(a, a)),
        (np.zeros(3, np.float32), lambda a: q.Centroid(f64(0.0, 1.0, 2.0), a)),
        (f64(0.5, 1.5), lambda a: q.Triangle(0, 1, 2)(a)),
    ]:
        try:
            fn(a)
        except ValueError:
            pass
        a.resize(10, refcheck=False)


SCALAR_DTYPES = st.one_of(
    hnp.floating_dtypes(endianness="="),
    hnp.floating_dtypes(endianness=">"),
    hnp.integer_dtypes(endianness="="),
    hnp.unsigned_integer_dtypes(),
    hnp.complex_number_dtypes(),
    hnp.boolean_dtypes(),
    hnp.byte_string_dtypes(),
    hnp.unicode_string_dtypes(),
)


def nested(inner):
    return st.one_of(
        inner,
        st.builds(lambda dt, name: np.dtype([(name, dt)]), inner, st.sampled_from(["a", "x y", "z"])),
        st.builds(
            lambda dt, pad: np.dtype({"names": ["a"], "formats": [dt], "itemsize": dt.itemsize + pad}),
            inner,
            st.integers(0, 8),
        ),
        st.builds(
            lambda dt, off: np.dtype({"names": ["a"], "formats": [dt], "offsets": [off], "itemsize": dt.itemsize + off}),
            inner,
            st.integers(1, 4),
        ),
        st.builds(lambda a, b: np.dtype([("a", a), ("b", b)]), inner, inner),
        st.builds(lambda dt, n: np.dtype((dt, (n,))), inner, st.integers(1, 3)),
    )


ANY_DTYPE = st.recursive(SCALAR_DTYPES, nested, max_leaves=4)


def reads_as_doubles(dtype):
    """What acceptance must give: the doubles, when the element is exactly one."""
    while dtype.fields is not None and len(dtype.fields) == 1 and dtype.itemsize == dtype.fields[dtype.names[0]][0].itemsize:
        sub, offset = dtype.fields[dtype.names[0]][:2]
        if offset != 0:
            return False
        dtype = sub
    return dtype.kind == "f" and dtype.itemsize == 8 and dtype.isnative and dtype.shape == ()


def _controller_with_consequent(a):
    c = q.Controller(f64(*range(len(a))), q.Centroid)
    c.AddRule(((lambda v: 1.0, lambda v: 1.0), lambda r: a))
    return c((0.0, 0.0))


ARGMAX_REFUSED = "argmax refused"


def _smallest_of_maxima(a):
    # The views accept the array; argmax itself then gets the array as it is
    # and may refuse it (empty, or a record type NumPy cannot order).
    try:
        return q.SmallestOfMaxima(a, f64(*range(len(a))))
    except ValueError as e:
        if "empty sequence" not in str(e):
            raise
    except TypeError as e:
        if "not ordered" not in str(e):
            raise
    return ARGMAX_REFUSED


FUZZED_CALLERS = {
    "Triangle": lambda a: q.Triangle(-1e300, 0.0, 1e300)(a),
    "IncreasingRamp": lambda a: q.IncreasingRamp(-1e300, 1e300)(a),
    "Centroid.Memberships": lambda a: q.Centroid(a, f64(*range(max(len(a), 2)))),
    "Centroid.OutputArray": lambda a: q.Centroid(np.ones(len(a)), a),
    "Bisector": lambda a: q.Bisector(np.ones(len(a)), a) if len(a) else q.Bisector(a, f64(1.0)),
    "SmallestOfMaxima": lambda a: _smallest_of_maxima(a),
    "Controller.OutputRange": lambda a: q.Controller(a, q.Centroid) and None,
    "consequent": _controller_with_consequent,
}


@settings(max_examples=examples(300), deadline=None)
@given(
    dtype=ANY_DTYPE,
    n=st.integers(0, 5),
    step=st.sampled_from([1, 2, -1]),
    caller=st.sampled_from(sorted(FUZZED_CALLERS)),
)
def test_random_dtypes_are_read_right_or_refused(dtype, n, step, caller):
    raw = np.zeros(n * abs(step), dtype=dtype)[::step]
    try:
        flat = raw.view(np.uint8).reshape(len(raw), -1) if raw.dtype.itemsize else None
    except ValueError:
        flat = None
    if flat is not None:
        flat[...] = np.arange(flat.size, dtype=np.uint8).reshape(flat.shape) % 251
    fn = FUZZED_CALLERS[caller]
    try:
        got = fn(raw)
    except ValueError:
        assert not reads_as_doubles(raw.dtype) or raw.ndim != 1
        return
    assert reads_as_doubles(raw.dtype) and raw.ndim == 1
    if got is ARGMAX_REFUSED:
        return
    expected = fn(np.ascontiguousarray(raw).view("<f8").reshape(-1).copy())
    if isinstance(got, np.ndarray):
        assert np.array_equal(got, expected, equal_nan=True)
    else:
        assert got == expected or (got != got and expected != expected)
