"""FIS and FLL files: read, written and read again with the same results,
and checked against fuzzylite's own outputs on its examples (Debian's
fuzzylite package; those tests skip without it)."""

import contextlib
import glob
import math
import re
import subprocess
import warnings
from pathlib import Path

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quorinlogic as ql
from conftest import examples as _examples
from conftest import mutated
from conftest import redefined

EXAMPLES = Path("/usr/share/doc/fuzzylite/examples/mamdani")
CHAINED = {"Laundry", "SimpleDimmerChained", "SimpleDimmerInverse"}


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


def examples(suffix):
    return sorted(glob.glob(str(EXAMPLES / f"*.{suffix}")) + glob.glob(str(EXAMPLES / "octave" / f"*.{suffix}")))


def fld(path):
    with open(Path(path).with_suffix(".fld")) as f:
        header = f.readline().split()
        return header, np.loadtxt(f)


needs_examples = pytest.mark.needs("fuzzylite-examples")


def outputs_on_the_grid(path):
    """(system, {output: (ours, fuzzylite's)}) over the example's inputs.
    fuzzylite's FIS of a chained example writes the rules that read an
    output as rules that read no input: they are left out with a warning,
    and the outputs they conclude are NaN, as fuzzylite computes the file."""
    if Path(path).stem in CHAINED and path.endswith(".fis"):
        with pytest.warns(ql.FormatWarning, match=r"reads no input.*a rule that never fires, and left out"):
            s = ql.load(path)
    else:
        s = ql.load(path)
    header, data = fld(path)
    assert tuple(header[:len(s.inputs)]) == s.inputs
    got = s.evaluate({n: data[:, i] for i, n in enumerate(s.inputs)})
    lost = {o for o in s.outputs if np.isnan(got[o]).all()}
    assert lost == ({"Cycle", "InversePower"} & set(s.outputs) if path.endswith(".fis") and Path(path).stem in CHAINED
                    else set())
    return s, {o: (got[o], data[:, len(s.inputs) + k]) for k, o in enumerate(header[len(s.inputs):]) if o not in lost}


def faint(s, row):
    """Whether a rule's strength lies in (0, 1e-6] for this row: fuzzylite,
    which compares with a tolerance of 1e-6, does not fire it."""
    return any(0 < v <= 1e-6 for v in s.strengths(**dict(zip(s.inputs, row))).values())


@needs_examples
@pytest.mark.parametrize("path", examples("fll"), ids=lambda p: Path(p).stem)
def test_fll_gives_fuzzylites_own_outputs(path):
    """To the file's 9 decimals, but for rows where fuzzylite's tolerance
    leaves out a faint rule (38 of the investment portfolio's 1,024)."""
    s, results = outputs_on_the_grid(path)
    _, data = fld(path)
    for output, (ours, want) in results.items():
        off = np.abs(ours - want) > 5e-9
        assert off.sum() == (38 if Path(path).stem == "investment_portfolio" else 0)
        assert all(faint(s, row) for row in data[off, :len(s.inputs)])
        assert np.nanmax(np.abs(ours - want)) < 1e-5


@needs_examples
@pytest.mark.parametrize("path", examples("fis") + examples("fcl"), ids=lambda p: Path(p).name)
def test_fis_and_fcl_give_nearly_fuzzylites_outputs(path):
    """fuzzylite's FIS and FCL, read at fuzzylite's 100 midpoints, against
    the resolution of its FLL: within 1 % of the range, and NaN exactly
    where no rule fires."""
    s, results = outputs_on_the_grid(path)
    for output, (ours, want) in results.items():
        span = s.variable(output).high - s.variable(output).low
        assert np.array_equal(np.isnan(ours), np.isnan(want))
        assert np.nanmax(np.abs(ours - want)) <= 0.011 * span


