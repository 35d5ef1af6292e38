"""Learning Takagi-Sugeno systems from data (quorinlogic.learn): the native
gradients against finite differences, the least squares against NumPy's
lstsq, the same bits on any number of threads, and tune() on data."""

import itertools
import math
import pickle
import re
import warnings

import numpy as np
import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

import quorinlogic as ql
from quorinlogic import learn
from quorinlogic._library import native

from conftest import JUNK, evalfis, examples, fuzzylite_outputs, needs_octave, refuses_or_runs

RNG = np.random.default_rng(5)
X2 = RNG.uniform(0, 1, (80, 2))
Y2 = np.sin(3 * X2[:, 0]) + X2[:, 1] ** 2


def sinc_data():
    g = np.arange(-10, 10.01, 2.0)
    X = np.array([(a, b) for a in g for b in g])
    s = np.where(X == 0, 1.0, np.sin(X) / np.where(X == 0, 1.0, X))
    return X, s[:, 0] * s[:, 1]


def layout(shape, order, terms=3):
    return learn._Layout(learn.grid_system(X2, Y2, terms=terms, shape=shape, order=order))


def run(L, params, consequents, X=X2, y=Y2, solve=False, gradient=True, threads=1):
    """A pass of the plan of these rows, as (consequents, sse, parameter
    gradient, consequent gradient, rank, unfired)."""
    plan = L.plan(X, y, threads)
    if solve:
        c, sse, g_params, rank, unfired = plan.hybrid(params)
        return c, sse, g_params, None, rank, unfired
    if gradient:
        sse, g_params, g_consequents, unfired = plan.gradient(params, consequents)
        return consequents, sse, g_params, g_consequents, -1, unfired
    sse, unfired = plan.error(params, consequents)
    return consequents, sse, None, None, -1, unfired


@pytest.mark.parametrize("shape", learn.SHAPES)
@pytest.mark.parametrize("order", [0, 1])
def test_gradients_are_the_finite_differences(shape, order):
    L = layout(shape, order)
    rng = np.random.default_rng(1)
    # Off the grid, away from the corners of the piecewise-linear shapes.
    params = L.valid(L.params + rng.normal(0, 0.01, L.params.shape))
    c = rng.normal(0, 1, L.consequents.shape)
    _, _, g_params, g_consequents, _, _ = run(L, params, c)
    h = 1e-6

    def sse(p, cc):
        return run(L, p, cc, gradient=False)[1]
    numeric = [(sse(params + h * e, c) - sse(params - h * e, c)) / (2 * h) for e in np.eye(len(params))]
    assert g_params == pytest.approx(numeric, rel=1e-6, abs=1e-6 * np.max(np.abs(numeric)))
    numeric_c = [(sse(params, c + h * e.reshape(c.shape)) - sse(params, c - h * e.reshape(c.shape))) / (2 * h)
                 for e in np.eye(c.size)]
    assert g_consequents.ravel() == pytest.approx(numeric_c, rel=1e-6, abs=1e-6 * np.max(np.abs(numeric_c)))


@pytest.mark.parametrize("rows, columns, rank", [
    (50, 8, 8), (50, 8, 5), (6, 10, 6), (30, 30, 29), (20, 5, 0), (500, 80, 80), (500, 80, 60), (1, 3, 1),
    # Tall: reduced chunk by chunk, once (513 rows) or twice, before the
    # triangle is solved.
    (513, 30, 30), (6000, 20, 20), (6000, 20, 12), (1200, 80, 80)])
def test_least_squares_is_lstsqs_minimum_norm_solution(rows, columns, rank):
    rng = np.random.default_rng(rows + columns + rank)
    a = rng.normal(size=(rows, rank)) @ rng.normal(size=(rank, columns)) if rank else np.zeros((rows, columns))
    b = rng.normal(size=rows)
    x, got_rank = native.least_squares(a, b)
    want, _, want_rank, _ = np.linalg.lstsq(a, b, rcond=None)
    assert got_rank == want_rank
    assert x == pytest.approx(want, rel=1e-9, abs=1e-9 * max(1.0, np.max(np.abs(want))))
    assert np.array_equal(native.least_squares(a, b, 3)[0], x)


def test_least_squares_of_an_ill_conditioned_full_rank_matrix():
    """Too close to singular for a plain back substitution to be trusted:
    the pivoted solver judges it, as lstsq would."""
    rng = np.random.default_rng(2)
    u, _ = np.linalg.qr(rng.normal(size=(600, 12)))
    v, _ = np.linalg.qr(rng.normal(size=(12, 12)))
    a = u @ np.diag(np.logspace(0, -11, 12)) @ v
    b = rng.normal(size=600)
    x, rank = native.least_squares(a, b)
    want, _, want_rank, _ = np.linalg.lstsq(a, b, rcond=None)
    assert rank == want_rank == 12
    # As good a fit as lstsq's, whose own is this far from the best.
    assert np.linalg.norm(a @ x - b) <= np.linalg.norm(a @ want - b) * (1 + 1e-9)


