"""Learning beyond one regression (quorinlogic.learn): several outputs
sharing one premise, the classifier, names from the data, the defaults on
wide data and validation the scikit-learn way."""

import math
import pickle
import warnings

import numpy as np
import pytest

import quorinlogic as ql
from quorinlogic import learn

from conftest import evalfis, needs_octave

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
    (lambda: learn.tune(tipping(), TIPS, np.zeros((200, 2)), method="pso"), r"per output of the system \(1\)"),
    (lambda: learn.tune(tipping(), TIPS[:, :1], TIPS[:, 0], method="nelder-mead"), "one column of X per input"),
    (lambda: learn.tune(tipping(), TIPS, TIPS[:, 0], method="pso", validation=(TIPS, TIPS)),
     "validation needs the 2 columns of X and 1 of y"),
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


# -- the estimators -----------------------------------------------------------

needs_sklearn = pytest.mark.needs("sklearn")


def iris():
    from sklearn.datasets import load_iris

    return load_iris(return_X_y=True)


@needs_sklearn
@pytest.mark.parametrize("estimator", [learn.AnfisClassifier, learn.AnfisRegressor])
def test_the_estimators_with_their_defaults_pass_scikit_learns_checks(estimator):
    from sklearn.exceptions import SkipTestWarning
    from sklearn.utils.estimator_checks import check_estimator

    # With pandas, the checks of DataFrames run too; without the array
    # API's setting, its check says it skips.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", SkipTestWarning)
        results = check_estimator(estimator(), on_fail=None)
    failed = [(r["check_name"], str(r["exception"])) for r in results if r["status"] == "failed"]
    assert failed == [] and len(results) > 40


@needs_sklearn
def test_iris_in_ten_stratified_folds_with_three_rules():
    from sklearn.model_selection import StratifiedKFold, cross_val_score

    X, y = iris()
    model = learn.AnfisClassifier(init="cluster", radius=0.7, epochs=20)
    scores = cross_val_score(model, X, y, cv=StratifiedKFold(10, shuffle=True, random_state=0))
    assert scores.mean() >= 0.95
    assert len(model.fit(X, y).system_.rules) <= 9


@needs_sklearn
@pytest.mark.parametrize("labels", [["setosa", "versicolor", "virginica"], [0, 1, 2], ["no", "yes"]])
def test_the_classifiers_scores_probabilities_and_classes_agree(labels):
    X, y = iris()
    if len(labels) == 2:
        X, y = X[50:], y[50:] - 1
    y = np.array(labels, dtype=object)[y] if isinstance(labels[0], str) else y
    model = learn.AnfisClassifier(init="cluster", radius=0.7, epochs=10).fit(X, y)
    assert list(model.classes_) == labels
    scores, p = model.decision_function(X), model.predict_proba(X)
    predicted = model.predict(X)
    assert p.shape == (len(X), len(labels)) and np.allclose(p.sum(axis=1), 1.0) and (p >= 0).all()
    assert np.array_equal(model.classes_[p.argmax(axis=1)], predicted)
    assert np.allclose(np.exp(model.predict_log_proba(X)), p)
    if len(labels) == 2:
        assert scores.shape == (len(X),) and np.array_equal(predicted, model.classes_[(scores > 0).astype(int)])
        assert model.system_.outputs == ("yes",)
    else:
        assert scores.shape == (len(X), 3) and np.array_equal(predicted, model.classes_[scores.argmax(axis=1)])
        assert model.system_.outputs == tuple(f"y{c}" if isinstance(c, int) else c for c in labels)
    assert (predicted == y).mean() > 0.9


@needs_sklearn
def test_the_classifier_refuses_one_class_and_unknown_validation_classes():
    X, y = iris()
    with pytest.raises(ValueError, match="at least two classes, not one class"):
        learn.AnfisClassifier(epochs=1).fit(X[:50], y[:50])
    with pytest.raises(ValueError, match=r"validation classes not in the training rows: \[2\]"):
        learn.AnfisClassifier(epochs=1).fit(X[:100], y[:100], validation=(X[100:], y[100:]))


