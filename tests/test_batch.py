"""quorinlogic: many inputs at once, bit for bit what the controller gives
row by row, natively on threads or by calling it."""

import os
import subprocess
import sys
import threading

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import cQuorinLogic as q
import quorinlogic as ql
from conftest import examples

SPECIAL = [0.0, -0.0, 0.5, 1.0, 2.5, -1.0, 7.0, np.nan, -np.nan, np.inf, -np.inf, 13.0]
points = st.one_of(st.sampled_from(SPECIAL), st.floats(-30, 30, allow_nan=False))
sets = st.one_of(
    st.builds(q.Triangle, points, points, points),
    st.builds(q.DecreasingRamp, points, points),
    st.builds(q.IncreasingRamp, points, points),
)


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


def row_by_row(c, inputs):
    if inputs.ndim == 1:
        return np.array([c(float(v)) for v in inputs])
    return np.array([c(tuple(row)) for row in inputs])


@st.composite
def batches(draw):
    n = draw(st.sampled_from([1, 2, 5, 101]))
    output = np.linspace(-5.0, 30.0, n)
    c = q.Controller(output, draw(st.sampled_from([q.Centroid, q.Bisector, q.SmallestOfMaxima])))
    bare = draw(st.booleans())
    width = None
    for _ in range(draw(st.integers(0, 5))):
        antecedents = draw(sets) if bare else tuple(draw(st.lists(st.one_of(st.none(), sets), max_size=3)))
        if not bare:
            width = max(width or 0, len(antecedents))
        data = draw(st.lists(st.sampled_from(SPECIAL) | st.floats(-2, 3), min_size=n, max_size=n))
        array = np.array(data)
        c.AddRule((antecedents, draw(st.sampled_from([lambda r, a=array: a, draw(sets)]))))
    values = st.sampled_from(SPECIAL) | st.floats(-30, 30)
    rows = draw(st.integers(0, 40))
    if bare:
        inputs = np.array(draw(st.lists(values, min_size=rows, max_size=rows)), dtype=np.float64)
    else:
        # One column per antecedent of the longest rule.
        k = draw(st.integers(0, 4)) if width is None else width
        flat = draw(st.lists(values, min_size=rows * k, max_size=rows * k))
        inputs = np.array(flat, dtype=np.float64).reshape(rows, k)
        if draw(st.booleans()) and k > 1:
            inputs = inputs[:, ::-1]  # not contiguous
    return c, inputs


@settings(max_examples=examples(300), deadline=None)
@given(batches(), st.sampled_from([1, 3]))
def test_every_row_is_the_controllers_result(case, threads):
    c, inputs = case
    try:
        expected = row_by_row(c, inputs)
    except Exception as error:  # noqa: BLE001 - the batch must raise the same
        # Not a SystemError, CPython's word for a C function that returned
        # NULL without an exception: the two paths alike would hide it.
        assert not isinstance(error, SystemError), error
        with pytest.raises(type(error)):
            ql.evaluate(c, inputs, threads=threads)
        return
    got = ql.evaluate(c, inputs, threads=threads)
    assert got.dtype == np.float64 and got.shape == (len(inputs),)
    assert np.array_equal(bits(got), bits(expected))


def tipping(rules=3, defuzz=q.Centroid, antecedent=None):
    poor, average, good = q.DecreasingRamp(0, 5), q.Triangle(0, 5, 10), q.IncreasingRamp(5, 10)
    average = antecedent or average
    c = q.Controller(np.linspace(0.0, 25.0, 101), defuzz)
    sets = [(poor, q.DecreasingRamp(0, 13)), (average, q.Triangle(0, 13, 25)), (good, q.IncreasingRamp(13, 25))]
    for k in range(rules):
        a, out = sets[k % 3]
        c.AddRule(((a, a), out))
    return c


GRID = np.random.default_rng(3).uniform(-1.0, 11.0, (20_000, 2))


def test_results_do_not_depend_on_the_thread_count():
    c = tipping(10)
    one = ql.evaluate(c, GRID, threads=1)
    assert np.array_equal(bits(one), bits(ql.evaluate(c, GRID, threads=7)))
    assert np.array_equal(bits(one), bits(ql.evaluate(c, GRID)))
    assert np.array_equal(bits(one[:500]), bits(row_by_row(c, GRID[:500])))