def test_least_squares_of_repeated_and_zero_columns():
    a = np.column_stack([np.ones(10), np.ones(10), np.zeros(10), np.arange(10.0)])
    b = 2.0 + 0.5 * np.arange(10.0)
    x, rank = native.least_squares(a, b)
    assert rank == 2
    assert x == pytest.approx([1.0, 1.0, 0.0, 0.5])


@pytest.mark.parametrize("shape, low, high", [
    ("bell", 0, 1),
    ("triangle", -1, 2),  # rows where no rule fires among them
])
def test_a_pass_gives_the_same_bits_on_any_number_of_threads(shape, low, high):
    X = RNG.uniform(low, high, (5000, 2))
    y = np.cos(2 * X[:, 0]) * X[:, 1]
    L = layout(shape, 1)
    one = run(L, L.params, L.consequents, X, y, solve=True, threads=1)
    assert (one[5] > 0) == (shape == "triangle")
    for threads in (2, 4, 7):
        other = run(L, L.params, L.consequents, X, y, solve=True, threads=threads)
        assert np.array_equal(one[0], other[0]) and one[1] == other[1]
        assert np.array_equal(one[2], other[2]) and np.array_equal(one[3], other[3]) and one[5] == other[5]


@pytest.mark.parametrize("rows", [1, 3, 4, 5, 13])
@pytest.mark.parametrize("shape", ["triangle", "bell"])
def test_rows_taken_together_give_each_rows_own_bits(rows, shape):
    """The pass takes rows several at a time: with a short last block, and
    rows where no rule fires (out of the triangles' reach) among them, its
    sums are the rows' own, one pass each, added in row order."""
    L = layout(shape, 1)
    X, y = X2[:rows].copy(), Y2[:rows]
    X[1::3] = 5.0
    c = np.random.default_rng(2).normal(0, 1, L.consequents.shape)
    _, sse, g_params, g_consequents, _, _ = run(L, L.params, c, X, y)
    alone = [run(L, L.params, c, X[i:i + 1], y[i:i + 1]) for i in range(rows)]
    want_sse, want_params, want_consequents = 0.0, np.zeros_like(g_params), np.zeros_like(g_consequents)
    for one in alone:
        want_sse, want_params, want_consequents = want_sse + one[1], want_params + one[2], want_consequents + one[3]
    assert sse == want_sse and np.array_equal(g_params, want_params)
    assert np.array_equal(g_consequents, want_consequents)
    # The least squares' design of the same rows: lstsq's solution.
    solved = run(L, L.params, c, X, y, solve=True)[0]
    w = np.column_stack(list(L.system.strengths(x1=X[:, 0], x2=X[:, 1]).values()))
    total = w.sum(axis=1, keepdims=True)
    normal = np.divide(w, total, out=np.zeros_like(w), where=total != 0)
    design = (normal[:, :, None] * np.column_stack([X, np.ones(rows)])[:, None, :]).reshape(rows, -1)
    want = np.linalg.lstsq(design, y, rcond=None)[0].reshape(solved.shape)
    assert solved == pytest.approx(want, rel=1e-9, abs=1e-9 * max(1.0, np.max(np.abs(want))))


def test_tune_fits_sinc_and_leaves_the_system_as_it_was():
    X, y = sinc_data()
    s = learn.grid_system(X, y, terms=4, shape="bell")
    before = pickle.dumps(s)
    trained, history = learn.tune(s, X, y, epochs=60, step_size=0.1)
    assert pickle.dumps(s) == before
    assert len(history["train_rmse"]) == len(history["step_size"]) == 60 and history["validation_rmse"] is None
    assert min(history["train_rmse"]) < 0.5 * history["train_rmse"][0]
    # The System returned evaluates to its epoch's error.
    predicted = trained.evaluate({"x1": X[:, 0], "x2": X[:, 1]})["y"]
    rmse = math.sqrt(np.mean((predicted - y) ** 2))
    assert rmse == pytest.approx(min(history["train_rmse"]), rel=1e-9)
    assert len(trained.rules) == 16 and trained.variable("y").defuzzifier == "weighted_average"


def test_with_validation_data_the_best_epoch_is_returned():
    X, y = sinc_data()
    s = learn.grid_system(X, y, terms=3, shape="gaussian")
    Xv = X + 0.5
    yv = np.interp(Xv[:, 0], X[:, 0], y)
    trained, history = learn.tune(s, X, y, epochs=30, validation=(Xv, yv), step_size=0.05)
    best = min(history["validation_rmse"])
    predicted = trained.evaluate({"x1": Xv[:, 0], "x2": Xv[:, 1]})["y"]
    assert math.sqrt(np.mean((predicted - yv) ** 2)) == pytest.approx(best, rel=1e-9)