@needs_sklearn
def test_the_classifier_works_in_pipelines_searches_and_pickles():
    from sklearn.model_selection import GridSearchCV
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    X, y = iris()
    search = GridSearchCV(make_pipeline(StandardScaler(), learn.AnfisClassifier(init="cluster", epochs=5)),
                          {"anfisclassifier__radius": [0.5, 0.8]}, cv=3).fit(X, y)
    assert search.best_params_["anfisclassifier__radius"] in (0.5, 0.8) and search.best_score_ > 0.8
    model = learn.AnfisClassifier(init="cluster", epochs=5).fit(X, y, validation=(X[::3], y[::3]))
    copy = pickle.loads(pickle.dumps(model))
    assert np.array_equal(copy.predict_proba(X), model.predict_proba(X))
    assert len(model.history_["validation_rmse"]) == 5


@needs_sklearn
@needs_octave
def test_an_exported_classifier_gives_octaves_scores(tmp_path):
    X, y = iris()
    model = learn.AnfisClassifier(init="cluster", radius=0.7, epochs=10).fit(X, y)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ql.FormatWarning)  # Octave's merge of equal values, and no rule firing
        model.system_.save(tmp_path / "iris.fis")
    np.testing.assert_allclose(evalfis(tmp_path / "iris.fis", X, tmp_path), model.decision_function(X),
                               rtol=0, atol=1e-9)


@needs_sklearn
def test_a_two_dimensional_y_gives_one_output_a_column():
    model = learn.AnfisRegressor(terms=2, epochs=5).fit(X3, Y3)
    assert model.predict(X3[:4]).shape == (4, 3) and model.system_.outputs == ("y1", "y2", "y3")
    assert learn.AnfisRegressor(epochs=2).fit(X3, Y3[:, :1]).predict(X3[:4]).shape == (4, 1)
    assert learn.AnfisRegressor(epochs=2).fit(X3, Y3[:, 0]).predict(X3[:4]).shape == (4,)


# Names that a System takes as they are, and what the others become.
NAMES = [
    (["age", "bmi", "s_1"], ["age", "bmi", "s_1"], {}),
    (["body mass", "2nd", "if"], ["body_mass", "x2nd", "if_"], {"body mass": "body_mass", "2nd": "x2nd",
                                                                 "if": "if_"}),
    (["a b", "a_b", "(c)"], ["a_b", "a_b_2", "_c_"], {"a b": "a_b", "a_b": "a_b_2", "(c)": "_c_"}),
    (["very", "", "é"], ["very_", "x", "_"], {"very": "very_", "": "x", "é": "_"}),
]


@pytest.mark.parametrize("given, made, changed", NAMES)
def test_names_are_made_valid_for_a_system(given, made, changed):
    assert learn._valid_names(given, "x") == (made, changed)


@pytest.mark.needs("sklearn", "pandas")
def test_a_dataframes_columns_name_the_inputs_and_a_series_the_output(tmp_path):
    import pandas as pd

    frame = pd.DataFrame(X3, columns=["speed", "load", "heat"])
    model = learn.AnfisRegressor(epochs=3).fit(frame, pd.Series(Y3[:, 0], name="power"))
    assert list(model.feature_names_in_) == ["speed", "load", "heat"]
    assert model.system_.inputs == ("speed", "load", "heat") and model.system_.outputs == ("power",)
    model.system_.save(tmp_path / "learned.fll")
    loaded = ql.load(tmp_path / "learned.fll")
    assert loaded.inputs == ("speed", "load", "heat") and loaded.outputs == ("power",)
    assert np.array_equal(model.predict(frame), loaded.evaluate(dict(zip(loaded.inputs, X3.T)))["power"])
    several = learn.AnfisRegressor(epochs=2).fit(frame, pd.DataFrame(Y3[:, :2], columns=["power", "cost"]))
    assert several.system_.outputs == ("power", "cost")


@pytest.mark.needs("sklearn", "pandas")
def test_names_that_are_not_valid_are_made_so_with_a_warning():
    import pandas as pd

    frame = pd.DataFrame(X3[:, :2], columns=["body mass", "if"])
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        # The output's name is taken by an input: it gets a suffix.
        model = learn.AnfisRegressor(epochs=2).fit(frame, pd.Series(Y3[:, 0], name="body_mass"))
    assert [str(w.message) for w in seen] == [
        "the feature names are not all valid for a System: 'body mass' as 'body_mass', 'if' as 'if_'",
        "the output names are not all valid for a System: 'body_mass' as 'body_mass_2'"]
    assert all(w.category is UserWarning and w.filename == __file__ for w in seen)
    assert model.system_.inputs == ("body_mass", "if_") and model.system_.outputs == ("body_mass_2",)


