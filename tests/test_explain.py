"""System.explain: each rule's share of every output adds up to the output's
value (to 1e-12 of its range) on systems of every kind, the values are
evaluate()'s bits, one row is a batch's row, and a rule that does not fire
has no share and changes no value."""

import math

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import quorinlogic as ql

from conftest import examples
from test_column_path import DEFUZZIFIERS, ROWS, SAMPLED, TERMS, TNORMS, bits, rules, systems
from test_system import controller_systems


def tipping(overlap=False, **output):
    s = ql.System("tipping")
    s.input("service", 0, 10, poor=ql.ramp(6 if overlap else 5, 0), good=ql.ramp(4 if overlap else 5, 10))
    s.output("tip", 0, 25, low=ql.triangle(0, 5, 10), high=ql.triangle(15, 20, 25), **output)
    s.rule("if service is poor then tip is low")
    s.rule("if service is good then tip is high")
    return s


def assert_shares_add_up(s, e):
    values = e.values
    for name, shares in e.contributions.items():
        o = s.variable(name)
        value = values[name].reshape(-1)
        total = np.sum([np.asarray(v).reshape(-1) for v in shares.values()], axis=0)
        # Where no rule fired for it the value is its no-fire value and
        # every share is 0; NaN values have NaN shares.
        nan = np.isnan(value)
        assert np.isnan(total[nan]).all()
        some = ~nan & (total != 0)
        assert np.abs(total[some] - value[some]).max(initial=0) <= 1e-12 * (o.high - o.low), name
        for rule, share in shares.items():
            idle = np.asarray(e.strengths[rule]).reshape(-1) == 0
            assert (np.asarray(share).reshape(-1)[idle & ~nan] == 0).all(), rule


@pytest.mark.parametrize("sampled", [False, True], ids=["sums", "sampled"])
@settings(max_examples=examples(100), deadline=None)
@given(data=st.data())
def test_shares_add_up_and_values_are_evaluates_bits(sampled, data):
    s = data.draw(systems(sampled))
    e = s.explain(**ROWS)
    assert_shares_add_up(s, e)
    evaluated = s.evaluate(ROWS)
    for name in s.outputs:
        assert (bits(e.values[name]) == bits(evaluated[name])).all(), name
    strengths = s.strengths(**ROWS)
    for rule in e:
        assert (bits(e[rule]) == bits(strengths[rule])).all()
    # One row is a batch's row, bit for bit.
    for row in (3, 70, 145):
        one = s.explain(a=ROWS["a"][row], b=ROWS["b"][row])
        for name, shares in one.contributions.items():
            assert bits([shares[r] for r in shares]).tolist() == \
                bits([e.contributions[name][r][row] for r in shares]).tolist()


def sampled_system(texts, defuzzifier, implication, aggregation):
    """The tile tests' inputs and sampled outputs, with these rules in one
    block that fires every rule as it comes."""
    s = ql.System()
    for name in ("a", "b"):
        s.input(name, 0, 1, terms=TERMS)
    s.output("y", 0, 1, terms=SAMPLED["y"], defuzzifier=defuzzifier, implication=implication,
             aggregation=aggregation)
    s.output("w", -2, 2, terms=SAMPLED["w"], aggregation=aggregation)
    s.output("z", -5, 5, terms=SAMPLED["z"], defuzzifier="weighted_average", aggregation=aggregation)
    for text in texts:
        s.rule(text)
    return s


