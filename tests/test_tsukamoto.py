"""Tsukamoto outputs: a rule's value is where its monotonic term's degree
equals the rule's height; against the plain inverses, the terms' own
degrees, fuzzylite's example and command."""

import math
import warnings
from pathlib import Path

import numpy as np
import pytest

import quorinlogic as ql
from conftest import fuzzylite_outputs

HEIGHTS = np.linspace(0.0, 1.0, 41)[1:]  # a height of 0 does not fire
EXAMPLE = Path("/usr/share/doc/fuzzylite/examples/tsukamoto/tsukamoto.fll")


def one_rule(term, low=0.0, high=1.0, defuzzifier="weighted_average"):
    """A system whose rule fires with the height x, for x in (0, 1]."""
    s = ql.System()
    s.input("x", 0, 1, h=ql.ramp(0, 1))
    s.output("y", low, high, t=term, defuzzifier=defuzzifier)
    s.rule("if x is h then y is t")
    return s


def inverse(kind, p, h, low, high):
    """The plain closed forms."""
    if kind == "ramp":
        return p[0] + h * (p[1] - p[0])
    if kind == "sigmoid":
        return (high if p[1] > 0 else low) if h == 1 else p[0] - math.log(1 / h - 1) / p[1]
    if kind in ("s_shape", "z_shape"):
        rising = h if kind == "s_shape" else 1 - h
        a, b = p
        return a + (b - a) * math.sqrt(rising / 2) if rising <= 0.5 else b - (b - a) * math.sqrt((1 - rising) / 2)
    i, e = p
    return 2 * e - i - (e - i) / h


TERMS = [ql.ramp(0.2, 0.6), ql.ramp(0.6, 0.2), ql.sigmoid(0.5, 10), ql.sigmoid(0.5, -10), ql.s_shape(0.2, 0.6),
         ql.z_shape(0.2, 0.6), ql.concave(0.5, 0.7), ql.concave(0.7, 0.5)]


@pytest.mark.parametrize("term", TERMS, ids=repr)
def test_the_value_is_where_the_terms_degree_is_the_height(term):
    s = one_rule(term)
    z = s.evaluate({"x": HEIGHTS})["y"]
    want = [inverse(term.kind, term.params, h, 0.0, 1.0) for h in HEIGHTS]
    np.testing.assert_allclose(z, want, rtol=1e-13, atol=1e-15)
    inside = z[:-1] if term.kind == "sigmoid" else z  # a sigmoid is 1 only at infinity
    np.testing.assert_allclose(term(inside), HEIGHTS[:len(inside)], rtol=0, atol=1e-12)


@pytest.mark.parametrize("term, at_one", [(ql.sigmoid(0.5, 10), 3.0), (ql.sigmoid(0.5, -10), -1.0)])
def test_a_sigmoid_at_height_one_gives_the_end_it_rises_to(term, at_one):
    assert one_rule(term, -1.0, 3.0)(x=1.0)["y"] == at_one


def test_tsukamoto_and_takagi_sugeno_terms_mix_and_sum():
    s = ql.System()
    s.input("x", 0, 1, h=ql.ramp(0, 1), k=ql.constant(0.25))
    s.output("y", 0, 1, r=ql.ramp(0, 1), c=ql.constant(0.8), defuzzifier="weighted_sum")
    s.rule("if x is h then y is r").rule("if x is k then y is c")
    assert s(x=0.5)["y"] == 0.5 * 0.5 + 0.25 * 0.8


@pytest.mark.parametrize("term, message", [
    (ql.gaussian(0.5, 0.1), "monotonic terms \\(sigmoid, s_shape, z_shape, ramp, concave\\) for Tsukamoto's"),
    (ql.sigmoid(0.5, 0), "a sigmoid of slope 0, which is not monotonic"),
])
def test_terms_without_an_inverse_are_refused(term, message):
    with pytest.raises(ValueError, match=message):
        one_rule(term)


