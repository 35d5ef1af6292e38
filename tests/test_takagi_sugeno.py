"""Takagi-Sugeno outputs: constant() and linear() terms with the
"weighted_average" and "weighted_sum" defuzzifiers, against a plain model
of their sums (bit for bit: the same operations in the same order), in
single calls, batches and copies, and against fuzzylite on its examples."""

import glob
import math
import pickle
import re
import subprocess
import warnings
from pathlib import Path

import numpy as np
import pytest

import quorinlogic as ql

EXAMPLES = Path("/usr/share/doc/fuzzylite/examples/takagi-sugeno")
# What fuzzylite's examples hold that this package does not read yet.
REFUSED = {}
# Rows where an output keeps its previous value in fuzzylite (lock-previous,
# DEFAULT ... | NC), which a System reads as its default: where no rule
# fires for it, and for the outputs that read it.
STATEFUL = {"approximation": {"outputFx": [1023], "diffFx": [1023]}}


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


def hybrid(defuzzifier="weighted_average"):
    """Two Takagi-Sugeno outputs (constant and linear terms) and a Mamdani one."""
    s = ql.System(conjunction="product")
    s.input("a", 0, 10, lo=ql.ramp(10, 0), mid=ql.gaussian(5, 2), hi=ql.ramp(0, 10))
    s.input("b", -1, 1, neg=ql.ramp(1, -1), pos=ql.ramp(-1, 1))
    s.output("y", -50, 50, f=ql.linear(1.5, -2.0, 3.0), g=ql.linear(-0.1, 7.0, 0.25), c=ql.constant(-4.0),
             defuzzifier=defuzzifier)
    s.output("k", 0, 1, low=ql.constant(0.1), high=ql.constant(0.9), defuzzifier="weighted_sum")
    s.output("m", 0, 1, low=ql.triangle(0, 0, 1), high=ql.triangle(0, 1, 1))
    s.rule("if a is lo and b is neg then y is f and k is low and m is low")
    s.rule("if a is mid or b is pos then y is g with 0.6")
    s.rule("if a is hi then y is c and k is high and m is high")
    s.rule("if a is very mid then y is f with 0.3")
    return s


def model(s, output, values):
    """sum h z / sum h or sum h z over the rules that fire for ``output``, in
    rule order, from +0.0; z summed from the left as fuzzylite's Linear."""
    v = s.variable(output)
    x = [values[n] for n in s.inputs]
    top = bottom = 0.0
    fired = False
    for rule, h in zip(s.parsed_rules, s.strengths(**values).values()):
        for o, name in rule.consequents:
            if o != output or h == 0:
                continue
            term = v.terms[name]
            if term.kind == "constant":
                z = term.params[0]
            else:
                z = 0.0
                for c, xi in zip(term.params, x):
                    z = z + c * xi
                z = z + term.params[-1]
            top, bottom, fired = top + h * z, bottom + h, True
    if not fired:
        return v.when_no_rule_fires
    return top / bottom if v.defuzzifier == "weighted_average" else top


GRID = [(a, b) for a in np.linspace(0, 10, 17) for b in np.linspace(-1, 1, 9)]


@pytest.mark.parametrize("defuzzifier", ["weighted_average", "weighted_sum"])
def test_single_calls_are_the_models_sums_bit_for_bit(defuzzifier):
    s = hybrid(defuzzifier)
    for a, b in GRID:
        got = s(a=a, b=b)
        for output in ("y", "k"):
            want = model(s, output, {"a": a, "b": b})
            assert bits(got[output]) == bits(want), (a, b, output)


@pytest.mark.parametrize("trip", [lambda s: s, lambda s: pickle.loads(pickle.dumps(s)), lambda s: s.__copy__()],
                         ids=["same", "pickled", "copied"])
@pytest.mark.parametrize("threads", [1, 4])
def test_batches_and_copies_give_the_single_calls_bits(trip, threads):
    s = hybrid()
    a = np.repeat(np.linspace(0, 10, 101), 41)
    b = np.tile(np.linspace(-1, 1, 41), 101)
    got = trip(s).evaluate({"a": a, "b": b}, threads=threads)
    for output in ("y", "k", "m"):
        want = [s(a=x, b=y)[output] for x, y in zip(a[::97], b[::97])]
        assert bits(got[output][::97]).tolist() == bits(want).tolist()


def test_an_output_no_rule_fires_for_is_its_no_fire_value():
    s = ql.System()
    s.input("x", 0, 1, lo=ql.ramp(0.5, 0), hi=ql.ramp(0.5, 1))
    s.output("y", 0, 1, c=ql.constant(0.5), defuzzifier="weighted_average", when_no_rule_fires=-1.0)
    s.rule("if x is lo then y is c")
    assert s(x=0.25) == {"y": 0.5} and s(x=0.75) == {"y": -1.0}
    assert math.isnan(s(x=math.nan)["y"])
    universe, membership, value = s.aggregated(x=0.25)["y"]
    assert universe.size == membership.size == 0 and value == 0.5