@needs_sklearn
def test_wide_data_starts_from_a_few_clusters_of_constant_rules():
    X = RNG.uniform(0, 1, (300, 10))
    y = X[:, 0] - 2 * X[:, 1] + 0.1 * RNG.normal(size=300)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        model = learn.AnfisRegressor(epochs=3).fit(X, y)
    s = model.system_
    assert len(s.rules) <= 4 and {t.kind for t in s.variable("y").terms.values()} == {"constant"}
    assert len(learn.AnfisRegressor(epochs=2, max_rules=2).fit(X, y).system_.rules) <= 2
    # Four inputs or fewer, with rows enough: the grid, as before; clusters
    # where the grid would have more rules than max_rules.
    assert len(learn.AnfisRegressor(epochs=2).fit(X[:, :4], y).system_.rules) == 16
    assert len(learn.AnfisRegressor(epochs=2, max_rules=8).fit(X[:, :4], y).system_.rules) <= 8


@needs_sklearn
def test_more_rules_than_rows_is_said_and_more_than_max_rules_refused():
    with pytest.warns(UserWarning, match="the System has 27 rules, more than the 20 rows"):
        learn.AnfisRegressor(init="grid", terms=3, epochs=1).fit(X3[:20], Y3[:20, 0])
    with pytest.raises(ValueError, match="makes 27 rules, more than max_rules=10"):
        learn.AnfisRegressor(init="grid", terms=3, max_rules=10, epochs=1).fit(X3, Y3[:, 0])


@needs_sklearn
@pytest.mark.parametrize("estimator", [learn.AnfisRegressor, learn.AnfisClassifier])
def test_early_stopping_sets_rows_aside_and_stops(estimator):
    y = Y3[:, 0] if estimator is learn.AnfisRegressor else (Y3[:, 0] > np.median(Y3[:, 0])).astype(int)
    model = estimator(epochs=40, early_stopping=True, validation_fraction=0.2, n_iter_no_change=2, tol=1e9,
                      random_state=0).fit(X3, y)
    assert model.n_iter_ == 3 and len(model.history_["validation_rmse"]) == 3
    again = estimator(epochs=40, early_stopping=True, validation_fraction=0.2, random_state=0).fit(X3, y)
    assert again.n_iter_ == 40
    assert again.system_.dumps("fll") == estimator(epochs=40, early_stopping=True, validation_fraction=0.2,
                                                   random_state=0).fit(X3, y).system_.dumps("fll")


@needs_sklearn
def test_an_estimators_swarm_is_seeded_by_its_random_state():
    def fitted(seed):
        return learn.AnfisRegressor(method="pso", epochs=3, random_state=seed).fit(X3[:, :2], Y3[:, 0])
    assert np.array_equal(fitted(0).predict(X3[:, :2]), fitted(0).predict(X3[:, :2]))
    assert not np.array_equal(fitted(0).predict(X3[:, :2]), fitted(1).predict(X3[:, :2]))


@needs_sklearn
@pytest.mark.parametrize("setting, message", [
    ({"epochs": 0}, "'epochs' parameter of AnfisRegressor must be an int in the range \\[1, inf\\)"),
    ({"order": 2}, r"'order' parameter of AnfisRegressor must be a str among \{'auto'\} or an? int among \{0, 1\}"),
    ({"init": "random"}, "'init' parameter of AnfisRegressor must be a str among"),
    ({"validation_fraction": 1.0}, "'validation_fraction' parameter of AnfisRegressor must be a float in the "
                                   "range \\(0.0, 1.0\\)"),
    ({"step_size": -1.0}, "'step_size' parameter"),
])
def test_parameters_are_checked_as_scikit_learn_checks_its_own(setting, message):
    with pytest.raises(ValueError, match=message):
        learn.AnfisRegressor(**setting).fit(X3, Y3[:, 0])


# -- searches without gradients -----------------------------------------------