@needs_examples
@pytest.mark.parametrize("path", examples("fll") + examples("fis") + examples("fcl"), ids=lambda p: Path(p).name)
def test_examples_read_back_bit_for_bit(path):
    with warnings.catch_warnings():
        # fuzzylite's FIS is read with fuzzylite's meanings, which FLL holds
        # (the FIS writer writes MATLAB's: tests/test_example_files.py);
        # what a format lacks is written as the nearest, with a warning.
        warnings.simplefilter("ignore", ql.FormatWarning)
        s = ql.load(path)
        fmt = "fll" if path.endswith(".fis") else Path(path).suffix[1:]
        again = ql.loads(s.dumps(fmt), fmt)
        assert again.dumps(fmt) == s.dumps(fmt)
    header, data = fld(path)
    columns = {n: data[:, i] for i, n in enumerate(s.inputs)}
    a, b = s.evaluate(columns), again.evaluate(columns)
    assert all(np.array_equal(bits(a[o]), bits(b[o])) for o in s.outputs)


def tipping(sampling, defuzzifier, samples):
    s = ql.System("tipping", conjunction="product", disjunction="probabilistic_sum")
    s.input("service", 0, 10, poor=ql.gaussian(0, 1.5), good=ql.gaussian(5, 1.5), excellent=ql.gaussian(10, 1.5))
    s.input("food", 0, 10, rancid=ql.trapezoid(0, 0, 1, 3), delicious=ql.bell(10, 3, 2))
    s.output("tip", 0, 30, cheap=ql.triangle(0, 5, 10), average=ql.triangle(10, 15, 20),
             generous=ql.triangle(20, 25, 30), defuzzifier=defuzzifier, samples=samples, sampling=sampling)
    s.rule("if service is poor or food is rancid then tip is cheap")
    s.rule("if service is good and food is not rancid then tip is average with 0.75")
    s.rule("if service is excellent or food is delicious then tip is generous")
    return s


@pytest.mark.parametrize("fmt, sampling, samples", [("fll", "midpoints", 300), ("fis", "endpoints", 101),
                                                    ("fcl", "midpoints", 100)])
@pytest.mark.parametrize("defuzzifier", ["weighted_mean", "som", "maxima", "lom"])
def test_a_system_reads_back_bit_for_bit(tmp_path, fmt, sampling, samples, defuzzifier):
    # MATLAB's mom is the mean of every maximum, fuzzylite's MeanOfMaximum
    # the middle of the first run of them.
    if defuzzifier == "maxima":
        defuzzifier = "mom" if fmt == "fis" else "first_plateau"
    s = tipping(sampling, defuzzifier, samples)
    path = tmp_path / f"tipping.{fmt}"
    # FIS holds it exactly, but Octave cannot evaluate MATLAB's probor.
    with pytest.warns(ql.FormatWarning, match="Octave cannot") if fmt == "fis" else contextlib.nullcontext():
        s.save(path)
    again = ql.load(path)
    assert again.inputs == s.inputs and again.outputs == s.outputs and len(again.rules) == 3
    grid = {"service": np.linspace(0, 10, 23)[:, None], "food": np.linspace(0, 10, 19)}
    assert np.array_equal(bits(again.evaluate(grid)["tip"]), bits(s.evaluate(grid)["tip"]))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ql.FormatWarning)
        assert ql.dumps(again, fmt) == ql.dumps(s, fmt)


def output(s, **changes):
    redefined(s, "tip", **changes)