@pytest.mark.parametrize("make, error, message", [
    (lambda s: s.output("y", 0, 1, t=ql.triangle(0, 0, 1), defuzzifier="weighted_average"), ValueError,
     "output 'y': term 't' is triangle(0.0, 0.0, 1.0); the terms of a Takagi-Sugeno output"),
    (lambda s: s.output("y", 0, 1, t=ql.linear(1, 0)), ValueError,
     "output 'y': term 't' is linear(), which only a Takagi-Sugeno output"),
    (lambda s: s.input("z", 0, 1, t=ql.linear(1, 0)), ValueError, "input 'z': term 't' is linear()"),
    (lambda s: ql.linear(), ValueError, "linear() needs at least one coefficient"),
    (lambda s: ql.linear(1, "2"), TypeError, "linear() argument 'c1' must be a real number"),
    (lambda s: ql.linear(1, math.inf), ValueError, "linear() argument 'c1' must be finite"),
    (lambda s: ql.linear(1, 2)(0.5), TypeError, "a linear term has no degrees"),
])
def test_what_a_takagi_sugeno_output_refuses(make, error, message):
    s = ql.System()
    s.input("x", 0, 1, lo=ql.ramp(1, 0))
    with pytest.raises(error, match=re.escape(message)):
        make(s)


def test_a_linear_term_needs_one_coefficient_per_input_and_the_constant():
    s = ql.System()
    s.input("x", 0, 1, lo=ql.ramp(1, 0))
    s.output("y", 0, 1, f=ql.linear(1, 2, 3), defuzzifier="weighted_sum")
    with pytest.raises(ValueError, match="3 coefficients; the system has 1 inputs, so it needs 2"):
        s.rule("if x is lo then y is f")


def test_the_controller_refuses_a_takagi_sugeno_output():
    with pytest.raises(ValueError, match="defuzzifier 'weighted_average'") as refused:
        hybrid().controller("y")
    # Its reasons are its own: it has no implication or aggregation to name.
    assert "aggregation" not in str(refused.value) and "implication" not in str(refused.value)


# -- fuzzylite's examples and files ------------------------------------------------

needs_examples = pytest.mark.needs("fuzzylite-examples")


def fll_examples(suffix="fll"):
    return sorted(glob.glob(str(EXAMPLES / f"*.{suffix}")) + glob.glob(str(EXAMPLES / "octave" / f"*.{suffix}")))


@needs_examples
@pytest.mark.parametrize("path", fll_examples() + fll_examples("fcl"), ids=lambda p: Path(p).name)
def test_fuzzylites_takagi_sugeno_examples_give_its_outputs(path):
    """To the file's printed decimals (9), relative to the output's values,
    but for rows where fuzzylite's tolerance leaves out a faint rule (in 40
    of the tip calculator's 1,024 rows it changes the outputs)."""
    stem = Path(path).stem
    if stem in REFUSED:
        with pytest.raises(ql.FormatError, match=REFUSED[stem]):
            ql.load(path)
        return
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        s = ql.load(path)
    assert len(caught) == (2 if stem in STATEFUL else 0)
    with open(Path(path).with_suffix(".fld")) as f:
        header = f.readline().split()
        data = np.loadtxt(f)
    got = s.evaluate({n: data[:, i] for i, n in enumerate(s.inputs)})
    for output, rows in STATEFUL.get(stem, {}).items():
        column = len(s.inputs) + s.outputs.index(output)
        assert np.isnan(got[output][rows]).all() and not np.isnan(data[rows, column]).any()
        got[output][rows] = data[rows, column]
    faint = np.array([any(0 < v <= 1e-6 for v in s.strengths(**dict(zip(s.inputs, row))).values())
                      for row in data[:, :len(s.inputs)]])
    for k, output in enumerate(header[len(s.inputs):]):
        want = data[:, len(s.inputs) + k]
        assert np.array_equal(np.isnan(got[output]), np.isnan(want))
        scale = max(1.0, np.nanmax(np.abs(want)))
        assert np.nanmax(np.abs(got[output] - want)[~faint]) <= 1e-9 * scale * 500
        assert np.nanmax(np.abs(got[output] - want)) <= 1e-5 * scale


def test_what_fis_and_fcl_cannot_hold_is_refused():
    with pytest.raises(ql.FormatError, match="FIS holds Mamdani or Sugeno systems, not one with outputs of both"):
        hybrid().dumps("fis")
    with pytest.raises(ql.FormatError, match="FCL has no weighted sum \\(output 'k'\\)"):
        hybrid().dumps("fcl")


def test_fcl_writes_and_reads_back_a_weighted_average_bit_for_bit():
    s = ql.System(conjunction="product")
    s.input("a", 0, 10, lo=ql.ramp(10, 0), hi=ql.ramp(0, 10))
    s.output("y", -50, 50, f=ql.linear(1.5, 3.0), c=ql.constant(-4.0), defuzzifier="weighted_average")
    s.rule("if a is lo then y is f").rule("if a is hi then y is c")
    again = ql.loads(s.dumps("fcl"), "fcl")
    assert again.variable("y").terms == s.variable("y").terms
    for a in np.linspace(0, 10, 21):
        assert bits(again(a=a)["y"]) == bits(s(a=a)["y"])