def tipping(shift=0.0):
    """A Mamdani tipping System; `shift` moves its terms off."""
    s = ql.System("tipping")
    s.input("service", 0, 10, poor=ql.gaussian(shift, 1.5), average=ql.gaussian(5 + shift, 1.5),
            good=ql.gaussian(10 - shift, 1.5))
    s.input("food", 0, 10, rancid=ql.trapezoid(0, 0, 1 + shift, 3 + shift),
            delicious=ql.trapezoid(7 - shift, 9, 10, 10))
    s.output("tip", 0, 30, cheap=ql.triangle(0, 5 + shift, 10 + shift), average=ql.triangle(10, 15 - shift, 20),
             generous=ql.triangle(20 - shift, 25, 30))
    s.rule("if service is poor or food is rancid then tip is cheap")
    s.rule("if service is average then tip is average")
    s.rule("if service is good or food is delicious then tip is generous")
    return s


TIPS = np.random.default_rng(0).uniform(0, 10, (200, 2))


def tip_rmse(s):
    return math.sqrt(np.mean((outputs_of(s, TIPS)[:, 0] - outputs_of(tipping(), TIPS)[:, 0]) ** 2))


@pytest.mark.parametrize("method, epochs", [("pso", 300), ("nelder-mead", 3000)])
def test_a_mamdani_system_with_its_terms_moved_off_is_tuned_back(method, epochs):
    s = tipping(1.5)
    tuned, history = learn.tune(s, TIPS, outputs_of(tipping(), TIPS)[:, 0], epochs=epochs, method=method,
                                random_state=0)
    assert tip_rmse(tuned) < tip_rmse(s) / 10
    assert tip_rmse(tuned) == pytest.approx(history["train_rmse"][-1], rel=1e-12)
    assert history["train_rmse"] == sorted(history["train_rmse"], reverse=True)
    assert tuned.rules == s.rules and tuned.variable("tip").defuzzifier == s.variable("tip").defuzzifier


def test_a_swarm_gives_the_same_system_for_a_seed_on_any_number_of_threads():
    # Rows enough for three workers.
    X = np.random.default_rng(1).uniform(0, 10, (3100, 2))
    y = outputs_of(tipping(), X)[:, 0]
    a, ha = learn.tune(tipping(1.0), X, y, epochs=8, method="pso", random_state=3, threads=1)
    b, hb = learn.tune(tipping(1.0), X, y, epochs=8, method="pso", random_state=3, threads=3)
    c, _ = learn.tune(tipping(1.0), X, y, epochs=8, method="pso", random_state=4, threads=1)
    def terms(s):
        return repr([s.terms(name) for name in s.inputs + s.outputs])
    assert terms(a) == terms(b) != terms(c) and ha == hb


@pytest.mark.parametrize("kind, params, narrowest, want", [
    ("triangle", [0.9, 0.1, 0.5], 0.01, [0.1, 0.5, 0.9]),
    ("pi_shape", [3.0, 1.0, 1.0, 2.0], 0.01, [1.0, 1.01, 2.0, 3.0]),
    ("ramp", [2.0, 2.0], 0.01, [2.0, 2.01]),
    ("trapezoid", [0.7, 0.1, 0.2, 0.1], 0.01, [0.1, 0.1, 0.2, 0.7]),
    ("gaussian2", [0.7, 0.1, 0.2, 0.1], 0.01, [0.7, 0.1, 0.2, 0.1]),  # its means in any order
    ("sigmoid", [5.0, -2.0], 0.01, [5.0, -2.0]),
])
def test_a_searched_terms_parameters_are_put_in_its_kinds_order(kind, params, narrowest, want):
    got = learn._ordered(kind, np.array(params), narrowest)
    assert got.tolist() == pytest.approx(want)
    ql.Term(kind, got.tolist())


def test_a_search_tunes_several_takagi_sugeno_outputs_and_keeps_the_best_on_validation_rows():
    s = learn.grid_system(X3[:100, :2], Y3[:100, :2], terms=2, shape="gaussian", order=0)
    seen = []
    tuned, history = learn.tune(s, X3[:100, :2], Y3[:100, :2], epochs=20, method="nelder-mead",
                                validation=(X3[100:, :2], Y3[100:, :2]), callback=lambda system, h: seen.append(1))
    # An iteration a call, as scipy makes them (at most `epochs`).
    assert len(seen) == len(history["train_rmse"]) == len(history["validation_rmse"]) <= 20
    assert history["train_rmse"][-1] < history["train_rmse"][0]
    assert math.sqrt(np.mean((outputs_of(tuned, X3[100:, :2]) - Y3[100:, :2]) ** 2)) == pytest.approx(
        history["validation_rmse"][-1], rel=1e-12)