NEAREST = [
    ("fll", lambda s: output(s, defuzzifier="centroid"), "'centroid' over 300 midpoints written as Centroid 300"),
    ("fll", lambda s: output(s, sampling="endpoints"), "'weighted_mean' over 300 endpoints written as Centroid"),
    ("fll", lambda s: output(s, when_no_rule_fires="raise"), "when_no_rule_fires='raise' written as default: nan"),
    ("fll", lambda s: output(s, implication="product"), "its implication 'product' written as the block's"),
    ("fis", lambda s: output(s, samples=200), "'weighted_mean' over 200 endpoints written as DefuzzMethod='centroid'"),
    ("fis", lambda s: output(s, defuzzifier="bisector"), "'bisector' over 101 endpoints written as"),
    ("fis", lambda s: output(s, when_no_rule_fires=0.0), "when_no_rule_fires=0.0 dropped"),
    ("fis", lambda s: output(s, aggregation="sum"), "its aggregation 'sum' written as the system's"),
    ("fis", lambda s: redefined(s, "food", clamp=True), "input 'food': clamping dropped"),
    ("fcl", lambda s: output(s, sampling="endpoints"), "written as COG (at the midpoints of fuzzylite's 100 cells)"),
    ("fcl", lambda s: output(s, samples=250), "'weighted_mean' over 250 midpoints written as COG"),
    ("fcl", lambda s: redefined(s, "food", clamp=True), "input 'food': clamping dropped"),
    ("fcl", lambda s: redefined(s, when_input_is_nan="raise"), "when_input_is_nan='raise' dropped"),
]


@pytest.mark.parametrize("fmt, change, message", NEAREST)
def test_a_setting_a_format_cannot_hold_is_written_as_the_nearest_with_a_warning(fmt, change, message):
    s = tipping("endpoints" if fmt == "fis" else "midpoints", "weighted_mean", {"fis": 101, "fll": 300}.get(fmt, 100))
    change(s)
    with pytest.warns(ql.FormatWarning, match=re.escape(message)) as seen:
        text = s.dumps(fmt)
    assert len(seen) == 1 and "the outputs change at most: tip by " in str(seen[0].message)
    assert seen[0].filename == __file__  # the caller's line
    ql.loads(text, fmt)
    with pytest.raises(ql.FormatError, match=re.escape(message)) as refused:
        s.dumps(fmt, strict=True)
    # Strict writes nothing, and its message says so.
    assert "not written (strict); the nearest would be" in str(refused.value)
    assert "written as the nearest" not in str(refused.value)


def more_terms(s, *names):
    """Terms of these names for the input "food", which its door refuses."""
    redefined(s, "food", terms={**s.terms("food"), **{name: ql.constant(1) for name in names}})


@pytest.mark.parametrize("fmt, change, message", [
    ("fis", lambda s: s.rule("if service is extremely poor then tip is cheap"), "FIS has Octave's hedges"),
    ("fis", lambda s: s.rule("if (service is poor or food is rancid) and service is good then tip is cheap"),
     "one flat AND or OR"),
    ("fll", lambda s: s.rule("if service is cubed poor then tip is cheap"), "FLL has no hedge 'cubed'"),
    ("fis", lambda s: more_terms(s, "it's"), "cannot hold the name \"it's\""),
    ("fcl", lambda s: more_terms(s, "RANGE"), "it is a keyword there"),
    ("fll", lambda s: more_terms(s, "a-b", "ab"), "reads 'ab' and 'a-b' as the same name"),
])
def test_what_a_format_cannot_say_is_refused(fmt, change, message):
    s = tipping("endpoints" if fmt == "fis" else "midpoints", "weighted_mean", {"fis": 101, "fll": 300}.get(fmt, 100))
    change(s)
    with pytest.raises(ql.FormatError, match=re.escape(message)):
        s.dumps(fmt)


@pytest.mark.parametrize("fmt", ["fll", "fcl"])
def test_names_are_written_as_fuzzylite_reads_them(fmt):
    s = ql.System()
    s.input("food-quality", 0, 1, **{"not-bad": ql.triangle(0, 0, 1), "good": ql.triangle(0, 1, 1)})
    s.output("tip%", 0, 1, low=ql.triangle(0, 0, 1), sampling="midpoints", defuzzifier="weighted_mean", samples=100)
    s.rule("if food-quality is not not-bad then tip% is low")
    with pytest.warns(ql.FormatWarning, match="'food-quality' as 'foodquality', 'not-bad' as 'notbad'"):
        text = s.dumps(fmt)
    back = ql.loads(text, fmt)
    assert back.rules == ("if foodquality is not notbad then tip is low",)
    x = np.linspace(0, 1, 7)
    np.testing.assert_array_equal(back.evaluate({"foodquality": x})["tip"], s.evaluate({"food-quality": x})["tip%"])


