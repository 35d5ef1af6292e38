"""The plots of a System draw what they say (matplotlib, when installed)."""

import re

import numpy as np
import pytest

import quorinlogic as ql
from conftest import require

require("matplotlib")
import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from quorinlogic import plot  # noqa: E402


@pytest.fixture
def system():
    s = ql.System()
    s.input("service", 0, 10, poor=ql.gaussian(0, 1.5), good=ql.gaussian(5, 1.5))
    s.input("food", 0, 10, rancid=ql.trapezoid(0, 0, 1, 3))
    s.output("tip", 0, 30, cheap=ql.triangle(0, 5, 10), average=ql.triangle(10, 15, 20))
    s.rule("if service is poor or food is rancid then tip is cheap")
    s.rule("if service is good then tip is average")
    yield s
    plt.close("all")


def test_terms(system):
    ax = plot.terms(system, "service")
    assert [line.get_label() for line in ax.get_lines()] == ["poor", "good"]
    x, y = ax.get_lines()[1].get_data()
    assert x[0] == 0 and x[-1] == 10 and y.max() == pytest.approx(1.0)


def test_output_marks_the_value(system):
    ax = plot.output(system, "tip", service=3.0, food=8.0)
    value = system(service=3.0, food=8.0)["tip"]
    marked = [line for line in ax.get_lines() if line.get_label().startswith("tip =")]
    assert len(marked) == 1 and marked[0].get_xdata()[0] == value
    x, m, v = system.aggregated(service=3.0, food=8.0)["tip"]
    assert v == value and np.array_equal(x, system.universe("tip")) and 0 < m.max() <= 1


def test_surface_and_activations(system):
    ax = plot.surface(system, "tip", "service", "food", resolution=9)
    assert (ax.get_xlabel(), ax.get_ylabel(), ax.get_zlabel()) == ("service", "food", "tip")
    assert plot.surface(system, resolution=5).get_title() == "tip over service and food"
    with pytest.warns(DeprecationWarning, match="the output comes first"):
        old = plot.surface(system, "food", "service", "tip", resolution=5)
    assert (old.get_xlabel(), old.get_ylabel(), old.get_zlabel()) == ("food", "service", "tip")
    ax = plot.activations(system, service=3.0, food=8.0)
    assert [t.get_text().replace("\n", " ") for t in ax.get_yticklabels()] == list(system.rules)
    assert [p.get_width() for p in ax.patches] == list(system.strengths(service=3.0, food=8.0).values())


@pytest.mark.parametrize("surfaces, titles", [
    (True, ["terms of service", "terms of food", "terms of tip", "tip over service and food"]),
    (False, ["terms of service", "terms of food", "terms of tip"]),
])
def test_a_whole_system_is_one_figure_outside_pyplot(system, surfaces, titles, tmp_path):
    before = plt.get_fignums()
    fig = plot.system(system, surfaces=surfaces, resolution=5)
    assert isinstance(fig, matplotlib.figure.Figure)
    assert plt.get_fignums() == before  # a notebook shows it once, as the result
    assert [ax.get_title() for ax in fig.axes] == titles
    fig.savefig(tmp_path / "system.png")
    assert (tmp_path / "system.png").stat().st_size > 1000


@pytest.mark.parametrize("draw, error, message", [
    (lambda s: plot.terms(s, "servce"), KeyError, "no variable named 'servce' (did you mean 'service'?)"),
    (lambda s: plot.output(s, "service", service=3.0, food=8.0), ValueError, "'service' is an input"),
    (lambda s: plot.output(s, "tpi", service=3.0, food=8.0), KeyError, "did you mean 'tip'?"),
    (lambda s: plot.surface(s, "tip", "service", "tip"), ValueError, "'tip' is an output"),
])
def test_plots_name_what_they_cannot_draw(system, draw, error, message):
    with pytest.raises(error, match=re.escape(message)):
        draw(system)


def test_a_takagi_sugeno_output_is_drawn_by_its_values():
    s = ql.System()
    s.input("x", 0, 1, lo=ql.ramp(1, 0), hi=ql.ramp(0, 1))
    s.output("y", 0, 2, c=ql.constant(0.5), f=ql.linear(1.5, 0.25), defuzzifier="weighted_average")
    s.rule("if x is lo then y is c").rule("if x is hi then y is f")
    ax = plot.terms(s, "y")
    assert [line.get_label() for line in ax.get_lines()] == ["c = 0.5", "f = 1.5 x + 0.25"]
    c, f = ax.get_lines()
    assert np.all(c.get_ydata() == 0.5) and np.allclose(f.get_ydata(), 1.5 * f.get_xdata() + 0.25)
    assert ax.get_xlabel() == "x" and ax.get_ylabel() == "y"
    ax = plot.output(s, "y", x=0.25)
    marked = [line.get_label() for line in ax.get_lines()]
    assert marked == [f"y = {s(x=0.25)['y']:.4g}"]
    plt.close("all")