def rmse(s, X, y):
    """The System's own error on the rows, as it evaluates them."""
    return math.sqrt(np.mean((s.evaluate(dict(zip(s.inputs, X.T)))["y"] - y) ** 2))


def wave(X):
    return np.sin(3 * X[:, 0]) + X[:, 1]


def triangle(c, w):
    return ql.triangle(c - w, c, c + w)


def two_inputs(order=1, shape=ql.gaussian, clamp=(True, True), when_no_rule_fires=1.0, width=0.4):
    """Two terms an input over [0, 1], at its ends, each input clamped as
    `clamp` says."""
    s = ql.System("two", conjunction="product")
    for name, clamps in zip(("x1", "x2"), clamp):
        s.input(name, 0, 1, terms={"a": shape(0.0, width), "b": shape(1.0, width)}, clamp=clamps)
    zero = ql.linear(0, 0, 0) if order == 1 else ql.constant(0.0)
    s.output("y", -1, 3, terms={f"r{r}": zero for r in range(4)}, defuzzifier="weighted_average",
             when_no_rule_fires=when_no_rule_fires)
    for r, (a, b) in enumerate(itertools.product("ab", repeat=2)):
        s.rule(f"if x1 is {a} and x2 is {b} then y is r{r}")
    return s


def beyond(rng, rows=120):
    """Rows over [-1, 2]: beyond [0, 1] on either side."""
    X = rng.uniform(-1, 2, (rows, 2))
    return X, wave(X)


def case_validation_beyond_the_triangles(rng):
    X = rng.uniform(0, 1, (100, 2))
    return learn.grid_system(X, wave(X), terms=3, shape="triangle"), X, wave(X), beyond(rng), {}


def case_training_rows_beyond_the_triangles(rng):
    inside = rng.uniform(0, 1, (100, 2))
    X, y = beyond(rng)
    return learn.grid_system(inside, wave(inside), terms=3, shape="triangle"), X, y, None, {}


def case_clamped_inputs(rng):
    X, y = beyond(rng)
    return two_inputs(), X, y, beyond(rng), {}


def case_one_input_clamped_no_rule_firing_and_the_gradient_method(rng):
    X, y = beyond(rng)
    return two_inputs(0, triangle, clamp=(True, False)), X, y, beyond(rng), {"method": "gradient"}


# Rows the System evaluates otherwise than as they are given.
REPORTED = [case_validation_beyond_the_triangles, case_training_rows_beyond_the_triangles, case_clamped_inputs,
            case_one_input_clamped_no_rule_firing_and_the_gradient_method]


@pytest.mark.parametrize("case", REPORTED)
def test_the_errors_of_the_epoch_kept_are_the_returned_systems_own(case):
    s, X, y, validation, settings = case(np.random.default_rng(7))
    trained, history = learn.tune(s, X, y, epochs=15, validation=validation, step_size=0.05, **settings)
    judged = history["validation_rmse"] or history["train_rmse"]
    kept = int(np.argmin(judged))
    assert rmse(trained, X, y) == pytest.approx(history["train_rmse"][kept], rel=1e-9)
    if validation is not None:
        assert rmse(trained, *validation) == pytest.approx(history["validation_rmse"][kept], rel=1e-9)


@pytest.mark.parametrize("case", REPORTED)
def test_each_epochs_errors_are_its_systems_own(case):
    s, X, y, validation, settings = case(np.random.default_rng(8))
    seen = []

    def check(system, history):
        assert rmse(system, X, y) == pytest.approx(history["train_rmse"][-1], rel=1e-9)
        if validation is not None:
            assert rmse(system, *validation) == pytest.approx(history["validation_rmse"][-1], rel=1e-9)
        seen.append(len(history["train_rmse"]))
    _, history = learn.tune(s, X, y, epochs=10, validation=validation, step_size=0.05, callback=check, **settings)
    assert seen == list(range(1, 11)) and len(history["train_rmse"]) == 10


@pytest.mark.parametrize("policy", [math.nan, "raise"])
@pytest.mark.parametrize("where, message", [
    ("training", "no rule fires on [0-9]+ of the 120 training rows, where the System's output is "
                 "when_no_rule_fires="),
    ("validation", "no rule fires on [0-9]+ of the 120 validation rows"),
])
def test_rows_where_no_rule_fires_and_the_output_is_no_number_are_refused(policy, where, message):
    rng = np.random.default_rng(9)
    inside = rng.uniform(0, 1, (100, 2))
    # Triangles that reach every row in [0, 1], not all in [-1, 2].
    s = two_inputs(shape=triangle, clamp=(False, False), when_no_rule_fires=policy, width=0.7)
    X, y = beyond(rng)
    if where == "training":
        rows, validation = (X, y), None
    else:
        rows, validation = (inside, wave(inside)), (X, y)
    with pytest.raises(ValueError, match=message):
        learn.tune(s, *rows, epochs=3, validation=validation)