FLL = """Engine: t
InputVariable: x
  enabled: true
  range: 0.000 1.000
  lock-range: false
  term: low Triangle 0.000 0.000 1.000
OutputVariable: y
  enabled: true
  range: 0.000 1.000
  lock-range: false
  aggregation: Maximum
  defuzzifier: Centroid 100
  default: nan
  lock-previous: false
  term: small Triangle 0.000 0.000 1.000
RuleBlock: mamdani
  enabled: true
  conjunction: Minimum
  disjunction: Maximum
  implication: Minimum
  activation: General
  rule: if x is low then y is small
"""

FIS = """[System]
Name='t'
Type='mamdani'
NumInputs=1
NumOutputs=1
NumRules=1
AndMethod='min'
OrMethod='max'
ImpMethod='min'
AggMethod='max'
DefuzzMethod='centroid'

[Input1]
Name='x'
Range=[0 1]
NumMFs=1
MF1='low':'trimf',[0 0 1]

[Output1]
Name='y'
Range=[0 1]
NumMFs=1
MF1='small':'trimf',[0 0 1]

[Rules]
1, 1 (1) : 1
"""


FCL = """VAR_INPUT
  x: REAL;
END_VAR
VAR_OUTPUT
  y: REAL;
END_VAR
FUZZIFY x
  RANGE := (0 .. 1);
  TERM low := Triangle 0 0 1;
END_FUZZIFY
DEFUZZIFY y
  TERM small := (0, 1) (1, 0);
  METHOD : COG;
  RANGE := (0 .. 1);
END_DEFUZZIFY
RULEBLOCK r
  AND : MIN; // a comment
  (* another *)
  RULE 1 : if x is low then y is small;
END_RULEBLOCK
"""


@pytest.mark.parametrize("fmt, old, new, message", [
    ("fll", "Triangle 0.000 0.000 1.000\nOutput", "Blob 1.0\nOutput", r"line 6: term 'low': the shape 'Blob'"),
    ("fll", "range: 0.000 1.000\n  lock-range: false\n  term: low", "range: 0.000 one\n  lock-range: false\n  term: low",
     r"line 4: a range end must be a number, not 'one'"),
    ("fll", "Centroid 100", "Bisector 100", r"line 12: 'y': the defuzzifier 'Bisector' is not supported"),
    ("fll", "Centroid 100", "WeightedAverage", r"line 12: output 'y': term 'small' is triangle\(.*\); the terms of a "
     r"Takagi-Sugeno output"),
    ("fll", "Centroid 100", "WeightedAverage Tsukamoto", r"line 12: 'y': the term 'small' .* is not one of Tsukamoto's"),
    ("fll", "activation: General", "activation: Strongest", r"line 21: the activation 'Strongest'"),
    ("fll", "then y is small", "then y is smal", r"line 22: rule 'if x is low then y is smal': unknown term 'smal'"),
    ("fll", "Minimum\n  disjunction", "Median\n  disjunction", r"line 18: the conjunction 'Median'"),
    ("fll", "lock-previous: false", "lock-previous: yes", r"line 14: lock-previous must be true or false"),
    ("fis", "Type='mamdani'", "Type='tsukamotto'",
     r"line 3: Type='tsukamotto' is not supported \(known: mamdani, sugeno, hybrid, tsukamoto\) \(did you mean 'tsukamoto'"),
    ("fis", "NumRules=1", "NumRules=2", r"line 6: NumRules=2 but \[Rules\] has 1 rules"),
    ("fis", "'trimf',[0 0 1]\n\n[Output1]", "'blobmf',[0 0 1]\n\n[Output1]", r"line 17: MF1 'low': .* 'blobmf'"),
    ("fis", "'trimf',[0 0 1]\n\n[Output1]", "'trimf',[0 1]\n\n[Output1]", r"MF1 'low': trimf takes 3 parameters"),
    ("fis", "DefuzzMethod='centroid'", "DefuzzMethod='bisector'", r"line 11: DefuzzMethod='bisector'"),
    ("fis", "1, 1 (1) : 1", "1, 1 (1) : 3", r"line 26: .* the connective must be 1 \(and\) or 2 \(or\)"),
    ("fis", "1, 1 (1) : 1", "2, 1 (1) : 1", r"line 26: .* input 'x' has no term 2"),
    ("fcl", "METHOD : COG", "METHOD : COA", r"line 13: the defuzzification METHOD 'COA'"),
    ("fcl", "TERM small := (0, 1) (1, 0)", "TERM small := (0, 1) (1 0)", r"line 12: term 'small': expected points"),
    ("fcl", "RANGE := (0 .. 1);\n  TERM low", "RANGE := 0 .. 1;\n  TERM low", r"line 8: 'x': RANGE must read"),
    ("fcl", "x: REAL", "x: INT", r"line 2: expected 'name: REAL;'"),
    ("fcl", "then y is small", "then x is low", r"line 19: rule .*: unknown output variable 'x'"),
])
def test_errors_name_the_file_the_line_and_the_construct(fmt, old, new, message):
    text = {"fll": FLL, "fis": FIS, "fcl": FCL}[fmt]
    assert old in text
    with pytest.raises(ql.FormatError, match=rf"<string>, {message}" if message.startswith("line") else message):
        ql.loads(text.replace(old, new), fmt)


