"""Hedges on consequents: each applies to its consequent's height alone; the
files that hold them read and write them as their engines mean them."""

import math
import warnings

import numpy as np
import pytest

import quorinlogic as ql
from conftest import fuzzylite_outputs
from system_model import HEDGES

X = np.linspace(0.05, 1.0, 20)


def system(rule, defuzzifier="weighted_sum"):
    """Heights x for x in (0, 1]; two weighted sums of 1, so that each
    output is its consequent's height, and a sampled output."""
    s = ql.System("h")
    s.input("x", 0, 1, h=ql.ramp(0, 1))
    s.output("y", 0, 1, one=ql.constant(1.0), defuzzifier=defuzzifier)
    s.output("z", 0, 1, one=ql.constant(1.0), defuzzifier=defuzzifier)
    s.output("m", 0, 1, up=ql.triangle(0, 1, 1), defuzzifier="weighted_mean", samples=100, sampling="midpoints")
    s.rule(rule)
    return s


@pytest.mark.parametrize("hedges", ["very", "somewhat", "extremely", "seldom", "not very", "cubed", "cube_root"])
def test_a_consequents_hedges_apply_to_its_height_alone(hedges):
    s = system(f"if x is h then y is {hedges} one and z is one")
    got = s.evaluate({"x": X})
    want = [x for x in X]
    for name in reversed(hedges.split()):
        want = [HEDGES[name](v) if name != "cube_root" else v ** (1 / 3) for v in want]
    np.testing.assert_allclose(got["y"], want, rtol=1e-15)
    assert np.array_equal(got["z"], X)


def test_a_hedged_sampled_consequent_is_implied_with_the_hedged_height():
    s = system("if x is h then m is very up")
    plain = system("if x is h then m is up")
    assert s(x=0.5)["m"] == plain(x=0.25)["m"]


def test_any_cannot_be_a_consequent():
    with pytest.raises(ValueError, match="'any' cannot be a consequent"):
        system("if x is h then y is any")


def test_a_controller_refuses_a_hedged_consequent():
    s = ql.System()
    s.input("x", 0, 1, h=ql.triangle(0, 1, 1))
    s.output("m", 0, 1, up=ql.triangle(0, 1, 1))
    s.rule("if x is h then m is very up")
    with pytest.raises(ValueError, match="has a hedge on a consequent, which a Controller cannot apply"):
        s.controller("m")


@pytest.mark.parametrize("fmt", ["fll", "fcl"])
def test_fuzzylites_running_hedges_are_read_in_full_and_written_back(fmt):
    """fuzzylite applies each consequent's hedges to the later ones too."""
    text = system("if x is h then y is very one and z is one", "weighted_average").dumps(fmt)
    assert "then z is one and y is very one" in text  # written so that z keeps its own height
    read = ql.loads(text.replace("then z is one and y is very one", "then z is very one and y is somewhat one"), fmt)
    assert read.rules == ("if x is h then z is very one and y is somewhat very one",)
    assert ql.loads(read.dumps(fmt), fmt).rules == read.rules


def test_hedges_fuzzylite_cannot_say_are_refused():
    with pytest.raises(ql.FormatError, match="fuzzylite applies a rule's consequent hedges to every later consequent"):
        system("if x is h then y is very one and z is somewhat one").dumps("fll")
    with pytest.raises(ql.FormatError, match="FLL has no hedge 'cube_root'"):
        system("if x is h then y is cube_root one").dumps("fll")


@pytest.mark.needs("fuzzylite")
@pytest.mark.parametrize("rule", ["if x is h then y is very one and z is extremely very one and m is up",
                                  "if x is h then m is somewhat up and y is one"])
def test_the_fuzzylite_command_computes_hedged_consequents_written_here(tmp_path, rule):
    s = system(rule)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        s.save(tmp_path / "h.fll")
    header, data = fuzzylite_outputs(tmp_path / "h.fll", 21)
    got = s.evaluate({"x": data[1:, 0]})
    for k, name in enumerate(header[1:]):
        np.testing.assert_allclose(got[name], data[1:, 1 + k], rtol=0, atol=1e-11)


@pytest.mark.parametrize("code, hedges", [(".2", "somewhat"), (".05", "very"), (".3", "cube_root"),
                                          (".4", "somewhat somewhat")])
def test_fis_reads_octaves_sugeno_consequent_hedges_as_roots_of_the_height(code, hedges):
    """Octave raises a Sugeno consequent's height to 1 / p for the code p / 10."""
    text = ("[System]\nName='h'\nType='sugeno'\nNumInputs=1\nNumOutputs=1\nNumRules=1\nDefuzzMethod='wtsum'\n\n"
            "[Input1]\nName='x'\nRange=[0 1]\nNumMFs=1\nMF1='h':'trimf',[0 1 2]\n\n"
            "[Output1]\nName='y'\nRange=[0 1]\nNumMFs=1\nMF1='one':'constant',[1]\n\n"
            f"[Rules]\n1, 1{code} (1) : 1\n")
    s = ql.loads(text, "fis")
    assert s.rules == (f"if x is h then y is {hedges} one",)
    power = {".2": 2, ".05": 0.5, ".3": 3, ".4": 4}[code]
    assert s(x=0.3)["y"] == pytest.approx(0.3 ** (1 / power), rel=1e-15)
    assert f"1, 1{code} (1) : 1" in s.dumps("fis")


def test_fis_refuses_a_hedge_on_a_mamdani_consequent():
    s = ql.System("h")
    s.input("x", 0, 1, h=ql.ramp(0, 1))
    s.output("m", 0, 1, up=ql.triangle(0, 1, 1), defuzzifier="weighted_mean")
    s.rule("if x is h then m is very up")
    with pytest.raises(ql.FormatError, match="FIS has hedges on Sugeno consequents only"):
        s.dumps("fis")
    fis = ("[System]\nName='h'\nNumInputs=1\nNumOutputs=1\nNumRules=1\n\n[Input1]\nName='x'\nRange=[0 1]\nNumMFs=1\n"
           "MF1='h':'trimf',[0 1 2]\n\n[Output1]\nName='m'\nRange=[0 1]\nNumMFs=1\nMF1='up':'trimf',[0 1 1]\n\n"
           "[Rules]\n1, 1.2 (1) : 1\n")
    with pytest.raises(ql.FormatError, match="a hedge on a Mamdani consequent is not supported"):
        ql.loads(fis, "fis")
    assert math.isfinite(s(x=0.5)["m"])