def test_an_epoch_where_rows_stop_firing_and_the_output_there_is_nan_is_nan_and_never_kept():
    """Every row fires at the start; long steps move the triangles off
    some, where the System gives NaN."""
    X = np.random.default_rng(1).uniform(0, 1, (60, 2))
    s = two_inputs(shape=triangle, clamp=(False, False), when_no_rule_fires=math.nan, width=0.7)
    errors = []
    trained, history = learn.tune(s, X, wave(X), epochs=12, step_size=0.5,
                                  callback=lambda system, _: errors.append(rmse(system, X, wave(X))))
    assert np.isnan(history["train_rmse"]).any() and not np.isnan(history["train_rmse"][0])
    assert history["train_rmse"] == pytest.approx(errors, rel=1e-9, nan_ok=True)
    assert rmse(trained, X, wave(X)) == pytest.approx(np.nanmin(history["train_rmse"]), rel=1e-9)


def test_tune_follows_a_plain_numpy_model_of_jangs_rule():
    """Bell terms written out, least squares by lstsq, gradients by
    central differences: the same errors epoch by epoch."""
    X, y = X2[:60], Y2[:60]
    s = learn.grid_system(X, y, terms=2, shape="bell")
    _, history = learn.tune(s, X, y, epochs=20, step_size=0.05)
    low, high = X.min(axis=0), X.max(axis=0)
    # (input, term, [centre, width, slope]); rules in grid order.
    p = np.array([[[lo, (hi - lo) / 2, 2.0], [hi, (hi - lo) / 2, 2.0]] for lo, hi in zip(low, high)])
    pairs = [(a, b) for a in range(2) for b in range(2)]

    def design(p):
        mu = 1 / (1 + np.abs((X[:, :, None] - p[None, :, :, 0]) / p[None, :, :, 1]) ** (2 * p[None, :, :, 2]))
        w = np.column_stack([mu[:, 0, a] * mu[:, 1, b] for a, b in pairs])
        w = w / w.sum(axis=1, keepdims=True)
        ones = np.column_stack([X, np.ones(len(X))])
        return (w[:, :, None] * ones[:, None, :]).reshape(len(X), -1)

    def sse(p, c):
        return float(np.sum((design(p) @ c - y) ** 2))
    size, errors, grown, shrunk = 0.05, [], -4, -4
    for _ in range(20):
        c = np.linalg.lstsq(design(p), y, rcond=None)[0]
        errors.append(math.sqrt(sse(p, c) / len(y)))
        g = np.zeros_like(p)
        for i in np.ndindex(p.shape):
            e = np.zeros_like(p)
            e[i] = 1e-6
            g[i] = (sse(p + e, c) - sse(p - e, c)) / 2e-6
        p = p - size * g / np.linalg.norm(g)
        # Jang's rule, each change counted from its own last one.
        d, n = np.diff(errors[-5:]), len(errors) - 1
        if n >= 4 and n - shrunk >= 4 and list(np.sign(d)) == [1, -1, 1, -1]:
            size, shrunk = size * 0.9, n
        if n >= 4 and n - grown >= 4 and (d < 0).all():
            size, grown = size * 1.1, n
    assert history["train_rmse"] == pytest.approx(errors, rel=1e-7)
    assert errors[-1] < 0.8 * errors[0]


# "gradient": passes without the least squares, on the threads all the same.
@pytest.mark.parametrize("method", ["hybrid", "gradient"])
@pytest.mark.parametrize("threads", [1, 3])
def test_tune_gives_the_same_system_on_any_number_of_threads(threads, method):
    X = RNG.uniform(0, 1, (3000, 2))
    y = np.sin(4 * X[:, 0]) - X[:, 1]
    s = learn.grid_system(X, y, terms=2, shape="triangle", order=0)
    a, _ = learn.tune(s, X, y, epochs=5, method=method, threads=1)
    b, _ = learn.tune(s, X, y, epochs=5, method=method, threads=threads)
    assert a.dumps("fll") == b.dumps("fll")


@pytest.mark.parametrize("rows, inputs, terms, order", [
    # 171 rules: pieces of 1,026 rows, and a last one of 1,024, whose padded
    # leading dimension is longer than a whole piece's.
    (2050, 1, 171, 0),
    # 2,048 rules of 11 inputs, 24,576 consequents: room for the 50 rows
    # there are, not for a whole piece of six rows a consequent.
    (50, 11, 2, 1),
])
def test_tune_takes_pieces_of_any_size(rows, inputs, terms, order):
    X = RNG.uniform(0, 1, (rows, inputs))
    y = np.sin(4 * X.sum(axis=1))
    s = learn.grid_system(X, y, terms=terms, order=order)
    a, history = learn.tune(s, X, y, epochs=2, threads=1)
    b, _ = learn.tune(s, X, y, epochs=2, threads=2)
    assert np.isfinite(history["train_rmse"]).all() and a.dumps("fll") == b.dumps("fll")