def test_the_format_comes_from_the_suffix(tmp_path):
    (tmp_path / "t.fll").write_text(FLL)
    (tmp_path / "t.fis").write_text(FIS)
    (tmp_path / "t.fcl").write_text(FCL)
    assert ql.load(tmp_path / "t.fcl")(x=0.25)["y"] == pytest.approx(ql.loads(FLL, "fll")(x=0.25)["y"], abs=1e-2)
    assert ql.load(tmp_path / "t.fll")(x=0.25) == ql.loads(FLL, "fll")(x=0.25)
    assert ql.load(tmp_path / "t.fis").rules == ("if x is low then y is small",)
    with pytest.raises(ValueError, match="cannot tell the format of"):
        ql.load(tmp_path / "t.txt")
    with pytest.raises(ValueError, match="unknown format 'xml'"):
        ql.loads(FLL, "xml")


@pytest.mark.parametrize("suffix, module", sorted(ql.formats.FORMATS.items()))
def test_every_registered_format_implements_the_format_interface(suffix, module):
    # mypy checks the registered modules against Format; this checks what
    # it cannot: the registry's key, the signatures as called, the results.
    import inspect

    assert isinstance(module, ql.formats.Format) and module.SUFFIX == suffix == suffix.lower()
    for name in ("loads", "write"):
        declared = list(inspect.signature(getattr(ql.formats.Format, name)).parameters.values())[1:]
        given = list(inspect.signature(getattr(module, name)).parameters.values())
        assert [(p.name, p.kind, p.default is p.empty) for p in given] == \
            [(p.name, p.kind, p.default is p.empty) for p in declared]
    text, changes, renamed = module.write(ql.loads(FLL, "fll"))
    assert isinstance(text, str) and isinstance(changes, list) and renamed("x") == "x"
    assert module.loads(text).rules == ("if x is low then y is small",)
    with pytest.raises(ql.FormatError, match=rf"^t\.{suffix}, "):
        module.loads("}{\n" + text, f"t.{suffix}")


def test_lock_range_clamps_that_input():
    s = ql.loads(FLL.replace("lock-range: false", "lock-range: true", 1), "fll")
    assert s(x=-5.0) == s(x=0.0)
    assert "lock-range: true" in s.dumps("fll")
    assert math.isnan(ql.loads(FLL, "fll")(x=-5.0)["y"]) and not math.isnan(s(x=-5.0)["y"])


