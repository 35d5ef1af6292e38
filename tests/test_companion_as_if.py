"""quorinlogic gives what the single calls give, bit for bit, whatever was
rebound or replaced before or after either import, or it falls back to
making the calls; odd inputs are converted as NumPy converts them or are a
clear error.  Import order matters here, so those cases run in a fresh
interpreter."""

import signal
import subprocess
import sys
import textwrap
import threading
import tracemalloc

import numpy as np
import pytest

import cQuorinLogic as q
import quorinlogic as ql


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


def tipping(sets=(q.Triangle, q.Triangle)):
    x = np.linspace(0.0, 30.0, 101)
    c = q.Controller(x, q.Centroid)
    a, b = sets
    c.AddRule(((a(0, 0, 5), b(0, 0, 5)), q.Triangle(0, 5, 10)))
    c.AddRule(((a(0, 5, 10), b(2, 5, 8)), q.Triangle(10, 15, 20)))
    c.AddRule(((a(5, 10, 10), b(5, 10, 10)), q.Triangle(20, 25, 30)))
    return c


GRID = np.array([[s, f] for s in np.linspace(0, 10, 7) for f in np.linspace(0, 10, 5)])

# Each script builds a controller after its own sequence of imports and
# rebindings, and prints whether evaluate() equals the single calls.
# The universe is made before anything is replaced: NumPy's own functions
# (linspace among them) may call a replaced np.zeros too, which is NumPy's
# business, not the module's.
PRELUDE = """
import numpy as np
universe = np.linspace(0.0, 30.0, 101)
def controller(q, triangle=None, defuzz=None):
    triangle = triangle or q.Triangle
    c = q.Controller(universe.copy(), defuzz or q.Centroid)
    c.AddRule(((triangle(0, 0, 5), triangle(0, 0, 5)), q.Triangle(0, 5, 10)))
    c.AddRule(((triangle(0, 5, 10), triangle(2, 5, 8)), q.Triangle(10, 15, 20)))
    return c
rows = np.array([[s, f] for s in np.linspace(0, 10, 5) for f in np.linspace(0, 10, 4)])
def outcome(f):
    try:
        return np.asarray(f()).view(np.uint64).tolist()
    except Exception as e:
        return (type(e).__name__, str(e))
def check(c, ql):
    single = outcome(lambda: [c(tuple(r)) for r in rows])
    batch = outcome(lambda: ql.evaluate(c, rows))
    print("same" if single == batch else f"differ {single} {batch}")
"""

SCRIPTS = {
    "set type rebound before the companion's import": """
        import cQuorinLogic as q
        real = q.Triangle
        q.Triangle = q.MembershipFunction
        import quorinlogic as ql
        q.Triangle = real
        mf = lambda a, b, c_: q.MembershipFunction(lambda v: max(0.0, 1.0 - abs(v - b) / 5.0))
        check(controller(q, triangle=mf), ql)
        check(controller(q), ql)
    """,
    "numpy.zeros replaced between the two imports": """
        import cQuorinLogic as q
        real = np.zeros
        np.zeros = lambda *args, **kwargs: real(*args, **kwargs) + 0.25
        import quorinlogic as ql
        check(controller(q), ql)
        np.zeros = real
        check(controller(q), ql)
    """,
    "numpy.zeros replaced after both imports": """
        import cQuorinLogic as q, quorinlogic as ql
        real = np.zeros
        np.zeros = lambda *args, **kwargs: real(*args, **kwargs) + 0.25
        check(controller(q), ql)
    """,
    "Centroid rebound to Bisector before the companion's import": """
        import cQuorinLogic as q
        centroid = q.Centroid
        q.Centroid = q.Bisector
        import quorinlogic as ql
        check(controller(q, defuzz=centroid), ql)
        check(controller(q, defuzz=q.Bisector), ql)
    """,
    "the module's np rebound to a stand-in": """
        import types
        import cQuorinLogic as q, quorinlogic as ql
        stand_in = types.ModuleType("stand_in")
        stand_in.__getattr__ = lambda name: getattr(np, name)
        q.np = stand_in
        check(controller(q), ql)
    """,
    "numpy.zeros patched while cQuorinLogic is imported": """
        from unittest import mock
        with mock.patch("numpy.zeros", wraps=np.zeros) as zeros:
            import cQuorinLogic as q
            import quorinlogic as ql
            c = controller(q)
            c((3.0, 4.0))
            print("called" if zeros.call_count > 0 else "not called")
            check(c, ql)
        check(controller(q), ql)
    """,
    "numpy's core function rebound to another of its functions": """
        import numpy._core._multiarray_umath as core
        real = np.zeros
        np.zeros = core.empty_like
        import cQuorinLogic as q, quorinlogic as ql
        np.zeros = real
        c = controller(q)
        np.zeros = core.empty_like
        check(c, ql)
    """,
}


