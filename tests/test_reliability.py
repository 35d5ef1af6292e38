"""Leaks, fault injection and threads: whatever the callables and NumPy do,
the module raises cleanly, leaks nothing and stays usable."""

import gc
import itertools
import math
import sys
import threading
import time
import tracemalloc

import numpy as np
import pytest

import cQuorinLogic as q
from conftest import f64

OUT = np.linspace(0.0, 10.0, 11)


def tipping():
    c = q.Controller(OUT, q.Centroid)
    low, mid, high = q.DecreasingRamp(0, 5), q.Triangle(0, 5, 10), q.IncreasingRamp(5, 10)
    c.AddRule(((low, low), low))
    c.AddRule(((mid, mid), mid))
    c.AddRule(((high, high), high))
    return c


def growth(fn, calls=100, rounds=3):
    """Bytes of traced memory that `calls` more calls of fn leave behind: the
    least over a few rounds, since caches (NumPy's among them) still grow now
    and then; a leak grows in every round.  One leaked float a call (24
    bytes) is over the tests' 2048 (test_growth_sees_one_float_a_call)."""
    for _ in range(100):
        fn()
    gc.collect()
    tracemalloc.start()
    try:
        grown = []
        for _ in range(rounds):
            gc.collect()
            base = tracemalloc.get_traced_memory()[0]
            for _ in range(calls):
                fn()
            gc.collect()
            grown.append(tracemalloc.get_traced_memory()[0] - base)
        return min(grown)
    finally:
        tracemalloc.stop()


def swallow(fn, *errors):
    def run():
        try:
            fn()
        except errors:
            pass

    return run


X3 = f64(0.0, 1.0, 2.0)
M3 = f64(0.0, 1.0, 0.0)
C = tipping()


class NoFloat(np.ndarray):
    def __getitem__(self, k):
        return object()


class _PlainVectorize:
    """np.vectorize's stand-in for the leak check: NumPy's own vectorize
    machinery fills caches of its own for a long while (longest under the
    sanitizers), which would hide what the module does."""

    def __getattr__(self, name):
        if name == "vectorize":
            return lambda f: (lambda a: [f(v) for v in a])
        return getattr(np, name)


_PLAIN = _PlainVectorize()


def _membership_function():
    saved = q.np
    q.np = _PLAIN
    try:
        return q.MembershipFunction(abs)(X3)
    finally:
        q.np = saved


OPERATIONS = {
    "controller call": lambda: C((3.0, 7.0)),
    "controller build": lambda: tipping(),
    "bare-form rule": lambda: q.Controller(OUT, q.Bisector).AddRule((q.Triangle(0, 5, 10), q.Triangle(0, 5, 10))),
    "Triangle": lambda: q.Triangle(0, 1, 2)(X3),
    "ramps": lambda: (q.DecreasingRamp(0, 1)(X3), q.IncreasingRamp(0, 1)(X3[::-1])),
    "MembershipFunction": lambda: _membership_function(),
    "defuzzifiers": lambda: (q.Centroid(M3, X3), q.Bisector(M3, X3), q.SmallestOfMaxima(M3, X3)),
    "binding error": swallow(lambda: q.Triangle(1.0, HighEndpoint=2.0), TypeError),
    "type error": swallow(lambda: q.Centroid([1.0], X3), TypeError),
    "view error": swallow(lambda: q.Centroid(np.zeros(3, np.float32), X3), ValueError),
    "dims error": swallow(lambda: q.Triangle(0, 1, 2)(np.zeros((2, 2))), ValueError),
    "conversion error": swallow(lambda: q.Triangle(0, "x", 2), TypeError),
    "short output": swallow(lambda: q.Centroid(M3, X3[:2]), ValueError),
    "argmax error": swallow(lambda: q.SmallestOfMaxima(f64(), X3), ValueError),
    "item error": swallow(lambda: q.SmallestOfMaxima(M3, X3.view(NoFloat)), TypeError),
    "rule error": swallow(lambda: C(5), TypeError),
    "add-rule error": swallow(lambda: C.AddRule((1, 2, 3)), ValueError),
    "init error": swallow(lambda: q.Controller(np.zeros(2, int), None), ValueError),
    "controller without range": swallow(lambda: q.Controller(None, None)(1.0), TypeError),
}