@settings(max_examples=examples(60), deadline=None)
@given(data=st.data())
def test_a_rule_of_strength_0_has_no_share_and_leaving_it_out_changes_no_value(data):
    texts = data.draw(st.lists(rules(SAMPLED), min_size=2, max_size=8))
    settings_ = (data.draw(st.sampled_from(DEFUZZIFIERS)), data.draw(st.sampled_from(TNORMS)),
                 data.draw(st.sampled_from(["maximum", "sum", "probabilistic_sum"])))
    s = sampled_system(texts, *settings_)
    row = data.draw(st.integers(0, len(ROWS["a"]) - 1))
    e = s.explain(a=ROWS["a"][row], b=ROWS["b"][row])
    kept = [text for text, strength in zip(texts, e.strengths.values()) if strength != 0]
    for shares in e.contributions.values():
        assert all(share == 0 or math.isnan(share) for share, strength in zip(shares.values(), e.strengths.values())
                   if strength == 0)
    if kept:
        fewer = sampled_system(kept, *settings_)(a=ROWS["a"][row], b=ROWS["b"][row])
        assert bits(list(fewer.values())).tolist() == bits([e.values[o] for o in s.outputs]).tolist()


@pytest.mark.parametrize("aggregation", ["maximum", "sum", "probabilistic_sum"])
@pytest.mark.parametrize("defuzzifier", ["centroid", "weighted_mean", "bisector", "som", "mom", "lom",
                                         "first_plateau"])
def test_sampled_shares_are_attributed_as_documented(aggregation, defuzzifier):
    # Rules that fire together, with sets that do not overlap.
    s = tipping(True, aggregation=aggregation, defuzzifier=defuzzifier, implication="product")
    service = np.linspace(0, 10, 41)
    e = s.explain(service=service)
    merged = e.aggregated["tip"]
    x = s.universe("tip")
    poor, good = ([e.strengths[r][:, None] * s.terms("tip")[t](x) for r, t in zip(e, ("low", "high"))])
    share = e.contributions["tip"]["if service is poor then tip is low"]
    value = e.values["tip"]
    fired = (e.strengths["if service is poor then tip is low"] > 0) & (e.strengths["if service is good then tip is high"] > 0)
    # The implied sets do not overlap: every attribution gives each rule
    # the part of its own set.
    poor, merged, value = poor[fired], merged[fired], value[fired]
    if defuzzifier in ("centroid", "weighted_mean"):
        w = np.full(len(x), x[1] - x[0]) if defuzzifier == "centroid" else np.ones(len(x))
        if defuzzifier == "centroid":
            w[[0, -1]] /= 2
        expected = (poor * w * x).sum(axis=1) / (merged * w).sum(axis=1)
    elif defuzzifier == "bisector":
        w = np.full(len(x), x[1] - x[0])
        w[[0, -1]] /= 2
        expected = value * (poor * w).sum(axis=1) / (merged * w).sum(axis=1)
    else:
        top = merged == merged.max(axis=1, keepdims=True)
        expected = value * (poor * top).sum(axis=1) / (merged * top).sum(axis=1)
    assert fired.sum() > 5
    np.testing.assert_allclose(share[fired], expected, rtol=1e-12, atol=1e-12)
    assert_shares_add_up(s, e)


@pytest.mark.parametrize("aggregation, first, second", [
    # The maximum gives every sample to the first rule that sets it; the sum
    # gives each its own set: half each.
    ("maximum", 0.5, 0.0), ("sum", 0.25, 0.25)])
def test_equal_rules_share_a_sample_by_the_merge(aggregation, first, second):
    s = ql.System()
    s.input("x", 0, 1, hi=ql.ramp(0, 1))
    s.output("y", 0, 1, mid=ql.triangle(0, 0.5, 1), aggregation=aggregation)
    s.rule("if x is hi then y is mid")
    s.rule("if x is hi then y is mid")
    e = s.explain(x=0.5)
    assert list(e.contributions["y"].values()) == pytest.approx([first, second], abs=1e-12)
    assert float(e.values["y"]) == pytest.approx(0.5, abs=1e-12)