@pytest.mark.parametrize("fmt, old, new, message", [
    ("fll", "Triangle 0.000 0.000 1.000\nOutput", "Triangle 0 1e400 1\nOutput", "argument 'b' must be finite"),
    ("fll", "Triangle 0.000 0.000 1.000\nOutput", "Triangle 0 nan 1\nOutput", "argument 'b' must be finite"),
    ("fis", "Range=[0 1]\nNumMFs=1\nMF1='low'", "Range=[0 1e999]\nNumMFs=1\nMF1='low'", "must be finite"),
    ("fcl", "RANGE := (0 .. 1);\n  TERM low", "RANGE := (nan .. 1);\n  TERM low", "must be finite"),
    ("fll", "then y is small", "then y is small" + " and y is small" * 3, "appears twice"),
    ("fll", "Centroid 100", "Centroid inf", "resolution must be a whole number from 2"),
    ("fll", "Centroid 100", "Centroid 1e12", "resolution must be a whole number from 2"),
    ("fll", "Centroid 100", "", "'y' has no defuzzifier"),
    ("fcl", "METHOD : COG;", "METHOD : COG;\n  RESOLUTION := 2.5;", "RESOLUTION must be a whole number"),
])
def test_malformed_numbers_and_rules(fmt, old, new, message):
    text = {"fll": FLL, "fis": FIS, "fcl": FCL}[fmt]
    assert old in text
    with pytest.raises(ql.FormatError, match=message):
        ql.loads(text.replace(old, new), fmt)


@pytest.mark.parametrize("fmt", ["fll", "fis", "fcl"])
def test_a_ten_megabyte_file(fmt):
    text = {"fll": FLL, "fis": FIS, "fcl": FCL}[fmt]
    comment = {"fll": "#", "fis": "%", "fcl": "//"}[fmt]
    padding = (comment + " " + "x" * 99 + "\n") * 100_000
    assert ql.loads(padding + text, fmt).rules == ql.loads(text, fmt).rules
    with pytest.raises(ql.FormatError):
        ql.loads(text + "z" * 10_000_000, fmt)


@settings(max_examples=_examples(300), deadline=None)
@given(st.sampled_from(["fll", "fis", "fcl"]), st.data())
def test_mutated_files_give_a_system_or_a_format_error(fmt, data):
    """Characters replaced, deleted or inserted anywhere: nothing but a
    FormatError escapes, and nothing crashes."""
    text = mutated(data, {"fll": FLL, "fis": FIS, "fcl": FCL}[fmt],
                   list("()[],:;.=' \n-0123456789eEnai#%/*") + ["inf", "Triangle", "is", "and"])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            s = ql.loads(text, fmt)
        except ql.FormatError:
            return
        for name in s.inputs:
            assert isinstance(s.terms(name), dict)
        for target in ("fll", "fis", "fcl"):
            try:
                s.dumps(target)
            except ql.FormatError:
                pass