@pytest.mark.parametrize("fn", OPERATIONS.values(), ids=OPERATIONS.keys())
def test_no_leak(fn):
    assert growth(fn) < 2048


def test_growth_sees_one_float_a_call():
    kept = []
    assert growth(lambda: kept.append(float(len(kept)) + 0.5)) >= 2048


def test_no_leak_on_reassignment_fallback(restore_np):
    """A rule output that cannot be viewed makes the running output fall back
    to its old value; nothing may leak on that path."""
    c = q.Controller(X3, q.Centroid)
    c.AddRule(((lambda v: 1.0, lambda v: 1.0), lambda r: f64(1, 1, 1)))
    state = {"n": 0}

    class Proxy:
        def __getattr__(self, name):
            if name == "zeros":
                def zeros(n, dtype=None):
                    # The aggregation's result, not the initial array, is bad.
                    return np.zeros(n, np.float32) if dtype is None and state["n"] else np.zeros(n)
                return zeros
            return getattr(np, name)

    q.np = Proxy()
    state["n"] = 1

    def run():
        try:
            c((0, 0))
        except ValueError:
            pass

    assert growth(run) < 2048


def test_arguments_keep_their_reference_counts():
    objects = [OUT, M3, X3, q.Centroid]
    before = [sys.getrefcount(o) for o in objects]
    for fn in OPERATIONS.values():
        for _ in range(20):
            try:
                fn()
            except Exception:
                pass
    gc.collect()
    assert [sys.getrefcount(o) for o in objects] == before


# Fault injection: every NumPy function the module calls, failing in every
# way, at each of its first calls.
FAULTS = {
    "raises": lambda real: (_ for _ in ()).throw(RuntimeError("injected")),
    "returns None": lambda real: None,
    "returns a list": lambda real: [0.0, 0.0],
    "returns float32": lambda real: np.zeros(len(np.atleast_1d(real)), np.float32),
    "returns 2-D": lambda real: np.zeros((1, 1)),
    "returns too short": lambda real: np.zeros(max(np.size(real) - 1, 0)),
    "returns a string": lambda real: "0.5",
}

NUMPY_NAMES = ["zeros", "array", "double", "vectorize", "argmax"]


class FaultyNumpy:
    def __init__(self, name, fault, at):
        self.name, self.fault, self.at, self.calls = name, fault, at, 0

    def __getattr__(self, attr):
        real = getattr(np, attr)
        if attr != self.name:
            return real
        if attr == "double":
            # A type, as the module also passes it to zeros as the dtype.
            outer = self

            class FaultyDouble(np.double):
                def __new__(cls, *args, **kwargs):
                    outer.calls += 1
                    result = np.double(*args, **kwargs)
                    return FAULTS[outer.fault](result) if outer.calls == outer.at else result

            return FaultyDouble

        def faulty(*args, **kwargs):
            self.calls += 1
            result = real(*args, **kwargs)
            if self.calls == self.at:
                return FAULTS[self.fault](result)
            return result

        return faulty


SCENARIOS = {
    "controller": lambda: tipping()((3.0, 7.0)),
    "bare form": lambda: _bare()(0.5),
    "membership function": lambda: q.MembershipFunction(lambda v: v * 0.5)(X3),
    "triangle": lambda: q.Triangle(0, 1, 2)(X3),
    "smallest of maxima": lambda: q.SmallestOfMaxima(M3, X3),
}


def _bare():
    c = q.Controller(OUT, q.SmallestOfMaxima)
    c.AddRule((q.Triangle(0, 5, 10), q.Triangle(0, 5, 10)))
    return c


def _calls(scenario, name):
    """How often the scenario calls np.<name> through a stand-in numpy."""
    saved = q.np
    q.np = counting = FaultyNumpy(name, "raises", 0)
    try:
        SCENARIOS[scenario]()
    finally:
        q.np = saved
    return counting.calls


# Only the functions each scenario calls, at each of its first seven calls:
# every case injects its fault.
CALLS = {(scenario, name): _calls(scenario, name) for scenario in SCENARIOS for name in NUMPY_NAMES}
INJECTED = [(scenario, name, fault) for (scenario, name), n in CALLS.items() if n for fault in FAULTS]