@pytest.mark.parametrize("script", SCRIPTS.values(), ids=SCRIPTS.keys())
def test_in_a_fresh_interpreter(script):
    run = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(script)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.split()
    assert lines and all(line in ("same", "called") for line in lines), run.stdout


def test_a_stand_in_for_the_module_is_refused_at_import():
    """The companion's native half starts only if its own library imported
    cQuorinLogic: a stand-in in sys.modules is not that."""
    script = (
        "import sys, types\n"
        "sys.modules['cQuorinLogic'] = types.ModuleType('cQuorinLogic')\n"
        "try:\n"
        "    import quorinlogic\n"
        "except ImportError as e:\n"
        "    print(e)\n"
    )
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert "must be loaded from the library of the imported cQuorinLogic module" in run.stdout


class Exported(np.ndarray):
    """An ndarray whose buffer export is another shape (Python-level
    __buffer__, 3.12+)."""

    def __buffer__(self, flags):
        return memoryview(np.zeros((1, 1, 1)))


ARRAY_LIKES = {
    "list": lambda g: g.tolist(),
    "tuple of tuples": lambda g: tuple(map(tuple, g.tolist())),
    "float32": lambda g: g.astype(np.float32),
    "int": lambda g: g.astype(np.int64),
    "non-contiguous": lambda g: np.asfortranarray(g),
    "reversed": lambda g: g[::-1][::-1],
    "big-endian": lambda g: g.astype(">f8"),
    "read-only": lambda g: np.lib.stride_tricks.as_strided(g, writeable=False),
    "subclass": lambda g: g.view(np.matrix).A.view(type("Sub", (np.ndarray,), {})),
    "own __buffer__": lambda g: g.view(Exported),
}


@pytest.mark.parametrize("make", ARRAY_LIKES.values(), ids=ARRAY_LIKES.keys())
def test_array_likes_are_converted_as_numpy_converts_them(make):
    c = tipping()
    expected = np.array([c(tuple(r)) for r in np.asarray(make(GRID), dtype=np.float64)])
    assert np.array_equal(bits(ql.evaluate(c, make(GRID))), bits(expected))
    assert ql.strengths(c, make(GRID)).shape == (len(GRID), 3)


def test_native_subtypes_of_sets_are_called():
    class Counted(q.Triangle):
        calls = 0

        def __call__(self, x):
            Counted.calls += 1
            return super().__call__(x)

    c = tipping((Counted, q.Triangle))
    expected = np.array([c(tuple(r)) for r in GRID])
    Counted.calls = 0
    assert np.array_equal(bits(ql.evaluate(c, GRID)), bits(expected))
    assert Counted.calls == 3 * len(GRID)


@pytest.mark.parametrize("policy, check", [
    (None, lambda r, e: np.array_equal(bits(r), bits(e))),
    ("nan", lambda r, e: np.isnan(r[1]) and np.array_equal(bits(r[[0, 2]]), bits(e[[0, 2]]))),
])
def test_nan_inputs(policy, check):
    c = tipping()
    rows = np.array([[3.0, 4.0], [np.nan, 4.0], [7.0, 8.0]])
    expected = np.array([c(tuple(r)) for r in rows])
    assert check(ql.evaluate(c, rows, when_input_is_nan=policy), expected)
    strengths = ql.strengths(c, rows, when_input_is_nan=policy)
    assert np.isnan(strengths[1]).all() == (policy == "nan")


def test_nan_inputs_raise_naming_the_row():
    rows = np.array([[3.0, 4.0], [7.0, 8.0], [1.0, np.nan]])
    with pytest.raises(ValueError, match="input row 2 holds NaN") as info:
        ql.evaluate(tipping(), rows, when_input_is_nan="raise")
    assert info.value.__notes__ == ["while evaluating row 2 of the inputs"]


def test_a_huge_thread_count_is_only_an_upper_bound():
    c = tipping()
    assert np.array_equal(bits(ql.evaluate(c, GRID, threads=10**30)), bits(ql.evaluate(c, GRID, threads=1)))


