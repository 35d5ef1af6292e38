"""Tsukamoto outputs: a rule's value is where its monotonic term's degree
equals the rule's height, held to the output's range; against the plain
inverses, the terms' own degrees, fuzzylite's example and command, and
pyfuzzylite 8, whose values are the inverses for every monotonic kind
(fuzzylite 6.0's are not for S-shapes, Z-shapes and concave terms)."""

import math
import warnings
from pathlib import Path

import numpy as np
import pytest

import quorinlogic as ql
from conftest import fuzzylite_outputs, held_to_the_range, needs_pyfuzzylite, pyfuzzylite_outputs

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
    """The plain closed forms, held to [low, high]."""
    return min(max(unheld(kind, p, h, low, high), low), high)


def unheld(kind, p, h, low, high):
    if kind == "ramp":
        return p[0] + h * (p[1] - p[0])
    if kind == "sigmoid":  # never 0 or 1: the nearest height strictly between
        h = min(max(h, 2.0 ** -1022), 1 - 2.0 ** -53)
        return p[0] - math.log(1 / h - 1) / p[1]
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
    inside = (z > 0.0) & (z < 1.0)  # a sigmoid is 1 only at infinity, a concave term 0
    assert inside.sum() >= 20
    np.testing.assert_allclose(term(z[inside]), HEIGHTS[inside], rtol=0, atol=1e-12)


@pytest.mark.parametrize("term, high, at_one", [
    (ql.sigmoid(0.5, 10), 3.0, 3.0), (ql.sigmoid(0.5, -10), 3.0, -1.0),
    # A range that runs past where the sigmoid is 1 to the last bit: its
    # value next to 1, 36 / slope past the inflection, not the far end.
    (ql.sigmoid(0.5, 10), 30.0, 0.5 + 36.04365338911715 / 10), (ql.sigmoid(30.0, -10), 30.0, 30 - 3.604365338911715),
], ids=["rising", "falling", "rising-far", "falling-far"])
def test_a_sigmoid_at_height_one_gives_the_end_it_rises_to_or_its_value_next_to_1(term, high, at_one):
    s = one_rule(term, -1.0, high)
    assert s(x=1.0)["y"] == pytest.approx(at_one, rel=1e-15) and s(x=1.0) == s(x=1 - 2.0 ** -53)


# Every monotonic shape that Tsukamoto takes, rising and falling, across both
# ends of the output's range [0, 10] (their closed forms run past them) and
# inside it.
SHAPES = [ql.ramp(-5, 15), ql.ramp(15, -5), ql.ramp(2, 8), ql.sigmoid(5, 2), ql.sigmoid(5, -2), ql.sigmoid(9, 40),
          ql.sigmoid(1, -40), ql.s_shape(-2, 12), ql.s_shape(2, 8), ql.z_shape(-2, 12), ql.z_shape(2, 8),
          ql.concave(4, 6), ql.concave(6, 4), ql.concave(9.5, 9.9)]
# Heights from the least double up, and down to 1 - 2^-53.
LADDER = sorted({*(2.0 ** -np.arange(1074.0, 0.0, -7.0)), *np.linspace(0.0, 1.0, 41)[1:],
                 *(1.0 - 2.0 ** -np.arange(2.0, 54.0))})


def hybrid(term):
    """one_rule(term) beside a sampled output, whose batch goes row by row
    (four rows at once) where a Tsukamoto system's takes tiles."""
    s = one_rule(term, 0.0, 10.0)
    s.output("m", 0, 1, lo=ql.triangle(0, 0, 1))
    return s.rule("if x is h then m is lo")


def located(s, heights):
    """The rule's value at each height, as locations() gives it."""
    return np.array([s.locations(x=h)[1][0][2][0][3] for h in heights])


