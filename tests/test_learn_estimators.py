"""Learning beyond one regression (quorinlogic.learn): several outputs
sharing one premise."""

import math

import numpy as np
import pytest

import quorinlogic as ql
from quorinlogic import learn

RNG = np.random.default_rng(11)
X3 = RNG.uniform(0, 1, (150, 3))
Y3 = np.column_stack([np.sin(3 * X3[:, 0]) + X3[:, 1], X3[:, 2] ** 2 - X3[:, 0], np.cos(2 * X3[:, 1])])


def outputs_of(s, X):
    values = s.evaluate(dict(zip(s.inputs, X.T)))
    return np.column_stack([values[name] for name in s.outputs])


def one_output(s, j):
    """`s` with its output j alone: the same inputs, terms and rules."""
    new = ql.System(s.name, conjunction="product")
    for name in s.inputs:
        v = s.variable(name)
        new.input(name, v.low, v.high, terms=dict(v.terms), clamp=v.clamp)
    o = s.variable(s.outputs[j])
    new.output(o.name, o.low, o.high, terms=dict(o.terms), defuzzifier="weighted_average",
               when_no_rule_fires=o.when_no_rule_fires)
    for rule in s.parsed_rules:
        new.rule(f"{rule.text.split(' then ')[0]} then {o.name} is {dict(rule.consequents)[o.name]}")
    return new


@pytest.mark.parametrize("make", [
    lambda X, Y: learn.grid_system(X, Y, terms=2, shape="bell"),
    lambda X, Y: learn.grid_system(X, Y, terms=2, shape="triangle", order=0),
    lambda X, Y: learn.cluster_system(X, Y, radius=0.6),
])
def test_several_outputs_agree_with_one_output_fits_on_the_same_premise(make):
    """Each output's consequents are its own least squares for the shared
    premise: after training, a one-output fit of each column on the
    trained premise (held fixed: one epoch, whose System is the one
    returned) gives the same numbers."""
    s = make(X3, Y3)
    assert s.outputs == ("y1", "y2", "y3") and all(len(r.consequents) == 3 for r in s.parsed_rules)
    trained, history = learn.tune(s, X3, Y3, epochs=15, step_size=0.05)
    assert history["train_rmse"][-1] < history["train_rmse"][0]
    together = outputs_of(trained, X3)
    for j in range(3):
        alone, _ = learn.tune(one_output(trained, j), X3, Y3[:, j], epochs=1)
        np.testing.assert_allclose(outputs_of(alone, X3)[:, 0], together[:, j], rtol=0, atol=1e-12)
    # The history's RMSE is over every value of every output.
    kept = int(np.argmin(history["train_rmse"]))
    assert math.sqrt(np.mean((together - Y3) ** 2)) == pytest.approx(history["train_rmse"][kept], rel=1e-9)


@pytest.mark.parametrize("method", ["hybrid", "gradient"])
def test_each_epochs_errors_over_several_outputs_are_its_systems_own(method):
    s = learn.grid_system(X3[:, :2], Y3[:, :2], terms=3, shape="gaussian")
    Xv, Yv = X3[100:, :2], Y3[100:, :2]
    seen = []

    def check(system, history):
        seen.append(math.sqrt(np.mean((outputs_of(system, X3[:100, :2]) - Y3[:100, :2]) ** 2)))
        assert math.sqrt(np.mean((outputs_of(system, Xv) - Yv) ** 2)) == pytest.approx(
            history["validation_rmse"][-1], rel=1e-9)
    _, history = learn.tune(s, X3[:100, :2], Y3[:100, :2], epochs=6, validation=(Xv, Yv), method=method,
                            step_size=0.05, callback=check)
    assert history["train_rmse"] == pytest.approx(seen, rel=1e-9)


def test_one_output_gives_the_same_bits_from_a_column():
    s = learn.grid_system(X3[:, :2], Y3[:, 0], terms=2)
    a, ha = learn.tune(s, X3[:, :2], Y3[:, 0], epochs=5)
    b, hb = learn.tune(s, X3[:, :2], Y3[:, :1], epochs=5)
    assert a.dumps("fll") == b.dumps("fll") and ha == hb


@pytest.mark.parametrize("call, message", [
    (lambda: learn.tune(learn.grid_system(X3, Y3), X3, Y3[:, :2]), r"one column per output of the system \(3\)"),
    (lambda: learn.tune(learn.grid_system(X3, Y3), X3, Y3[:, 0]), r"one column per output of the system \(3\)"),
    (lambda: learn.grid_system(X3, Y3, outputs=["a", "b"]), "outputs must be 3 distinct"),
    (lambda: learn.grid_system(X3, Y3, names=["a", "b", "y2"]), "other than the outputs'"),
    (lambda: learn.grid_system(X3, np.zeros((150, 2, 2))), r"shape \(150,\) or \(150, outputs\)"),
    (lambda: learn.cluster_system(X3, Y3, max_rules=0), "max_rules must be an integer of at least 1"),
    (lambda: learn.tune(learn.grid_system(X3, Y3), X3, Y3, n_iter_no_change=0), "n_iter_no_change must be"),
])
def test_bad_several_output_arguments_are_refused(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_a_rule_without_a_consequent_on_every_output_is_refused():
    s = learn.grid_system(X3[:, :1], Y3[:, :2], terms=2)
    s.rule("if x1 is mf1 then y1 is r1")
    with pytest.raises(ValueError, match="one consequent on each output"):
        learn.tune(s, X3[:, :1], Y3[:, :2], epochs=1)


def test_the_clusters_kept_are_the_first_found():
    every = learn.cluster_system(X3, Y3, radius=0.3)
    assert len(every.rules) > 3
    first = learn.cluster_system(X3, Y3, radius=0.3, max_rules=3)
    assert len(first.rules) == 3
    assert [first.variable("x1").terms[f"c{n}"] for n in (1, 2, 3)] == \
        [every.variable("x1").terms[f"c{n}"] for n in (1, 2, 3)]


@pytest.mark.parametrize("patience, tol, stops_at", [(1, 1e9, 2), (3, 1e9, 4), (None, 1e9, 12), (2, 0.0, 12)])
def test_tune_stops_after_epochs_without_improvement(patience, tol, stops_at):
    s = learn.grid_system(X3[:, :2], Y3[:, 0], terms=2)
    _, history = learn.tune(s, X3[:, :2], Y3[:, 0], epochs=12, n_iter_no_change=patience, tol=tol)
    assert len(history["train_rmse"]) == stops_at