def test_rules_sharing_one_array_share_one_copy():
    samples = np.linspace(0.0, 1.0, 4000)
    shared = np.linspace(0.0, 1.0, 4000)
    c = q.Controller(samples, q.Centroid)
    for _ in range(2000):
        c.AddRule(((q.Triangle(0, 0.5, 1), q.Triangle(0, 0.5, 1)), lambda r: shared))
    tracemalloc.start()
    try:
        ql.evaluate(c, np.array([[0.2, 0.3]]), threads=1)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    # One copy of each array is 64 kB; one per rule would be 64 MB.
    assert peak < 4_000_000


def test_a_batch_is_interrupted_by_a_signal():
    c = q.Controller(np.linspace(0.0, 1.0, 1001), q.Centroid)
    for i in range(30):
        c.AddRule(((q.Triangle(0, i / 30, 1), q.Triangle(0, 1 - i / 30, 1)), q.Triangle(0, i / 30, 1)))
    rows = np.random.default_rng(0).uniform(0, 1, (400_000, 2))

    class Interrupted(Exception):
        pass

    def handler(signum, frame):
        raise Interrupted

    previous = signal.signal(signal.SIGUSR1, handler)
    timer = threading.Timer(0.05, signal.pthread_kill, (threading.main_thread().ident, signal.SIGUSR1))
    try:
        timer.start()
        with pytest.raises(Interrupted):
            ql.evaluate(c, rows, threads=2)
    finally:
        timer.cancel()
        signal.signal(signal.SIGUSR1, previous)


def test_keyword_arguments_are_held_while_the_call_runs():
    """A callable that empties the very keyword dict of the call, which held
    the only reference to the inputs."""
    kwargs = {}

    def degree(x):
        kwargs.clear()
        return 0.5

    c = q.Controller(np.linspace(0.0, 1.0, 5), q.Centroid)
    mf = q.MembershipFunction(degree)
    for _ in range(3):
        c.AddRule(((mf, mf), lambda r: np.ones(5)))
    expected = c((0.1, 0.2))
    kwargs["InputVariables"] = tuple([0.1, 0.2])
    assert c(**kwargs) == expected


def test_the_recursion_limit_is_met_where_the_calls_would_meet_it(restore_np):
    """Near the limit the fast path raises exactly where the calls would.
    The calls are made through a copy of numpy's namespace: the same
    functions, reached without any frame of Python code."""
    import types

    copy = types.ModuleType("numpy_copy")
    copy.__dict__.update(np.__dict__)
    c = tipping()
    t, x = q.Triangle(0.0, 5.0, 10.0), np.linspace(0.0, 10.0, 11)

    def outcome(limit):
        def at_depth(n):
            return at_depth(n - 1) if n else (c((3.0, 4.0)), t(x).tolist(), q.Centroid(t(x), x))

        old = sys.getrecursionlimit()
        depth = len(__import__("inspect").stack(0))
        try:
            sys.setrecursionlimit(depth + limit)
        except RecursionError:
            return "limit below the depth already reached"
        try:
            return repr(at_depth(20))
        except RecursionError as e:
            return f"RecursionError {e}"
        finally:
            sys.setrecursionlimit(old)

    seen = set()
    for limit in range(0, 80):
        fast = outcome(limit)
        q.np = copy
        try:
            slow = outcome(limit)
        finally:
            q.np = np
        assert fast == slow, limit
        seen.add(fast.split()[0])
    # The sweep crosses the limit: both outcomes were met.
    assert {"RecursionError", repr((c((3.0, 4.0)), t(x).tolist(), q.Centroid(t(x), x))).split()[0]} <= seen


def test_nan_signs_are_those_of_the_single_calls():
    """Rows go four at a time through vector lanes; a NaN's sign depends on
    which operand an addition propagates, and must still be the single
    call's."""
    rng = np.random.default_rng(1)
    x = np.linspace(-5.0, 30.0, 11)
    for _ in range(300):
        c = q.Controller(x, q.Centroid)
        for _ in range(3):
            data = rng.choice([0.0, 0.5, 1.0, np.nan, -np.nan, np.inf, -np.inf], size=len(x))
            c.AddRule(((q.Triangle(0, 5, 10), q.Triangle(0, 5, 10)), lambda o, d=data: d))
        rows = rng.choice([0.0, 5.0, 3.0, np.nan], size=(8, 2))
        expected = np.array([c(tuple(r)) for r in rows])
        assert np.array_equal(bits(ql.evaluate(c, rows)), bits(expected))
