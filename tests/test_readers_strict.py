"""The readers refuse what the engine that wrote a format refuses, naming
the file, the line and the closest known word, and read what the other
engines write (fuzzylite 5 and 6, Octave, IEC 61131-7)."""

import re
import warnings

import numpy as np
import pytest

import quorinlogic as ql

FLL = """Engine: dimmer
InputVariable: light
  enabled: true
  range: 0.0 1.0
  lock-range: false
  term: dark Triangle 0.0 0.0 1.0
  term: bright Triangle 0.0 1.0 1.0
OutputVariable: power
  enabled: true
  range: 0.0 1.0
  lock-range: false
  aggregation: Maximum
  defuzzifier: Centroid 100
  default: nan
  lock-previous: false
  term: low Triangle 0.0 0.0 1.0
  term: high Triangle 0.0 1.0 1.0
RuleBlock: rules
  enabled: true
  conjunction: Minimum
  disjunction: Maximum
  implication: Minimum
  activation: General
  rule: if light is dark then power is high
  rule: if light is bright then power is low
"""

FIS = """[System]
Name='dimmer'
Type='mamdani'
Version=2.0
NumInputs=1
NumOutputs=1
NumRules=2
AndMethod='min'
OrMethod='max'
ImpMethod='min'
AggMethod='max'
DefuzzMethod='centroid'

[Input1]
Name='light'
Range=[0 1]
NumMFs=2
MF1='dark':'trimf',[0 0 1]
MF2='bright':'trimf',[0 1 1]

[Output1]
Name='power'
Range=[0 1]
NumMFs=2
MF1='low':'trimf',[0 0 1]
MF2='high':'trimf',[0 1 1]

[Rules]
1, 2 (1) : 1
2, 1 (1) : 1
"""

FCL = """FUNCTION_BLOCK dimmer
VAR_INPUT
  light: REAL;
END_VAR
VAR_OUTPUT
  power: REAL;
END_VAR
FUZZIFY light
  RANGE := (0.0 .. 1.0);
  TERM dark := Triangle 0.0 0.0 1.0;
  TERM bright := Triangle 0.0 1.0 1.0;
END_FUZZIFY
DEFUZZIFY power
  RANGE := (0.0 .. 1.0);
  TERM low := Triangle 0.0 0.0 1.0;
  TERM high := Triangle 0.0 1.0 1.0;
  METHOD : COG;
  ACCU : MAX;
  DEFAULT := nan;
END_DEFUZZIFY
RULEBLOCK rules
  AND : MIN;
  ACT : MIN;
  RULE 1 : if light is dark then power is high;
  RULE 2 : if light is bright then power is low;
END_RULEBLOCK
END_FUNCTION_BLOCK
"""
TEXTS = {"fll": FLL, "fis": FIS, "fcl": FCL}
X = np.linspace(0, 1, 11)


def outputs(system):
    return system.evaluate({"light": X})["power"]


def line_of(text, fragment):
    return next(k for k, line in enumerate(text.splitlines(), start=1) if fragment in line)


@pytest.mark.parametrize("fmt, old, new, closest", [
    ("fll", "  implication: Minimum", "  implicaton: AlgebraicProduct", "implication"),
    ("fll", "  lock-previous: false", "  lock-previus: false", "lock-previous"),
    ("fll", "  term: dark", "  trem: dark", "term"),
    ("fll", "Engine: dimmer", "Engine: dimmer\nconjunction: Minimum", None),
    ("fll", "  aggregation: Maximum", "  aggregation: Maximun", "Maximum"),
    ("fis", "ImpMethod='min'", "ImpMthod='prod'", "ImpMethod"),
    ("fis", "NumMFs=2\nMF1='dark'", "NumMF=2\nMF1='dark'", "NumMFs"),
    ("fis", "[Rules]", "[Rulez]", "Rules"),
    ("fis", "MF2='bright':'trimf',[0 1 1]", "MF2='bright':'trimf',[0 1 1]\nMF3='x':'trimf',[0 1 1]", None),
    ("fcl", "  ACT : MIN;", "  ACTT : MIN;", "ACT"),
    ("fcl", "  METHOD : COG;", "  METOD : COG;", "METHOD"),
    ("fcl", "END_FUZZIFY", "END_FUZZIFY\nFUZIFY x", "FUZZIFY"),
])
def test_a_misspelled_key_is_an_error_at_its_line(fmt, old, new, closest):
    text = TEXTS[fmt].replace(old, new, 1)
    assert text != TEXTS[fmt]
    line = line_of(text, next(part for part in new.splitlines() if part not in old))
    message = rf"^dimmer\.{fmt}, line {line}: "
    with pytest.raises(ql.FormatError, match=message) as info:
        ql.formats.FORMATS[fmt].loads(text, f"dimmer.{fmt}")
    if closest:
        assert f"did you mean {closest!r}" in str(info.value)