def test_a_pass_larger_than_the_machine_is_a_memory_error_that_gives_the_sizes():
    """4,096 rules of 13 coefficients on 200,000 rows: some 400 GB, refused
    before any of it is had, with grid_system's advice (it was a
    MemoryError with no message)."""
    X = RNG.uniform(0, 1, (200_000, 12))
    y = X.sum(axis=1)
    s = learn.grid_system(X[:100], y[:100], terms=2)
    message = (r"^tune\(\): the pass over 200,000 rows of 4,096 rules of 13 coefficients asks for [0-9.]+ GB: "
               r"[0-9.]+ GB for the least squares of 53,248 unknowns and [0-9.]+ GB for the design of each of 4 "
               r"workers, more than .*; give fewer terms, or use cluster_system\(\)$")
    with pytest.raises(MemoryError, match=message):
        learn.tune(s, X, y, epochs=1, threads=4)


def trained(shape, order):
    """A system trained a few epochs on three terms a side, and rows inside
    its inputs' ranges (which both peers need) to evaluate it on."""
    X, y = sinc_data()
    s, _ = learn.tune(learn.grid_system(X, y, terms=3, shape=shape, order=order), X, y, epochs=5, step_size=0.1)
    rows = np.random.default_rng(3).uniform(-9.5, 9.5, (200, 2))
    mine = s.evaluate({"x1": rows[:, 0], "x2": rows[:, 1]})["y"]
    return s, rows, mine, s.variable("y").high - s.variable("y").low


@needs_octave
@pytest.mark.parametrize("shape", learn.SHAPES)
@pytest.mark.parametrize("order", [0, 1])
def test_a_trained_system_saved_as_fis_gives_octaves_evalfis(shape, order, tmp_path):
    s, rows, mine, span = trained(shape, order)
    if shape == "bell":
        # Octave's gbellmf takes integral slopes only (MATLAB's any): here
        # the trained system's slopes are rounded, in both engines.
        L = learn._Layout(s)
        slopes = L.params.copy()
        slopes[2::3] = np.round(slopes[2::3])
        s = L.system_with(slopes, L.consequents)
        mine = s.evaluate({"x1": rows[:, 0], "x2": rows[:, 1]})["y"]
    # Octave merges equal values by AggMethod, which for sums of heights
    # is rounding only, and gives NaN where no rule fires: the writer says so.
    with pytest.warns(ql.FormatWarning, match="merged with 'sum'.*when_no_rule_fires.*change at most: y by [0-9.]+e-1[5-7] "):
        s.save(tmp_path / "trained.fis")
    want = evalfis(tmp_path / "trained.fis", rows, tmp_path)[:, 0]
    np.testing.assert_allclose(mine, want, rtol=0, atol=1e-9 * span)


@pytest.mark.needs("fuzzylite")
@pytest.mark.parametrize("shape", learn.SHAPES)
@pytest.mark.parametrize("order", [0, 1])
def test_a_trained_system_saved_as_fll_gives_the_fuzzylite_commands_numbers(shape, order, tmp_path):
    s, _, _, span = trained(shape, order)
    s.save(tmp_path / "trained.fll")
    header, data = fuzzylite_outputs(tmp_path / "trained.fll", 21)
    assert header == ["x1", "x2", "y"]
    mine = s.evaluate({"x1": data[:, 0], "x2": data[:, 1]})["y"]
    # fuzzylite fires no rule of strength 1e-6 or less.
    decided = np.array([any(0 < h <= 1e-6 for h in s.strengths(x1=a, x2=b).values()) for a, b in data[:, :2]])
    assert decided.mean() < 0.5
    np.testing.assert_allclose(mine[~decided], data[~decided, 2], rtol=0, atol=1e-9 * span)


@pytest.mark.parametrize("errors, changes", [
    # Reductions all along: larger after the 4th, 8th and 12th.
    (list(range(20, 7, -1)), {4: 1.1, 8: 1.1, 12: 1.1}),
    # Up and down all along: smaller after the 4th and 8th.
    ([1, 2, 1, 2, 1, 2, 1, 2, 1, 2], {4: 0.9, 8: 0.9}),
    ([1, 2, 3, 2, 1, 2, 3], {}),
    ([3, 2, 1], {}),
])
def test_the_step_size_follows_jangs_rule(errors, changes):
    steps = learn._StepSize(1.0)
    sizes = [steps.update(errors[:n + 1]) for n in range(len(errors))]
    want, size = [], 1.0
    for n in range(len(errors)):
        size *= changes.get(n, 1.0)
        want.append(size)
    assert sizes == pytest.approx(want)