@pytest.mark.parametrize("rows", [1, 5, 63, 64, 65, 257, 4_099])
@pytest.mark.parametrize("threads", [2, 5, 16])
def test_small_batches_split_among_workers(rows, threads):
    """Small batches are cut into smaller blocks so that every worker has
    some: every row is still evaluated once, in its own place."""
    c = tipping(10)
    inputs = GRID[:rows]
    assert np.array_equal(bits(ql.evaluate(c, inputs, threads=threads)), bits(ql.evaluate(c, inputs, threads=1)))


def test_batches_of_several_python_threads_at_once():
    """One batch has the helper threads kept between calls; the others,
    at the same time, start threads of their own."""
    c = tipping(10)
    expected = bits(ql.evaluate(c, GRID, threads=1))
    start = threading.Barrier(4)
    results = []

    def run():
        start.wait()
        results.extend(bits(ql.evaluate(c, GRID, threads=3)).tobytes() for _ in range(5))

    workers = [threading.Thread(target=run) for _ in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert results == [expected.tobytes()] * 20


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork()")
def test_a_forked_child_evaluates_on_threads_of_its_own():
    """The child of fork() has none of the parent's helper threads; its
    batches must neither wait for them nor lose their rows."""
    script = """
import os
import numpy as np
import cQuorinLogic as q
import quorinlogic as ql
c = q.Controller(np.linspace(0.0, 25.0, 101), q.Centroid)
c.AddRule(((q.DecreasingRamp(0, 5), q.Triangle(0, 5, 10)), q.Triangle(0, 5, 10)))
c.AddRule(((q.IncreasingRamp(5, 10), q.IncreasingRamp(5, 10)), q.Triangle(10, 15, 20)))
rows = np.random.default_rng(1).uniform(0.0, 10.0, (50_000, 2))
expected = ql.evaluate(c, rows, threads=4)
pid = os.fork()
if pid == 0:
    same = np.array_equal(ql.evaluate(c, rows, threads=4).view(np.uint64), expected.view(np.uint64))
    os._exit(0 if same else 1)
_, status = os.waitpid(pid, 0)
print(os.waitstatus_to_exitcode(status))
"""
    # 3.12 on warn that fork() with threads running may deadlock: that is
    # what the test is for.
    done = subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", "-c", script],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["0"]


def test_other_controllers_are_called_row_by_row():
    c = tipping(antecedent=q.MembershipFunction(lambda v: 0.5))
    inputs = GRID[:50]
    assert np.array_equal(bits(ql.evaluate(c, inputs)), bits(row_by_row(c, inputs)))


def test_an_error_names_its_row():
    def fails_at_seven(x):
        if x[0] == 7.0:
            raise ArithmeticError("seven")
        return np.array([0.5])

    c = tipping(antecedent=fails_at_seven)
    inputs = np.array([[1.0, 1.0], [2.0, 2.0], [7.0, 1.0], [3.0, 3.0]])
    with pytest.raises(ArithmeticError, match="seven") as excinfo:
        ql.evaluate(c, inputs)
    assert excinfo.value.__notes__ == ["while evaluating row 2 of the inputs"]


@pytest.mark.parametrize("defuzz, own", [(q.Centroid, np.nan), (q.Bisector, 0.0), (q.SmallestOfMaxima, 0.0)])
def test_the_no_fire_policy(defuzz, own):
    c = tipping(defuzz=defuzz)
    # Service 10, food 0: no AND rule of the tipping system fires.
    inputs = np.array([[5.0, 5.0], [10.0, 0.0]])
    plain = ql.evaluate(c, inputs)
    assert np.array_equal(bits(plain), bits(row_by_row(c, inputs)))
    assert plain[1] == own or (np.isnan(own) and np.isnan(plain[1]))
    assert np.isnan(ql.evaluate(c, inputs, when_no_rule_fires="nan")[1])
    assert ql.evaluate(c, inputs, when_no_rule_fires=-1.0).tolist() == [plain[0], -1.0]
    with pytest.raises(ValueError, match="no rule fires") as excinfo:
        ql.evaluate(c, inputs, when_no_rule_fires="raise")
    assert excinfo.value.__notes__ == ["while evaluating row 1 of the inputs"]


def test_strengths():
    c = tipping()
    got = ql.strengths(c, np.array([[2.0, 3.0], [10.0, 0.0], [np.nan, 5.0]]))
    poor = lambda v: q.DecreasingRamp(0, 5)(np.array([v]))[0]  # noqa: E731
    average = lambda v: q.Triangle(0, 5, 10)(np.array([v]))[0]  # noqa: E731
    assert got.shape == (3, 3)
    assert got[0].tolist() == [min(poor(2.0), poor(3.0)), min(average(2.0), average(3.0)), 0.0]
    assert got[1].tolist() == [0.0, 0.0, 0.0]
    assert got[2, 2] == 0.0  # NaN is fully "good" but food 5 is not


def test_strengths_of_a_python_antecedent_cannot_be_known():
    c = tipping(antecedent=q.MembershipFunction(lambda v: 0.5))
    with pytest.raises(TypeError, match="its degrees come only from calling it"):
        ql.strengths(c, GRID[:3])
    with pytest.raises(TypeError, match="cannot apply when_no_rule_fires"):
        ql.evaluate(c, GRID[:3], when_no_rule_fires="nan")


def test_surface():
    c = tipping()
    x, y = np.linspace(0, 10, 7), np.linspace(0, 10, 5)
    z = ql.surface(c, x, y)
    assert z.shape == (5, 7)
    assert np.array_equal(bits(z[3, 2]), bits(c((x[2], y[3]))))


def test_bare_form():
    c = q.Controller(np.linspace(0.0, 1.0, 11), q.Centroid)
    c.AddRule((q.IncreasingRamp(20, 30), q.Triangle(0.5, 1.0, 1.5)))
    temperatures = np.linspace(10, 40, 31)
    assert np.array_equal(bits(ql.evaluate(c, temperatures)), bits(row_by_row(c, temperatures)))


BAD_INPUTS = [
    (lambda: ql.evaluate([], GRID), TypeError, "argument 'controller' must be a cQuorinLogic.Controller, not list"),
    (lambda: ql.evaluate(tipping(), [["a", "b"]]), ValueError, "'inputs' cannot be read as float64 numbers"),
    (lambda: ql.evaluate(tipping(), [[1.0, 2.0], [3.0]]), ValueError, "'inputs' cannot be read as float64 numbers"),
    (lambda: ql.evaluate(tipping(), GRID[:, :1]), ValueError, "must have 2 columns for this controller, .* not 1"),
    (lambda: ql.evaluate(tipping(), np.c_[GRID, GRID]), ValueError, "must have 2 columns .* not 4"),
    (lambda: ql.evaluate(tipping(), GRID[:, 0]), ValueError, r"must have shape \(N, k\) .* not \(20000,\)"),
    (lambda: ql.evaluate(tipping(), GRID[None]), ValueError, "must have shape"),
    (lambda: ql.evaluate(tipping(), GRID, threads=0), ValueError, "'threads' must be at least 1, not 0"),
    (lambda: ql.evaluate(tipping(), GRID, threads=1.5), TypeError, "'threads' must be an int or None"),
    (lambda: ql.evaluate(tipping(), GRID, when_no_rule_fires="zero"), ValueError, "'when_no_rule_fires' must be"),
    (lambda: ql.evaluate(tipping(), GRID, when_input_is_nan="zero"), ValueError, "'when_input_is_nan' must be"),
    (lambda: ql.strengths(tipping(), GRID, when_input_is_nan=0), ValueError, "'when_input_is_nan' must be"),
    (lambda: ql.strengths(3, GRID), TypeError, "strengths\\(\\) argument 'controller'"),
]


@pytest.mark.parametrize("call, error, message", BAD_INPUTS)
def test_bad_input(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_rules_added_during_a_batch():
    """The batch sees the controller as it was when it began: every batch is
    one of the states the controller passes through, never a mixture, and
    nothing is read past an end (the sanitizer run checks that too)."""
    inputs = np.random.default_rng(5).uniform(0.0, 10.0, (100_000, 2))
    output = np.linspace(0.0, 25.0, 101)
    everywhere = q.IncreasingRamp(-np.inf, -np.inf)
    extra = ((everywhere, everywhere), q.Triangle(0, 25, 50))

    def state(*rules):
        c = tipping() if rules and rules[0] == "tipping" else q.Controller(output, q.Centroid)
        for rule in rules[1:] if rules and rules[0] == "tipping" else rules:
            c.AddRule(rule)
        return bits(ql.evaluate(c, inputs, threads=1)).tobytes()

    states = {state("tipping"), state("tipping", extra), state(), state(extra)}
    c = tipping()
    start = threading.Barrier(2)

    def change():
        start.wait()
        for _ in range(20):
            c.AddRule(extra)
            c.__init__(output, q.Centroid)

    worker = threading.Thread(target=change)
    worker.start()
    start.wait()
    results = [bits(ql.evaluate(c, inputs, threads=4)).tobytes() for _ in range(8)]
    worker.join()
    assert all(r in states for r in results)


def test_the_first_row_without_a_rule_is_named_whatever_the_threads():
    inputs = np.random.default_rng(8).uniform(1.0, 9.0, (10_000, 2))
    inputs[[9_000, 3_000, 7_500]] = [10.0, 0.0]  # no rule fires there
    for threads in (1, 4):
        with pytest.raises(ValueError) as excinfo:
            ql.evaluate(tipping(), inputs, threads=threads, when_no_rule_fires="raise")
        assert excinfo.value.__notes__ == ["while evaluating row 3000 of the inputs"]


def test_shared_and_equal_sets_give_the_single_calls_bits():
    """A batch computes each distinct set's degree once per input; sets
    shared between rules, equal sets and the same set on other inputs must
    all give what the single calls give."""
    low, mid = q.DecreasingRamp(0, 5), q.Triangle(0, 5, 10)
    c = q.Controller(np.linspace(0.0, 25.0, 101), q.Centroid)
    c.AddRule(((low, low, None), q.Triangle(0, 5, 10)))
    c.AddRule(((q.DecreasingRamp(0, 5), mid, mid), q.Triangle(5, 10, 15)))
    c.AddRule(((mid, q.Triangle(0, 5, 10), low), q.Triangle(10, 15, 20)))
    c.AddRule(((None, low, q.Triangle(0.0, 5.0, 10.000000000000002)), q.Triangle(15, 20, 25)))
    rows = np.random.default_rng(8).uniform(-1, 11, (3000, 3))
    assert np.array_equal(bits(ql.evaluate(c, rows, threads=2)), bits(row_by_row(c, rows)))
    # The strengths of one row, whatever rows surround it.
    assert np.array_equal(bits(ql.strengths(c, rows[:5])[3]), bits(ql.strengths(c, rows[3:4])[0]))


@pytest.mark.parametrize("rules", [15, 16, 17, 40])
def test_many_rules_merge_in_rule_order(rules):
    """Four rows go through the rules in blocks, each row's fired rules in
    order: blocks of every size, with consequents that hold NaN and both
    zeros (a merge in another order would give other bits) and strengths
    that are NaN or zero in some rows."""
    rng = np.random.default_rng(rules)
    c = q.Controller(np.linspace(0.0, 10.0, 37), q.Centroid)
    for r in range(rules):
        a, b = sorted(rng.uniform(0, 10, 2))
        out = rng.choice([0.0, -0.0, 0.3, 0.7, 1.0, np.nan, -np.nan], size=37, p=[.3, .3, .1, .1, .1, .05, .05])
        antecedents = (q.Triangle(a, (a + b) / 2, b), q.IncreasingRamp(b, a)) if r % 3 else (q.Triangle(a, b, 10),)
        c.AddRule((antecedents, lambda r, a=out: a))
    rows = rng.uniform(-1, 11, (401, 2))
    rows[::7, 0] = np.nan
    rows[::5, 1] = -0.0
    assert np.array_equal(bits(ql.evaluate(c, rows, threads=1)), bits(row_by_row(c, rows)))
    one_by_one = np.concatenate([ql.strengths(c, rows[i : i + 1]) for i in range(len(rows))])
    assert np.array_equal(bits(ql.strengths(c, rows)), bits(one_by_one))