@pytest.mark.parametrize("fmt, old, new", [
    # fuzzylite 6 and pyfuzzylite write an engine-level description.
    ("fll", "Engine: dimmer", "Engine: dimmer\ndescription: a dimmer"),
    ("fll", "InputVariable: light", "InputVariable: light\n  description: the ambient light"),
    # fuzzylite 5's names.
    ("fll", "  aggregation: Maximum", "  accumulation: Maximum"),
    ("fll", "  implication: Minimum\n  activation: General", "  activation: Minimum"),
    ("fll", "  lock-previous: false", "  lock-valid: false"),
    # fuzzylite writes "none" where a block needs no connective.
    ("fll", "  conjunction: Minimum", "  conjunction: none"),
    # IEC 61131-7 puts ACCU in the rule block.
    ("fcl", "  ACCU : MAX;\n", ""),
    # Octave's method names.
    ("fis", "AndMethod='min'", "AndMethod='algebraic_product'"),
])
def test_what_other_engines_write_is_read(fmt, old, new):
    text = TEXTS[fmt].replace(old, new, 1)
    assert text != TEXTS[fmt]
    np.testing.assert_array_equal(outputs(ql.loads(text, fmt)), outputs(ql.loads(TEXTS[fmt], fmt)))


@pytest.mark.parametrize("fmt, text, aggregation", [
    ("fll", FLL.replace("  aggregation: Maximum", "  accumulation: AlgebraicSum"), "probabilistic_sum"),
    ("fcl", FCL.replace("  ACCU : MAX;\n", "").replace("  ACT : MIN;", "  ACT : MIN;\n  ACCU : ASUM;"),
     "probabilistic_sum"),
    ("fcl", FCL.replace("  ACCU : MAX;", "  ACCU : BSUM;").replace("  ACT : MIN;", "  ACT : MIN;\n  ACCU : ASUM;"),
     "bounded_sum"),
])
def test_the_accumulation_is_kept(fmt, text, aggregation):
    assert ql.loads(text, fmt).variable("power").aggregation == aggregation


@pytest.mark.parametrize("old, new, message", [
    ("  aggregation: Maximum", "  aggregation: none", "'power' has no aggregation"),
    ("  implication: Minimum", "  implication: none", "no implication"),
    ("  conjunction: Minimum", "  conjunction: none",
     "uses 'and' but the rule block has no conjunction"),
    ("  disjunction: Maximum", "  disjunction: none",
     "uses 'or' but the rule block has no disjunction"),
])
def test_what_fuzzylite_cannot_evaluate_is_refused(old, new, message):
    text = FLL.replace(old, new).replace("if light is dark then", "if light is dark and light is dark or light is "
                                         "dark then")
    with pytest.raises(ql.FormatError, match=message):
        ql.loads(text, "fll")


@pytest.mark.parametrize("fmt", ["fll", "fcl"])
def test_an_input_term_named_like_an_output_is_no_chained_system(fmt):
    s = ql.System()
    s.input("light", 0, 1, power=ql.triangle(0, 0, 1), dark=ql.triangle(0, 1, 1))
    s.output("power", 0, 1, low=ql.triangle(0, 0, 1), sampling="midpoints", defuzzifier="weighted_mean", samples=100)
    s.rule("if light is power then power is low")
    back = ql.loads(s.dumps(fmt), fmt)
    assert back.rules == s.rules
    np.testing.assert_array_equal(back.evaluate({"light": X})["power"], s.evaluate({"light": X})["power"])