@pytest.mark.parametrize("term", SHAPES, ids=repr)
def test_a_value_stays_in_the_range_and_moves_with_the_height(term):
    s = one_rule(term, 0.0, 10.0)
    h = np.array(LADDER)
    z = located(s, h)
    assert ((0.0 <= z) & (z <= 10.0)).all()
    rising = term(10.0) > term(0.0)
    assert (np.diff(z) * (1 if rising else -1) >= -1e-12).all()
    # No jump at either end of the heights: the least double is next to the
    # limit at 0, and 1 - 2^-53 next to 1 (a steep sigmoid's included, which
    # is 1 to the last bit short of the range's end).
    assert abs(z[0] - z[1]) < 1e-6 and abs(z[-2] - z[-1]) < 1e-6
    # Where the term meets an end of the range, the value comes to that end.
    for end in (0.0, 10.0):
        degree = float(term(end))
        if 0 < degree < 1:
            near = located(s, [degree * (1 - 1e-12), degree, min(degree * (1 + 1e-12), 1.0)])
            np.testing.assert_allclose(near, end, rtol=0, atol=1e-6)
    # The row path, the tiles and four rows at once agree to the bit.
    batch = s.evaluate({"x": h})["y"]
    assert np.array_equal(batch.view(np.uint64), np.array([s(x=v)["y"] for v in h]).view(np.uint64))
    assert np.array_equal(hybrid(term).evaluate({"x": h})["y"].view(np.uint64), batch.view(np.uint64))


@pytest.mark.parametrize("term", SHAPES, ids=repr)
@pytest.mark.parametrize("height, like", [(1.5, 1.0), (4.0, 1.0), (-0.5, 2.0 ** -1074)])
def test_a_height_outside_0_and_1_has_the_value_of_the_nearer(term, height, like):
    """Degrees outside [0, 1] (of a constant or piecewise term) make such
    heights: the value is the one at 1, or the limit at 0."""
    def value(h):
        s = ql.System()
        s.input("x", 0, 1, h=ql.constant(h))
        s.output("y", 0, 10, t=term, defuzzifier="weighted_average")
        return s.rule("if x is h then y is t")(x=0.5)["y"]
    assert value(height) == pytest.approx(value(like), rel=0, abs=1e-6)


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
    """Ramps and sigmoids as fuzzylite's dataset has them, but for the rows
    where its tolerance takes a height within 1e-6 of 1 as 1 (100) and
    those where a sigmoid's value runs past the output's range [0.02, 1],
    held here to its end (584, 4 of them with fuzzylite's average all the
    same).  Its S-shapes, Z-shapes and concave terms are not where their
    degree is the height (fuzzylite 6.0 gives 0.1 for Concave 0.5 0.7 at
    the height 0.1, where the term's degree is 0.25): here they are the
    inverses, held to the range."""
    s = ql.load(EXAMPLE)
    data = np.loadtxt(EXAMPLE.with_suffix(".fld"), skiprows=1)
    got = s.evaluate({"X": data[:, 0]})
    near = np.array([near_one(s, x) for x in data[:, 0]])
    for k, output in enumerate(("Ramps", "Sigmoids")):
        off = np.abs(got[output] - data[:, 1 + k]) > 1e-9
        held = np.array([held_to_the_range(s, output, {"X": x}) for x in data[:, 0]])
        assert off.sum() == (602 if output == "Sigmoids" else 0) and (near | held)[off].all()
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


@needs_pyfuzzylite
@pytest.mark.parametrize("term", TERMS, ids=repr)
def test_pyfuzzylite_gives_the_same_values(tmp_path, term):
    """Heights within 1e-15 of 1 left out: there a sigmoid's value is
    infinite in pyfuzzylite, the end of the range here; and heights whose
    value quorinlogic holds to the range, which pyfuzzylite lets run past
    it (a concave term's, near 0)."""
    s = one_rule(term)
    s.save(tmp_path / "t.fll")
    x = HEIGHTS[HEIGHTS < 1 - 1e-15]
    x = x[[not held_to_the_range(s, "y", {"x": v}) for v in x]]
    want = pyfuzzylite_outputs(tmp_path / "t.fll", {"x": x})["y"]
    np.testing.assert_allclose(s.evaluate({"x": x})["y"], want, rtol=0, atol=1e-15)