@pytest.mark.parametrize("defuzzifier, aggregation, expected", [
    ("weighted_average", None, [0.5 * 1.0 / 0.75, 0.25 * 2.0 / 0.75]),
    ("weighted_sum", None, [0.5 * 1.0, 0.25 * 2.0]),
    # Merged: equal values' heights go to the first that sets the maximum.
    ("weighted_sum", "maximum", [0.5 * 1.0, 0.25 * 2.0]),
])
def test_takagi_sugeno_shares_are_h_z_over_the_heights(defuzzifier, aggregation, expected):
    s = ql.System()
    s.input("x", 0, 1, lo=ql.constant(0.5), hi=ql.constant(0.25))
    s.output("y", 0, 4, one=ql.constant(1.0), two=ql.constant(2.0), defuzzifier=defuzzifier,
             aggregation=aggregation)
    s.rule("if x is lo then y is one")
    s.rule("if x is hi then y is two")
    e = s.explain(x=0.0)
    assert list(e.contributions["y"].values()) == pytest.approx(expected, abs=1e-15)


def test_negative_heights_merged_with_others_keep_their_shares():
    # A sum of two degrees above 1/2 is above 1, and "extremely" of it
    # (1 - 2 (1 - x)^2) negative: merged by the sum with a height of the
    # same value, each keeps its own.
    s = ql.System(disjunction="sum")
    s.input("x", 0, 1, one=ql.constant(0.9))
    s.output("z", 0, 4, c=ql.constant(2.0), defuzzifier="weighted_sum", aggregation="sum")
    s.rule("if x is one then z is c")
    s.rule("if x is one or x is one then z is extremely c")
    e = s.explain(x=0.0)
    low = 1 - 2 * (1 - 1.8) ** 2
    assert float(e.values["z"]) == pytest.approx((0.9 + low) * 2.0, abs=1e-12)
    assert list(e.contributions["z"].values()) == pytest.approx([0.9 * 2.0, low * 2.0], abs=1e-12)


def test_one_row_is_a_mapping_of_rule_to_strength():
    s = tipping()
    e = s.explain(service=4.0)
    assert isinstance(e, ql.Explanation)
    assert dict(e.items()) == s.strengths(service=4.0) == {"if service is poor then tip is low": 0.2,
                                                           "if service is good then tip is high": 0.0}
    assert e.values["tip"].shape == () and float(e.values["tip"]) == s(service=4.0)["tip"]
    assert e.degrees == {("service", "poor"): 0.2, ("service", "good"): 0.0}
    x, merged, value = s.aggregated(service=4.0)["tip"]
    assert (bits(e.aggregated["tip"]) == bits(merged)).all()
    # Arrays: the same mapping, of arrays in the inputs' shape.
    e = s.explain(service=[[2.0], [4.0]])
    assert e["if service is poor then tip is low"].shape == (2, 1)
    assert e.aggregated["tip"].shape == (2, 1, 101)
    assert e.degrees["service", "poor"] == pytest.approx(np.array([[0.6], [0.2]]), abs=1e-15)


def test_degrees_are_before_hedges_and_of_clamped_inputs():
    s = ql.System(clamp=True)
    s.input("x", 0, 1, hi=ql.ramp(0, 2))
    s.output("y", 0, 1, mid=ql.triangle(0, 0.5, 1))
    s.rule("if x is very hi then y is mid")
    e = s.explain(x=[0.5, 3.0])
    assert e.degrees["x", "hi"].tolist() == [0.25, 0.5]
    assert e.strengths["if x is very hi then y is mid"].tolist() == [0.0625, 0.25]


def test_the_summary_says_each_fired_rule_and_counts_the_others():
    _, s = next(controller_systems())
    e = s.explain(service=7.0, food=8.0)
    shares = [f"{v:+.1f}" for v in e.contributions["tip"].values()]
    value = f"{float(e.values['tip']):.1f}"
    assert e.summary().splitlines() == [
        f"if service is good (0.60) -> tip is average (0.60): {shares[1]} of {value}",
        f"if service is excellent (0.40) or food is delicious (0.60) -> tip is generous (0.60): {shares[2]} of {value}",
        "1 rule did not fire.",
    ]
    e = s.explain(service=[7.0, 3.0], food=[8.0, 2.0])
    assert e.summary(1).splitlines()[0].startswith(
        "if service is poor (0.40) or food is rancid (0.60) -> tip is cheap (0.60): +")
    assert e.summary(-1) == e.summary(1)
    # A consequent as written, with its height after its hedges.
    s.rule("if service is good then tip is very average")
    assert s.explain(service=7.0, food=8.0).summary().splitlines()[2].startswith(
        "if service is good (0.60) -> tip is very average (0.36): +")
    with pytest.raises(IndexError):
        e.summary(2)