def test_terms_before_and_after_training_and_the_error_curves():
    from quorinlogic import learn

    X = np.linspace(0, 1, 40)[:, None]
    y = np.sin(4 * X[:, 0])
    s = learn.grid_system(X, y, terms=3, shape="gaussian")
    trained, history = learn.tune(s, X, y, epochs=15, validation=(X[::3] + 0.01, y[::3]), step_size=0.05)
    ax = plot.terms(trained, "x1", before=s)
    lines = ax.get_lines()
    assert [line.get_label() for line in lines] == ["_mf1", "_mf2", "_mf3", "mf1", "mf2", "mf3"]
    assert [line.get_linestyle() for line in lines] == ["--"] * 3 + ["-"] * 3
    assert [line.get_color() for line in lines[:3]] == [line.get_color() for line in lines[3:]]
    assert np.allclose(lines[1].get_ydata(), s.variable("x1").terms["mf2"](lines[1].get_xdata()))
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["mf1", "mf2", "mf3"]
    ax = plot.history(history)
    train, check, best = ax.get_lines()
    assert list(train.get_ydata()) == history["train_rmse"] and list(check.get_ydata()) == history["validation_rmse"]
    least = int(np.argmin(history["validation_rmse"]))
    assert (best.get_xdata()[0], best.get_ydata()[0]) == (least + 1, history["validation_rmse"][least])
    _, alone = learn.tune(s, X, y, epochs=3)
    assert [line.get_label() for line in plot.history(alone).get_lines()] == ["training"]
    plt.close("all")


def test_the_rule_viewer_draws_a_row_per_rule_and_the_merged_outputs(system, tmp_path):
    fig = plot.rules(system, service=3.0, food=8.0)
    assert isinstance(fig, matplotlib.figure.Figure)
    axes = np.array(fig.axes).reshape(3, 3)
    assert [ax.get_title() for ax in axes[0]] == ["service", "food", "tip"]
    # Rule 1 reads both inputs, rule 2 service alone: a term each, shaded up
    # to its degree; the input's value marked.
    degrees = system.explain(service=3.0, food=8.0).degrees
    shade = axes[0][0].collections[0].get_paths()[0].vertices[:, 1]
    assert shade.max() == pytest.approx(degrees["service", "poor"])
    assert len(axes[1][1].get_lines()) == 1 and not axes[1][1].collections  # food: its value alone
    # Each consequent implied by its rule's strength (the minimum).
    strengths = system.strengths(service=3.0, food=8.0)
    implied = axes[1][2].collections[0].get_paths()[0].vertices[:, 1]
    assert implied.max() == pytest.approx(strengths["if service is good then tip is average"])
    assert axes[2][2].get_xlabel() == f"tip = {system(service=3.0, food=8.0)['tip']:.4g}"
    fig.savefig(tmp_path / "rules.png")


def test_the_rule_viewer_shows_the_rules_that_fired_beyond_thirty():
    s = ql.System()
    s.input("x", 0, 40, **{f"t{k}": ql.triangle(k - 1, k, k + 1) for k in range(40)})
    s.output("y", 0, 1, mid=ql.triangle(0, 0.5, 1))
    for k in range(40):
        s.rule(f"if x is t{k} then y is mid")
    fig = plot.rules(s, x=10.5)
    assert len(fig.axes) == 2 * 3
    assert fig.get_suptitle() == "the 2 of 40 rules that fired"
    assert [ax.get_ylabel() for ax in fig.axes[::2][:2]] == ["11\n0.50", "12\n0.50"]  # t10 is rule 11


def test_the_rule_viewer_draws_takagi_sugeno_and_tsukamoto_values():
    s = ql.System()
    s.input("x", 0, 1, lo=ql.ramp(1, 0), hi=ql.ramp(0, 1))
    s.output("y", 0, 4, one=ql.constant(1.0), lin=ql.linear(3.0, 0.5), defuzzifier="weighted_average")
    s.output("z", 0, 1, up=ql.ramp(0, 1), down=ql.ramp(1, 0), defuzzifier="weighted_average")
    s.rule("if x is lo then y is one and z is up")
    s.rule("if x is hi then y is lin and z is down")
    fig = plot.rules(s, x=0.25)
    axes = np.array(fig.axes).reshape(3, 3)
    _, located = s.locations(x=0.25)
    for row, (_, height, consequents) in enumerate(located):
        for column, (_, _, h, z) in zip((1, 2), consequents):
            stem = axes[row][column].collections[0].get_segments()[0]
            assert stem.tolist() == [[z, 0.0], [z, h]]
    assert len(axes[0][2].get_lines()) == 2  # Tsukamoto: the term and its point
    plt.close("all")


def test_contributions_are_a_waterfall_from_0_to_the_value(system):
    ax = plot.contributions(system, service=3.0, food=8.0)
    shares = system.explain(service=3.0, food=8.0).contributions["tip"]
    bars = ax.patches
    assert [bar.get_width() for bar in bars[:-1]] == pytest.approx([v for v in shares.values() if v])
    assert bars[0].get_x() == 0
    for before, after in zip(bars, bars[1:-1]):
        assert after.get_x() == pytest.approx(before.get_x() + before.get_width())
    value = system(service=3.0, food=8.0)["tip"]
    assert bars[-1].get_width() == pytest.approx(value) and bars[-2].get_x() + bars[-2].get_width() == \
        pytest.approx(value, abs=1e-12)
    with pytest.raises(ValueError, match="'food' is an input"):
        plot.contributions(system, "food", service=3.0, food=8.0)
    with pytest.raises(TypeError, match="takes one number per input"):
        plot.contributions(system, service=[3.0, 4.0], food=8.0)


def test_the_rule_viewer_draws_in_a_figure_it_is_given(system):
    before = plt.get_fignums()
    plot.rules(system, service=3.0, food=8.0)
    assert plt.get_fignums() == before  # outside pyplot unless given a pyplot figure
    fig = plt.figure()
    assert plot.rules(system, fig=fig, service=3.0, food=8.0) is fig and len(fig.axes) == 9
    assert tuple(fig.get_size_inches()) == pytest.approx((2.4 * 3 + 1.0, 0.55 * 3 + 1.6))