def test_a_rule_that_reads_an_output_is_read_as_a_chained_system():
    s = ql.loads(FLL.replace("if light is bright then", "if power is low then"), "fll")
    assert any(step == ("term", "power", "low") for r in s.parsed_rules for step in r.program)
    assert ql.loads(s.dumps("fll"), "fll").rules == s.rules


@pytest.mark.parametrize("code, antecedent", [
    ("1.2", "light is very dark"),
    ("1.05", "light is somewhat dark"),
    ("1.3", "light is cubed dark"),
    ("1.4", "light is very very dark"),
    ("-1.3", "light is not cubed dark"),
    ("-1", "light is not dark"),
])
def test_fis_hedge_codes_are_octaves(code, antecedent):
    s = ql.loads(FIS.replace("1, 2 (1) : 1", f"{code}, 2 (1) : 1"), "fis")
    assert s.rules[0] == f"if {antecedent} then power is high"
    # And back to the same code (Octave refuses the shoulders at 0: a caveat).
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ql.FormatWarning)
        assert f"{code}, 2 (1) : 1" in s.dumps("fis")


def test_a_fis_hedge_code_with_no_counterpart_is_refused():
    with pytest.raises(ql.FormatError, match=r"line 29: .* the hedge code 1\.7 \(the power 7\.0\)"):
        ql.loads(FIS.replace("1, 2 (1) : 1", "1.7, 2 (1) : 1"), "fis")


def test_duplicate_fis_names_keep_the_positions_of_the_rules():
    text = FIS.replace("MF2='bright'", "MF2='dark'")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        s = ql.loads(text, "fis")
    assert [str(w.message) for w in seen] == [
        "<string>, line 19: [Input1] MF2 is named 'dark' like an earlier one; read as 'dark_2'"]
    assert all(issubclass(w.category, ql.FormatWarning) for w in seen)
    assert s.rules == ("if light is dark then power is high", "if light is dark_2 then power is low")
    np.testing.assert_array_equal(outputs(s), outputs(ql.loads(FIS, "fis")))


@pytest.mark.parametrize("old, new, line, message", [
    ("2, 1 (1) : 1", "3, 1 (1) : 1", 30, "input 'light' has no term 3"),
    ("Range=[0 1]\nNumMFs=2\nMF1='dark'", "Range=[1 0]\nNumMFs=2\nMF1='dark'", 14, "needs low < high"),
    ("1, 2 (1) : 1", "1, 2 (1.5) : 1", 29, "weight must be a number from 0 to 1"),
    ("Range=[0 1]\nNumMFs=2\nMF1='low'", "Range=[-1e308 1e308]\nNumMFs=2\nMF1='low'", 21,
     "wider than the largest double"),
])
def test_fis_errors_name_the_file_and_the_line(old, new, line, message):
    with pytest.raises(ql.FormatError, match=rf"^dimmer\.fis, line {line}: .*{re.escape(message)}"):
        ql.formats.fis.loads(FIS.replace(old, new), "dimmer.fis")


def test_a_file_over_the_sample_budget_is_refused_before_it_is_sampled():
    """A few kilobytes may ask for outputs x terms x resolution samples: the
    budget is on that product, not on the resolution alone."""
    terms = "".join(f"  term: t{k} Triangle 0.0 0.5 1.0\n" for k in range(40))
    text = FLL.replace("  defuzzifier: Centroid 100", "  defuzzifier: Centroid 1000000").replace(
        "  term: low Triangle", terms + "  term: low Triangle")
    assert len(text) < 3000
    with pytest.raises(ql.FormatError, match=r"line 13: output 'power': .*43,000,000 output samples.*System.sample_budget"):
        ql.loads(text, "fll")


def test_the_sample_budget_can_be_raised(monkeypatch):
    monkeypatch.setattr(ql.System, "sample_budget", 250)
    with pytest.raises(ql.FormatError, match="over its sample_budget of 250"):
        ql.loads(FLL, "fll")
    s = ql.System()
    s.sample_budget = 3_000
    s.output("y", 0, 1, lo=ql.triangle(0, 0, 1), samples=1000)
    with pytest.raises(ValueError, match="would hold 6,000 output samples"):
        s.output("z", 0, 1, lo=ql.triangle(0, 0, 1), samples=2000)
    assert ql.System().sample_budget == 250