@pytest.mark.parametrize("values, error, words", [
    ({}, TypeError, "explain() is missing the input 'service'"),
    ({"service": 1.0, "tips": 2.0}, TypeError, "explain() got an unknown input 'tips'"),
    ({"service": "high"}, TypeError, "explain() input 'service' must be real numbers, not str"),
    ({"service": [[1.0, 2.0]], "food": [1.0, 2.0, 3.0]}, ValueError, "broadcast"),
])
def test_bad_inputs_are_refused_as_evaluate_refuses_them(values, error, words):
    s = tipping()
    if "food" in values:
        s.input("food", 0, 10, rancid=ql.ramp(5, 0))
    with pytest.raises(error, match=words.replace("(", r"\(").replace(")", r"\)")):
        s.explain(**values)


@pytest.mark.parametrize("policy, rows, words", [
    ("raise", [1.0, math.nan], "input 'service' is NaN in row 1"),
])
def test_the_policies_apply_as_in_evaluate(policy, rows, words):
    s = tipping(when_no_rule_fires="raise")
    s = ql.System(when_input_is_nan=policy)
    s.input("service", 0, 10, poor=ql.ramp(5, 0))
    s.output("tip", 0, 25, low=ql.triangle(0, 5, 10), when_no_rule_fires="raise")
    s.rule("if service is poor then tip is low")
    with pytest.raises(ValueError, match=words):
        s.explain(service=rows)
    with pytest.raises(ValueError, match="no rule fires for output 'tip' in row 1"):
        s.explain(service=[1.0, 9.0])
    with pytest.raises(ValueError, match=r"no rule fires for output 'tip'$"):
        s.explain(service=9.0)


@pytest.mark.needs("pandas")
def test_the_long_frame_has_a_line_per_row_output_and_rule():
    s = tipping()
    e = s.explain(service=[2.0, 7.0, 9.0])
    frame = e.to_frame()
    assert list(frame.columns) == ["row", "output", "rule", "strength", "contribution"]
    assert len(frame) == 3 * 2
    last = frame[(frame.row == 2) & (frame.rule == "if service is good then tip is high")]
    assert last.strength.item() == e.strengths["if service is good then tip is high"][2]
    assert last.contribution.item() == e.contributions["tip"]["if service is good then tip is high"][2]
    assert frame.groupby("row").contribution.sum().to_numpy() == pytest.approx(e.values["tip"], abs=1e-12)


@pytest.mark.needs("pyfuzzylite", "fuzzylite-examples")
def test_strengths_are_pyfuzzylites_activation_degrees_on_fuzzylites_examples():
    # fuzzylite computes every rule's activation degree, and fires only
    # those above 1e-6; the degrees themselves are compared here.
    import warnings

    import fuzzylite

    from conftest import FUZZYLITE_EXAMPLES

    compared = 0
    for path in sorted(FUZZYLITE_EXAMPLES.glob("**/*.fll")):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ql.FormatWarning)
            s = ql.load(path)
        engine = fuzzylite.FllImporter().from_file(str(path))
        if len(engine.rule_blocks) != 1:
            continue
        rng = np.random.default_rng(3)
        columns = {name: rng.uniform(s.variable(name).low, s.variable(name).high, 200) for name in s.inputs}
        for name, values in columns.items():
            engine.input_variable(name).value = values
        with np.errstate(all="ignore"):  # its Tsukamoto inverses at the ends of their ranges
            engine.process()
        theirs = np.array([np.broadcast_to(np.asarray(rule.activation_degree, dtype=np.float64), (200,))
                           for rule in engine.rule_blocks[0].rules])
        ours = np.array(list(s.explain(**columns).strengths.values()))
        np.testing.assert_allclose(ours, theirs, rtol=0, atol=1e-15, err_msg=str(path))
        compared += 1
    assert compared >= 20