@pytest.mark.parametrize("shape, given, kept", [
    ("triangle", [0.9, 0.1, 0.5], lambda least: [0.1, 0.5, 0.9]),  # corners put in order
    ("triangle", [0.5, 0.5, 0.5], lambda least: [0.5, 0.5, 0.5 + least]),  # a collapsed term gets some width
    ("trapezoid", [0.9, 0.2, 0.1, 0.4], lambda least: [0.1, 0.2, 0.4, 0.9]),
    ("bell", [0.5, -3.0, 2.0], lambda least: [0.5, least, 2.0]),
    ("gaussian", [0.5, 0.0], lambda least: [0.5, least]),
    ("gaussian", [0.5, 0.25], lambda least: [0.5, 0.25]),
])
def test_terms_stay_valid(shape, given, kept):
    L = layout(shape, 1)
    params = L.params.copy()
    params[:len(given)] = given
    least = 1e-6 * L.spans[L.input_of[0]]  # a millionth of the input's span
    got = L.valid(params)
    assert list(got[:len(given)]) == kept(least)
    assert np.array_equal(got[len(given):], L.valid(L.params)[len(given):])


def test_grid_systems_partition_each_input():
    s = learn.grid_system(X2, Y2, terms=3, shape="trapezoid", names=["a", "b"])
    assert s.inputs == ("a", "b") and len(s.rules) == 9
    assert s.rules[0] == "if a is mf1 and b is mf1 then y is r1"
    assert s.rules[1] == "if a is mf1 and b is mf2 then y is r2"
    a = s.variable("a")
    middle = 0.5 * (a.low + a.high)
    # Neighbours cross at one half.
    crossing = 0.5 * (a.low + middle)
    assert a.terms["mf1"](crossing) == pytest.approx(0.5) and a.terms["mf2"](crossing) == pytest.approx(0.5)