@pytest.mark.parametrize("word, term, message", [
    ("Tsukamoto", "Constant 0.5", "the term 't' \\(constant\\(0.5\\)\\) is not one of Tsukamoto's"),
    ("TakagiSugeno", "Ramp 0 1", "the term 't' \\(ramp\\(0.0, 1.0\\)\\) is not one of TakagiSugeno's"),
])
def test_fll_types_keep_to_their_terms(word, term, message):
    text = ("Engine: e\nInputVariable: x\n  range: 0 1\n  term: h Ramp 0 1\nOutputVariable: y\n  range: 0 1\n"
            f"  defuzzifier: WeightedAverage {word}\n  term: t {term}\nRuleBlock:\n  rule: if x is h then y is t\n")
    with pytest.raises(ql.FormatError, match=message):
        ql.loads(text, "fll")


def test_fll_and_fcl_read_back_a_tsukamoto_output_and_fis_refuses_it():
    s = one_rule(ql.s_shape(0.1, 0.7))
    for fmt in ("fll", "fcl"):
        again = ql.loads(s.dumps(fmt), fmt)
        assert np.array_equal(again.evaluate({"x": HEIGHTS})["y"], s.evaluate({"x": HEIGHTS})["y"])
    assert "WeightedAverage Tsukamoto" in s.dumps("fll")
    with pytest.raises(ql.FormatError, match="FIS has no Tsukamoto outputs"):
        s.dumps("fis")


def near_one(s, x):
    """Whether a rule's height lies within fuzzylite's tolerance 1e-6 of 1
    (fuzzylite then takes a sigmoid's value as 1's)."""
    return any(1 - 1e-6 <= v < 1 for v in s.strengths(X=x).values())


@pytest.mark.needs("fuzzylite-examples")
def test_fuzzylites_example_where_its_values_are_the_inverses():
    """Ramps and sigmoids as fuzzylite's dataset has them, but for the 100
    rows where its tolerance takes a height within 1e-6 of 1 as 1.  Its
    S-shapes, Z-shapes and concave terms are not where their degree is the
    height (fuzzylite 6.0 gives 0.1 for Concave 0.5 0.7 at the height 0.1,
    where the term's degree is 0.25): here they are the inverses."""
    s = ql.load(EXAMPLE)
    data = np.loadtxt(EXAMPLE.with_suffix(".fld"), skiprows=1)
    got = s.evaluate({"X": data[:, 0]})
    near = np.array([near_one(s, x) for x in data[:, 0]])
    for k, output in enumerate(("Ramps", "Sigmoids")):
        off = np.abs(got[output] - data[:, 1 + k]) > 1e-9
        assert off.sum() == (100 if output == "Sigmoids" else 0) and near[off].all()
    for output in ("ZSShapes", "Concaves"):
        heights = [list(s.strengths(X=x).values()) for x in data[::97, 0]]
        terms = [s.variable(output).terms[n] for n in "abc"]
        for x, hs, z in zip(data[::97, 0], heights, got[output][::97]):
            values = [inverse(t.kind, t.params, h, 0.0, 1.0) for t, h in zip(terms, hs)]
            assert z == pytest.approx(np.dot(hs, values) / np.sum(hs), rel=1e-12)


@pytest.mark.needs("fuzzylite")
@pytest.mark.parametrize("term", [ql.ramp(0.2, 0.6), ql.ramp(0.6, 0.2), ql.sigmoid(0.5, 10), ql.sigmoid(0.5, -10)],
                         ids=repr)
def test_the_fuzzylite_command_gives_the_same_values(tmp_path, term):
    s = one_rule(term)
    s.save(tmp_path / "t.fll")
    data = fuzzylite_outputs(tmp_path / "t.fll", 41)[1][1:]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        np.testing.assert_allclose(s.evaluate({"x": data[:, 0]})["y"], data[:, 1], rtol=0, atol=1e-11)