@pytest.mark.parametrize("scenario, name, fault", INJECTED)
def test_fault_injection(restore_np, scenario, name, fault):
    serial = SCENARIOS[scenario]()
    for at in range(1, min(CALLS[(scenario, name)], 7) + 1):
        q.np = FaultyNumpy(name, fault, at)
        try:
            SCENARIOS[scenario]()
        except (TypeError, ValueError, RuntimeError, IndexError):
            pass
        assert q.np.calls >= at, "the fault was not injected"
        q.np = np
        # The objects stay usable.
        again = SCENARIOS[scenario]()
        assert type(again) is type(serial)


class Reentrant:
    """Membership callables that call back into their controller."""

    def __init__(self, controller, action):
        self.controller, self.action, self.count = controller, action, 0

    def __call__(self, x):
        self.count += 1
        if self.count < 4:
            self.action(self.controller)
        return 0.5


@pytest.mark.parametrize(
    "action",
    [
        lambda c: c.AddRule(((q.Triangle(0, 5, 10), q.Triangle(0, 5, 10)), q.Triangle(0, 5, 10))),
        lambda c: c.__init__(OUT, q.Centroid),
        lambda c: c.__init__(f64(1.0, 2.0), q.Centroid),
        lambda c: c.__init__(None, None),
        lambda c: c((1.0, 2.0)),
        lambda c: gc.collect(),
    ],
    ids=["add rule", "re-init", "re-init shorter", "re-init None", "recursive call", "collect"],
)
def test_callables_that_call_back(action):
    c = tipping()
    mf = Reentrant(c, action)
    c.AddRule(((mf, mf), q.Triangle(0, 5, 10)))
    for _ in range(3):
        try:
            c((3.0, 7.0))
        except (TypeError, ValueError):
            pass
    c.__init__(OUT, q.Centroid)
    assert math.isnan(c((3.0, 7.0)))