@pytest.mark.parametrize("call, message", [
    (lambda: learn.grid_system(X2, Y2[:5]), "one target per row"),
    (lambda: learn.grid_system(X2[:, 0], Y2), "shape \\(rows, inputs\\)"),
    (lambda: learn.grid_system(np.where(X2 > 0.5, np.nan, X2), Y2), "finite"),
    (lambda: learn.grid_system(X2, Y2, shape="sigmoid"), "shape must be one of"),
    (lambda: learn.grid_system(X2, Y2, terms=1), "terms must be an integer of at least 2"),
    (lambda: learn.grid_system(X2, Y2, order=2), "order must be 0 or 1"),
    (lambda: learn.grid_system(X2, Y2, names=["a", "a"]), "distinct"),
    # 50 ** 12 rules, refused before any is made (they took all memory).
    (lambda: learn.grid_system(np.tile(X2, 6), Y2, terms=50), "at most 65,536 rules, not 50 terms \\*\\* 12"),
    (lambda: learn.tune(learn.grid_system(X2, Y2), X2, Y2, method="newton"), "method must be one of"),
    (lambda: learn.tune(learn.grid_system(X2, Y2), X2, Y2, step_size=0), "step_size must be a positive"),
    (lambda: learn.tune(learn.grid_system(X2, Y2), X2, Y2, epochs=0), "epochs must be an integer"),
    (lambda: learn.tune(learn.grid_system(X2, Y2), X2[:, :1], Y2), "one column of X per input"),
    (lambda: learn.tune(learn.grid_system(X2, Y2), X2, Y2, validation=X2), "pair"),
])
def test_bad_arguments_are_refused(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def mamdani():
    s = ql.System()
    s.input("a", 0, 1, lo=ql.triangle(0, 0, 1), hi=ql.triangle(0, 1, 1))
    s.output("y", 0, 1, lo=ql.triangle(0, 0, 1))
    s.rule("if a is lo then y is lo")
    return s


def minimum_tsk():
    s = ql.System()
    s.input("a", 0, 1, lo=ql.triangle(0, 0, 1), hi=ql.triangle(0, 1, 1))
    s.output("y", 0, 1, c=ql.constant(1.0), defuzzifier="weighted_average")
    s.rule("if a is lo then y is c")
    return s


def sigmoid_input():
    s = ql.System(conjunction="product")
    s.input("a", 0, 1, up=ql.sigmoid(0.5, 4))
    s.output("y", 0, 1, c=ql.constant(1.0), defuzzifier="weighted_average")
    s.rule("if a is up then y is c")
    return s


def hedged():
    s = ql.System(conjunction="product")
    s.input("a", 0, 1, lo=ql.triangle(0, 0, 1))
    s.output("y", 0, 1, c=ql.constant(1.0), defuzzifier="weighted_average")
    s.rule("if a is very lo then y is c")
    return s


@pytest.mark.parametrize("make, message", [
    (mamdani, "Takagi-Sugeno output"),
    (minimum_tsk, "joined by the product"),
    (sigmoid_input, "is a sigmoid"),
    (hedged, "without hedges"),
])
def test_systems_tune_cannot_train_are_refused_with_the_reason(make, message):
    with pytest.raises(ValueError, match=message):
        learn.tune(make(), X2[:, :1], Y2, epochs=1)


@pytest.mark.needs("sklearn")
def test_the_regressor_passes_scikit_learns_checks():
    from sklearn.exceptions import SkipTestWarning
    from sklearn.utils.estimator_checks import check_estimator

    # One rule per cluster and one epoch: the checks' data of ten features
    # would make a grid of 1,024 rules (which pass too, in 8 times the
    # time).  The checks of the array API say they skip (pandas', in the
    # test extra, run).
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", SkipTestWarning)
        results = check_estimator(learn.AnfisRegressor(init="cluster", epochs=1), on_fail=None)
    failed = [(r["check_name"], str(r["exception"])) for r in results if r["status"] == "failed"]
    assert failed == [] and len(results) > 40


@pytest.mark.needs("sklearn")
def test_the_regressor_works_in_pipelines_searches_and_pickles():
    from sklearn.model_selection import GridSearchCV, cross_val_score
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    X, y = sinc_data()
    pipeline = make_pipeline(StandardScaler(), learn.AnfisRegressor(terms=3, epochs=5, step_size=0.1))
    assert cross_val_score(pipeline, X, y, cv=3).shape == (3,)
    search = GridSearchCV(learn.AnfisRegressor(epochs=3), {"terms": [2, 3]}, cv=2).fit(X, y)
    assert search.best_params_["terms"] in (2, 3)
    m = learn.AnfisRegressor(terms=3, epochs=10, step_size=0.1).fit(X, y, validation=(X, y))
    copy = pickle.loads(pickle.dumps(m))
    assert np.array_equal(copy.predict(X), m.predict(X))
    assert len(m.history_["validation_rmse"]) == 10 and m.system_.variable("y").defuzzifier == "weighted_average"


@pytest.mark.needs("sklearn")
def test_the_regressor_explains_its_predictions():
    X, y = sinc_data()
    m = learn.AnfisRegressor(terms=3, epochs=3, step_size=0.1).fit(X, y)
    e = m.explain(X[:50])
    assert np.array_equal(e.values["y"], m.predict(X[:50])) and len(e) == len(m.system_.rules)
    v = m.system_.variable("y")
    total = np.sum(list(e.contributions["y"].values()), axis=0)
    assert np.abs(total - e.values["y"]).max() <= 1e-12 * (v.high - v.low)
    with pytest.raises(ValueError, match="features"):
        m.explain(X[:5, :1])


def test_clusters_make_one_rule_each():
    rng = np.random.default_rng(3)
    centres = np.array([[0.2, 0.2], [0.8, 0.7], [0.3, 0.9]])
    X = np.concatenate([c + rng.normal(0, 0.03, (40, 2)) for c in centres])
    y = np.concatenate([np.full(40, v) for v in (1.0, 3.0, 2.0)]) + rng.normal(0, 0.01, 120)
    s = learn.cluster_system(X, y, radius=0.3)
    assert len(s.rules) == 3
    found = np.array([[s.variable(f"x{i + 1}").terms[f"c{n + 1}"].params[0] for i in range(2)] for n in range(3)])
    assert np.sort(np.linalg.norm(found[:, None] - centres[None], axis=2).min(axis=1)).max() < 0.1
    trained, history = learn.tune(s, X, y, epochs=5)
    assert history["train_rmse"][0] < 0.05


@pytest.mark.parametrize("radius", [0, 1.5, True, "0.5"])
def test_a_cluster_radius_is_a_number_in_the_unit_cube(radius):
    with pytest.raises(ValueError, match="radius must be"):
        learn.cluster_system(X2, Y2, radius=radius)


def test_verbose_shows_the_epochs_and_errors(capsys):
    X, y = sinc_data()
    learn.tune(learn.grid_system(X, y), X, y, epochs=3, validation=(X, y), verbose=True)
    err = capsys.readouterr().err
    assert "epoch 3/3" in err and "train rmse" in err and "validation rmse" in err and err.endswith("\n")


def test_ctrl_c_between_epochs_keeps_the_best_system_so_far(monkeypatch):
    X, y = sinc_data()
    s = learn.grid_system(X, y)
    calls = []
    real = native.LearningPlan

    class Interrupted:
        def __init__(self, **fields):
            self.plan = real(**fields)

        def hybrid(self, params):
            calls.append(1)
            if len(calls) == 3:
                raise KeyboardInterrupt
            return self.plan.hybrid(params)
    monkeypatch.setattr(learn.native, "LearningPlan", Interrupted)
    trained, history = learn.tune(s, X, y, epochs=10)
    assert len(history["train_rmse"]) == 2 and len(trained.rules) == len(s.rules)


def test_the_mackey_glass_series():
    x = learn.mackey_glass()
    assert len(x) == 1200 and x[0] == 1.2
    # Before t = 17 the delayed term is 0: x decays as 1.2 exp(-t / 10).
    assert np.abs(x[:17] - 1.2 * np.exp(-0.1 * np.arange(17))).max() < 1e-9
    # Then the attractor, within its known bounds.
    assert 0.2 < x[118:].min() < 0.5 and 1.2 < x[118:].max() < 1.4
    assert np.array_equal(learn.mackey_glass(300), x[:300])
    # Runge-Kutta's accuracy, the history's jump at delayed time 0 included:
    # within 1e-4 of a step fifty times finer over t < 200 (an x0 read as
    # the delayed value in the step before the jump is 1.6e-2 away).
    fine = learn.mackey_glass(200, step=0.002)
    assert np.abs(x[:200] - fine).max() < 1e-4


@pytest.mark.parametrize("bad, message", [
    ({"step": 0.3}, "whole numbers"), ({"tau": 17.05}, "whole numbers"), ({"n": 0}, "n must be an integer"),
    ({"step": 0}, "step must be a positive number"), ({"step": float("nan")}, "step must be a positive"),
    ({"step": True}, "step must be a positive"), ({"tau": float("inf")}, "tau must be a positive"),
    ({"tau": -17}, "tau must be a positive"), ({"x0": float("nan")}, "x0 must be a finite number"),
    ({"x0": "1.2"}, "x0 must be a finite"),
])
def test_the_mackey_glass_series_refuses_bad_arguments(bad, message):
    with pytest.raises(ValueError, match=message):
        learn.mackey_glass(**bad)


_L = layout("bell", 1, terms=2)
_FIELDS = dict(kinds=_L.kinds, offsets=_L.offsets, rule_terms=_L.rule_terms, rows=X2, targets=Y2, order=_L.order,
               threads=2, no_fire=_L.no_fire)
_ARGUMENTS = dict(params=_L.params, consequents=_L.consequents)


def _plan_and_passes(fields, params, consequents):
    plan = native.LearningPlan(**fields)
    plan.hybrid(params)
    plan.gradient(params, consequents)
    plan.error(params, consequents)


@settings(max_examples=examples(300), deadline=None)
@given(st.sampled_from([*_FIELDS, *_ARGUMENTS]), JUNK)
@example("threads", 10**9)  # no scratch for more workers than there is work
@example("no_fire", np.array([0.0]))  # an array is no float (older NumPy warned converting it)
def test_the_native_plan_and_its_passes_refuse_any_one_argument_replaced_or_run(name, junk):
    fields, arguments = dict(_FIELDS), dict(_ARGUMENTS)
    (fields if name in fields else arguments)[name] = junk
    refuses_or_runs(_plan_and_passes, fields, arguments["params"], arguments["consequents"])


@pytest.mark.parametrize("change, error, message", [
    ({"rows": X2.tolist()}, TypeError, "field 'rows' must be a two-dimensional float64 array, not list"),
    ({"order": 1.0}, TypeError, "field 'order' must be an int, not float"),
    ({"no_fire": None}, TypeError, "field 'no_fire' must be a float, not NoneType"),
    ({"threads": None, "extra": 1}, TypeError, "field 'threads' must be an int"),
    ({"extra": 1}, TypeError, "got an unknown field 'extra'"),
    ({"targets": Y2[:-1]}, SystemError, "LearningPlan: shapes not checked"),
])
def test_the_plans_fields_are_checked_by_name_and_type_as_they_arrive(change, error, message):
    with pytest.raises(error, match=re.escape(message)):
        native.LearningPlan(**{**_FIELDS, **change})
    with pytest.raises(TypeError, match="missing the field 'kinds'"):
        native.LearningPlan(**{k: v for k, v in _FIELDS.items() if k != "kinds"})


def test_a_plan_keeps_its_own_copy_of_the_rows():
    X, y = X2.copy(), Y2.copy()
    plan = _L.plan(X, y, 1)
    before = plan.hybrid(_L.params)
    X[:], y[:] = 0.0, 0.0
    after = plan.hybrid(_L.params)
    assert np.array_equal(before[0], after[0]) and before[1] == after[1]


@settings(max_examples=examples(200), deadline=None)
@given(st.lists(JUNK, max_size=4))
def test_the_native_least_squares_only_raises(args):
    refuses_or_runs(native.least_squares, *args)


@pytest.mark.parametrize("fmt", ["fll", "fis"])
def test_tune_trains_a_system_read_from_a_file(fmt, tmp_path):
    X, y = X2, Y2
    s, _ = learn.tune(learn.grid_system(X, y, terms=2, shape="gaussian"), X, y, epochs=2)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ql.FormatWarning)  # FIS: Octave's merge of equal values
        s.save(tmp_path / f"s.{fmt}")
    loaded = ql.load(tmp_path / f"s.{fmt}")
    again, history = learn.tune(loaded, X, y, epochs=3)
    mine, _ = learn.tune(s, X, y, epochs=3)
    assert len(history["train_rmse"]) == 3
    columns = {"x1": X[:, 0], "x2": X[:, 1]}
    np.testing.assert_allclose(again.evaluate(columns)["y"], mine.evaluate(columns)["y"], rtol=0, atol=1e-12)