def test_fis_notes_the_merge_it_adds():
    s = ql.System(conjunction="product")
    s.input("a", 0, 10, lo=ql.ramp(10, 0), hi=ql.ramp(0, 10))
    s.output("y", -50, 50, f=ql.linear(1.5, 3.0), c=ql.constant(-4.0), defuzzifier="weighted_average")
    s.rule("if a is lo then y is f").rule("if a is hi then y is c")
    with pytest.warns(ql.FormatWarning, match="its singletons merged with 'sum'"):
        again = ql.loads(s.dumps("fis"), "fis")
    assert again.variable("y").aggregation == "sum"
    for a in np.linspace(0, 10, 11):
        assert again(a=a)["y"] == pytest.approx(s(a=a)["y"], abs=1e-12)


def test_fll_writes_and_reads_back_a_takagi_sugeno_system_bit_for_bit():
    s = hybrid()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ql.FormatWarning)  # the Mamdani output's centroid
        again = ql.loads(s.dumps("fll"), "fll")
    for a, b in GRID:
        for output in ("y", "k"):
            assert bits(again(a=a, b=b)[output]) == bits(s(a=a, b=b)[output])


@pytest.mark.needs("fuzzylite")
@pytest.mark.parametrize("fmt, outputs", [("fll", ("y", "k")), ("fcl", ("y",))])
def test_the_fuzzylite_command_computes_a_takagi_sugeno_file_written_here(tmp_path, fmt, outputs):
    """FCL has the weighted average only."""
    s = ql.System("tsk", conjunction="product")
    s.input("a", 0, 10, lo=ql.ramp(10, 0), mid=ql.gaussian(5, 2), hi=ql.ramp(0, 10))
    s.input("b", -1, 1, neg=ql.ramp(1, -1), pos=ql.ramp(-1, 1))
    s.output("y", -50, 50, f=ql.linear(1.5, -2.0, 3.0), g=ql.linear(-0.1, 7.0, 0.25), c=ql.constant(-4.0),
             defuzzifier="weighted_average")
    k = " and k is low" if "k" in outputs else ""
    if k:
        s.output("k", 0, 1, low=ql.constant(0.1), high=ql.constant(0.9), defuzzifier="weighted_sum")
    s.rule(f"if a is lo and b is neg then y is f{k}").rule("if a is mid or b is pos then y is g with 0.6")
    s.rule("if a is hi then y is c" + k.replace("low", "high"))
    s.save(tmp_path / f"tsk.{fmt}")
    run = subprocess.run(["fuzzylite", "-i", tmp_path / f"tsk.{fmt}", "-of", "fld", "-o", tmp_path / "tsk.fld",
                          "-values", "40", "-decimals", "12"], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    with open(tmp_path / "tsk.fld") as f:
        assert f.readline().split() == ["a", "b", *outputs]
        data = np.loadtxt(f)
    got = s.evaluate({"a": data[:, 0], "b": data[:, 1]})
    # fuzzylite does not fire a rule of strength at most 1e-6.
    faint = np.array([any(0 < v <= 1e-6 for v in s.strengths(a=a, b=b).values()) for a, b in data[:, :2]])
    for k, output in enumerate(outputs):
        assert np.array_equal(np.isnan(got[output]), np.isnan(data[:, 2 + k]))
        assert np.nanmax(np.abs(got[output] - data[:, 2 + k])[~faint]) < 1e-10


@pytest.mark.parametrize("fmt, text, line", [
    ("fll", "Engine: e\nInputVariable: x\n  range: 0 1\n  term: lo Ramp 1 0\nOutputVariable: y\n  range: 0 1\n"
            "  defuzzifier: WeightedAverage TakagiSugeno\n  term: f Linear 1 2 3\nRuleBlock:\n"
            "  rule: if x is lo then y is f\n", 5),
    ("fis", "[System]\nName='e'\nType='sugeno'\nNumInputs=1\nNumOutputs=1\nNumRules=1\n\n[Input1]\nName='x'\n"
            "Range=[0 1]\nNumMFs=1\nMF1='lo':'trimf',[0 0 1]\n\n[Output1]\nName='y'\nRange=[0 1]\nNumMFs=1\n"
            "MF1='f':'linear',[1 2 3]\n\n[Rules]\n1, 1 (1) : 1\n", 14),
])
def test_a_file_whose_linear_term_does_not_fit_its_inputs_is_refused(fmt, text, line):
    with pytest.raises(ql.FormatError, match=rf"line {line}: output 'y': term 'f' has 3 coefficients; the system has "
                                             r"1 inputs, so it needs 2"):
        ql.loads(text, fmt)