def test_threads_evaluating_while_rules_are_added():
    sets = [q.DecreasingRamp(0, 5), q.Triangle(0, 5, 10), q.IncreasingRamp(5, 10)]

    def sleepy(mf):
        def degree(x):
            time.sleep(0)  # releases the interpreter lock mid-evaluation
            return mf(x)

        return degree

    rules = [((sleepy(a), sleepy(b)), c) for a, b, c in itertools.product(sets, sets, sets)][:12]
    inputs = (3.0, 7.0)

    # Every prefix of the rule list is a state a serial run could see.
    possible = set()
    for k in range(len(rules) + 1):
        serial = q.Controller(OUT, q.Centroid)
        for rule in rules[:k]:
            serial.AddRule(rule)
        possible.add(repr(serial(inputs)))

    shared = q.Controller(OUT, q.Centroid)
    results, errors = [], []
    start = threading.Barrier(5)

    def evaluate():
        start.wait()
        try:
            for _ in range(60):
                results.append(repr(shared(inputs)))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    def add_rules():
        start.wait()
        for rule in rules:
            shared.AddRule(rule)
            time.sleep(0.001)

    threads = [threading.Thread(target=evaluate) for _ in range(4)] + [threading.Thread(target=add_rules)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert set(results) <= possible


@pytest.mark.parametrize("size", [1, 2, 500])
def test_consequent_resized_while_the_result_is_made(restore_np, size):
    """The Mamdani operators' np.zeros may run code that resizes the arrays
    they are about to read; they must stay inside both arrays."""
    consequent = f64(0.2, 0.4, 0.6)
    c = q.Controller(X3, lambda a, r: a.tolist())
    c.AddRule(((lambda v: 0.5, lambda v: 0.5), lambda r: consequent))

    class Proxy:
        def __getattr__(self, name):
            if name == "zeros":
                def zeros(n, dtype=None):
                    if dtype is None:
                        consequent.resize(size, refcheck=False)
                    return np.zeros(n, dtype)
                return zeros
            return getattr(np, name)

    q.np = Proxy()
    try:
        out = c((0, 0))
    except ValueError as e:
        # The held view's memory moved or shrank: refused, never read.
        assert "resized" in str(e)
    else:
        assert len(out) <= 3


def _zeros_running(action):
    """A stand-in numpy whose zeros runs `action` first."""
    class Proxy:
        def __getattr__(self, name):
            if name == "zeros":
                def zeros(*args, **kwargs):
                    action()
                    return np.zeros(*args, **kwargs)
                return zeros
            return getattr(np, name)
    return Proxy()


def test_a_set_reinitialised_inside_zeros_uses_its_new_parameters(restore_np):
    """The loop reads the set's parameters after np.zeros."""
    t = q.Triangle(0.0, 1.0, 2.0)
    x = f64(0.5, 1.0, 2.5)
    expected = q.Triangle(0.0, 2.0, 4.0)(x).tolist()
    q.np = _zeros_running(lambda: t.__init__(0.0, 2.0, 4.0))
    assert t(x).tolist() == expected


def test_the_implication_asks_the_consequents_length():
    """MamdaniImplication takes the result length with len()."""
    class Unsized(np.ndarray):
        def __len__(self):
            raise RuntimeError("no len")

    c = q.Controller(X3, q.Centroid)
    c.AddRule(((lambda v: 0.5, lambda v: 0.5), lambda r: f64(0.2, 0.4, 0.6).view(Unsized)))
    with pytest.raises(RuntimeError, match="no len"):
        c((0.0, 0.0))


class _ShortLen(np.ndarray):
    """An array that says it is shorter than it is."""
    def __len__(self):
        return 1


def test_an_implication_never_drops_elements_len_hides():
    c = q.Controller(X3, q.Centroid)
    c.AddRule(((lambda v: 0.5, lambda v: 0.5), lambda r: f64(0.25, 0.5, 0.75).view(_ShortLen)))
    with pytest.raises(ValueError, match=r"MamdaniImplication: the consequent has 3 elements but its len\(\) is 1"):
        c((0.0, 0.0))


def test_no_other_thread_runs_inside_a_call():
    """A second thread's two writes, made by one NumPy call, are never seen
    half-done within one call: the module holds the interpreter lock."""
    x = np.zeros(1 << 20)
    ramp = q.IncreasingRamp(-1.0, 1e9)
    stop = threading.Event()

    def writer():
        v = 0.0
        while not stop.is_set():
            v += 1.0
            x[[0, -1]] = v

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        for _ in range(60):
            out = ramp(x)
            assert out[0] == out[-1]
            for defuzz in (q.Centroid, q.Bisector):
                defuzz(x, x)
    finally:
        stop.set()
        thread.join()


@pytest.mark.skipif(sys.version_info < (3, 12), reason="dict watchers are new in 3.12")
def test_a_call_made_from_another_dict_watcher_leaves_no_stale_answer():
    """A dict watcher is told before a change is made.  A controller called
    from that window must not make the genuine-NumPy check remember the old
    entry once the change is made."""
    import ctypes

    c = tipping()
    callback_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.py_object, ctypes.py_object, ctypes.py_object)

    def during_change(event, d, key, value):
        c((3.0, 4.0))
        return 0

    callback = callback_type(during_change)
    api = ctypes.pythonapi
    api.PyDict_AddWatcher.restype = ctypes.c_int
    api.PyDict_AddWatcher.argtypes = [callback_type]
    api.PyDict_Watch.argtypes = [ctypes.c_int, ctypes.py_object]
    api.PyDict_Unwatch.argtypes = [ctypes.c_int, ctypes.py_object]
    api.PyDict_ClearWatcher.argtypes = [ctypes.c_int]
    watcher = api.PyDict_AddWatcher(callback)
    assert watcher >= 0
    real = np.zeros
    calls = []

    def zeros(*args, **kwargs):
        calls.append(args)
        return real(*args, **kwargs)

    api.PyDict_Watch(watcher, np.__dict__)
    try:
        np.zeros = zeros
        api.PyDict_Unwatch(watcher, np.__dict__)
        c((3.0, 4.0))
        assert calls, "the controller did not call the replaced numpy.zeros"
    finally:
        api.PyDict_Unwatch(watcher, np.__dict__)
        api.PyDict_ClearWatcher(watcher)
        np.zeros = real