@pytest.mark.needs("octave")
@pytest.mark.parametrize("name", ["mamdani_tip_calculator.fis", "investment_portfolio.fis"])
def test_degrees_implied_and_merged_sets_are_octaves(name, tmp_path):
    # Octave's evalfis gives, for the last row it is given, each rule's
    # antecedent degrees, each rule's implied set of each output (a column
    # per output and rule) and the merged sets: called a row at a time.
    import subprocess
    import warnings

    from conftest import TOOLKIT, program_env

    path = f"{TOOLKIT[-1]}/{name}"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ql.FormatWarning)
        s = ql.load(path)
    rng = np.random.default_rng(41)
    rows = np.column_stack([rng.uniform(s.variable(v).low, s.variable(v).high, 6) for v in s.inputs])
    np.savetxt(tmp_path / "x.txt", rows, fmt="%.17g")
    script = (f"pkg load fuzzy-logic-toolkit; fis = readfis('{path}'); x = load('{tmp_path}/x.txt'); "
              "for i = 1:rows(x) [y, ri, ro, fo] = evalfis(x(i, :), fis, 101); "
              f"dlmwrite('{tmp_path}/ri.txt', ri(:)', '-append', 'precision', '%.17g'); "
              f"dlmwrite('{tmp_path}/ro.txt', ro(:)', '-append', 'precision', '%.17g'); "
              f"dlmwrite('{tmp_path}/fo.txt', fo(:)', '-append', 'precision', '%.17g'); end")
    subprocess.run(["octave", "--no-gui", "--quiet", "--norc", "--eval", script], check=True, capture_output=True,
                   timeout=300, env=program_env())
    ri, ro, fo = (np.loadtxt(tmp_path / f"{f}.txt", delimiter=",", ndmin=2) for f in ("ri", "ro", "fo"))
    assert len(ri) == len(ro) == len(fo) == len(rows)
    rules, inputs = s.parsed_rules, s.inputs
    connectives = ql.system.TNORMS
    for i, row in enumerate(rows):
        e = s.explain(**dict(zip(inputs, row)))
        degrees = ri[i].reshape(len(inputs), len(rules)).T
        implied = ro[i].reshape(len(s.outputs) * len(rules), 101).T
        merged = fo[i].reshape(len(s.outputs), 101).T
        for r, rule in enumerate(rules):
            # Octave's degrees are after the hedges that follow their term
            # (its "not" and "cubed" of a FIS file); ours before.
            hedged = {}
            for step in rule.program:
                if step[0] == "term":
                    variable, d = step[1], e.degrees[step[1], step[2]]
                elif step[0] == "hedge":
                    d = ql._native.connective("hedge", ql.system.HEDGES.index(step[1]), d)
                hedged[variable] = d
            for j, variable in enumerate(inputs):
                if variable in hedged:
                    assert degrees[r, j] == pytest.approx(hedged[variable], abs=1e-14)
        strengths = list(e.strengths.values())
        for k, output in enumerate(s.outputs):
            v = s.variable(output)
            x = s.universe(output)
            for r, rule in enumerate(rules):
                term = dict(rule.consequents).get(output)
                ours = np.zeros(101) if term is None else np.array(
                    [ql._native.connective("tnorm", connectives.index(v.implication), strengths[r], c)
                     for c in v.terms[term](x)])
                np.testing.assert_allclose(ours, implied[:, k * len(rules) + r], rtol=0, atol=1e-14)
            np.testing.assert_allclose(e.aggregated[output], merged[:, k], rtol=0, atol=1e-14)