@pytest.mark.needs("fuzzylite")
@pytest.mark.parametrize("fmt, samples", [("fll", 300), ("fcl", 100)])
def test_the_fuzzylite_command_reproduces_a_file_written_here(tmp_path, fmt, samples):
    """It reads our FLL and FCL and computes our outputs: to its 12 printed
    decimals wherever no rule's strength lies in (0, 1e-6], which it does
    not fire."""
    s = tipping("midpoints", "weighted_mean", samples)
    s.save(tmp_path / f"mine.{fmt}")
    run = subprocess.run(["fuzzylite", "-i", tmp_path / f"mine.{fmt}", "-of", "fld", "-o", tmp_path / "mine.fld",
                          "-values", "60", "-decimals", "12"], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    header, data = fld(tmp_path / "mine.fll")
    assert header == ["service", "food", "tip"] and len(data) == 3600
    ours = s.evaluate({"service": data[:, 0], "food": data[:, 1]})["tip"]
    faint = np.array([any(0 < v <= 1e-6 for v in s.strengths(service=a, food=b).values()) for a, b in data[:, :2]])
    assert np.nanmax(np.abs(ours - data[:, 2])[~faint]) < 1e-11
    assert np.nanmax(np.abs(ours - data[:, 2])[faint]) < 1e-3
    assert np.array_equal(np.isnan(ours), np.isnan(data[:, 2]))


@pytest.mark.needs("fuzzylite")
def test_fuzzylite_reads_and_computes_the_shapes_it_shares(tmp_path):
    s = ql.System("shapes")
    s.input("x", 0, 10, up=ql.binary(5, math.inf), down=ql.binary(5, -1), bump=ql.cosine(3, 4), peak=ql.spike(7, 8),
            rise=ql.concave(2, 8))
    s.output("y", 0, 1, low=ql.triangle(0, 0, 0.5), mid=ql.triangle(0.25, 0.5, 0.75), high=ql.triangle(0.5, 1, 1),
             samples=200, sampling="midpoints", defuzzifier="weighted_mean")
    s.rule("if x is up then y is high").rule("if x is down then y is low")
    s.rule("if x is bump or x is peak then y is mid").rule("if x is rise then y is high with 0.5")
    s.save(tmp_path / "shapes.fll")
    run = subprocess.run(["fuzzylite", "-i", tmp_path / "shapes.fll", "-of", "fld", "-o", tmp_path / "shapes.fld",
                          "-values", "101", "-decimals", "12"], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    header, data = fld(tmp_path / "shapes.fld")
    assert header == ["x", "y"] and 5.0 in data[:, 0]
    ours = s.evaluate({"x": data[:, 0]})["y"]
    assert np.nanmax(np.abs(ours - data[:, 1])) < 1e-11


@pytest.mark.parametrize("fmt", ["fll", "fis", "fcl"])
@pytest.mark.parametrize("kind", ql.terms.KINDS)
def test_every_shape_is_written_and_read_back_or_refused(fmt, kind):
    params = {"piecewise": (0.0, 0.0, 5.0, 1.0, 10.0, 0.5)}.get(kind) or \
        {n: p for n, p in [("triangle", (0, 5, 10)), ("trapezoid", (0, 2, 8, 10)), ("gaussian2", (3, 1, 7, 1)),
                           ("bell", (5, 2, 3)), ("dsigmoid", (2, 3, 8, 3)), ("psigmoid", (2, 3, 8, -3)),
                           ("pi_shape", (1, 3, 7, 9)), ("constant", (0.5,))]}.get(kind, (3.0, 7.0))
    s = ql.System("shape")
    if kind == "linear":
        # A Takagi-Sugeno output's value, one coefficient for the input.
        s.input("x", 0, 10, any_=ql.constant(1.0))
        s.output("y", 0, 1, t=ql.Term(kind, params), defuzzifier="weighted_average")
        s.rule("if x is any_ then y is t")
    else:
        s.input("x", 0, 10, t=ql.Term(kind, params))
        s.output("y", 0, 1, hi=ql.triangle(0, 1, 1))
        s.rule("if x is t then y is hi")
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ql.FormatWarning)
            text = s.dumps(fmt)
    except ql.FormatError as error:
        assert repr(kind) in str(error) or (kind == "linear" and "Takagi-Sugeno" in str(error))
        return
    where = "y" if kind == "linear" else "x"
    back, term = ql.loads(text, fmt).variable(where).terms["t"], s.variable(where).terms["t"]
    if fmt == "fis" and back != term:
        # Written as the MATLAB function of the same lines (a trapmf).
        x = np.concatenate([np.linspace(-5, 15, 20001), term.params])
        assert back.kind == "trapezoid" and np.max(np.abs(back(x) - term(x))) <= 2 ** -52
        return
    assert back == term
