"""FIS files that fuzzylite wrote: read as fuzzylite reads them, into the
System that the FLL of the same engine gives, with a FormatWarning for each
departure from MATLAB's format; and computed as the fuzzylite command
computes the file (those tests skip without it)."""

import re
import warnings

import numpy as np
import pytest

import quorinlogic as ql
from conftest import fuzzylite_outputs

FIS = """#Code automatically generated with fuzzylite 6.0.

[System]
Name='t'
Type='mamdani'
Version=6.0
NumInputs=1
NumOutputs=1
NumRules=2
AndMethod='min'
OrMethod='max'
ImpMethod='min'
AggMethod='max'
DefuzzMethod='centroid'

[Input1]
Name='x'
Range=[0.000 1.000]
NumMFs=2
MF1='low':'rampmf',[1.000 0.000]
MF2='high':'rampmf',[0.000 1.000]

[Output1]
Name='y'
Range=[0.000 1.000]
NumMFs=2
MF1='small':'trimf',[0.000 0.250 0.500]
MF2='big':'trimf',[0.500 0.750 1.000]

[Rules]
1.000 , 1.000 (1.000) : 1
2.000 , 2.000 (0.500) : 1
"""

FLL = """Engine: t
InputVariable: x
  range: 0 1
  term: low Ramp 1 0
  term: high Ramp 0 1
OutputVariable: y
  range: 0 1
  aggregation: Maximum
  defuzzifier: Centroid 100
  term: small Triangle 0 0.25 0.5
  term: big Triangle 0.5 0.75 1
RuleBlock:
  conjunction: Minimum
  disjunction: Maximum
  implication: Minimum
  rule: if x is low then y is small
  rule: if x is high then y is big with 0.5
"""

WEIGHTED = [("Type='mamdani'", "Type='sugeno'"), ("DefuzzMethod='centroid'", "DefuzzMethod='wtaver'")]
CONSTANTS = [("'trimf',[0.000 0.250 0.500]", "'constant',[0.25]"), ("'trimf',[0.500 0.750 1.000]", "'constant',[0.75]")]
SECOND_OUTPUT = ("[Rules]", "[Output2]\nName='z'\nRange=[0 1]\nNumMFs=2\nMF1='small':'constant',[0.25]\n"
                            "MF2='big':'constant',[0.75]\n\n[Rules]")

# (id, the FIS's changes, its FLL's, the warnings, whether fuzzylite 6 reads it)
CASES = [
    ("fuzzylites centroid", [], [], [], True),
    ("Enabled", [("Name='x'", "Enabled=1\nName='x'"), ("Name='y'", "Enabled=1\nName='y'")], [],
     [r"line 17: fuzzylite's FIS exporter writes Enabled=\.\.\. \(whether the variable is in use\); MATLAB's format "
      r"has no such key: read as fuzzylite reads it \(lines 17, 25\)"], True),
    ("Default", [("NumMFs=2\nMF1='small'", "Default=0.5\nNumMFs=2\nMF1='small'")],
     [("  term: small", "  default: 0.5\n  term: small")], [r"line 26: .* writes Default=\.\.\. \(the output's value"],
     True),
    ("LockPrevious", [("NumMFs=2\nMF1='small'", "LockPrevious=1\nNumMFs=2\nMF1='small'")],
     [("  term: small", "  lock-previous: true\n  term: small")],
     [r"line 26: 'y': LockPrevious=1 \(the previous value where no rule fires\) read as the default",
      r"line 26: .* writes LockPrevious=\.\.\. \(whether to keep the output's previous value"], True),
    ("LockValid", [("NumMFs=2\nMF1='small'", "LockValid=0\nNumMFs=2\nMF1='small'")], [],
     [r"line 26: .* writes LockValid=\.\.\. \(fuzzylite 5's LockPrevious\)"], False),
    ("LockRange", [("NumMFs=2\nMF1='low'", "LockRange=1\nNumMFs=2\nMF1='low'")],
     [("  term: low", "  lock-range: true\n  term: low")], [r"line 19: .* writes LockRange=\.\.\. \(whether to clamp"],
     False),
    ("no conjunction", [("AndMethod='min'", "AndMethod=''")], [("conjunction: Minimum", "conjunction: none")],
     [r"line 10: fuzzylite's FIS exporter writes AndMethod='' where there is none; MATLAB's format names a method: "
      r"read as fuzzylite reads it, none"], True),
    ("NumRules", [("NumRules=2", "NumRules=1")], [],
     [r"line 9: NumRules=1 but \[Rules\] has 2 rules: read as fuzzylite reads them, all of them"], True),
    ("NumMFs", [("NumMFs=2\nMF1='small'", "NumMFs=1\nMF1='small'")], [],
     [r"line 28: \[Output1\] has terms past its NumMFs, up to MF2: read as fuzzylite reads them"], True),
    ("fuzzylite's hedges", [("1.000 , 1.000 (1.000)", "1.010 , 1.200 (1.000)"),
                            ("2.000 , 2.000 (0.500)", "-2.300 , -2.000 (0.500)")],
     [("x is low then y is small", "x is seldom low then y is very small"),
      ("x is high then y is big", "x is not extremely high then y is not big")], [], True),
    ("any", [("1.000 , 1.000 (1.000)", "0.990 , 1.000 (1.000)")], [("x is low then", "x is any then")], [], True),
    ("a chained rule", [("NumRules=2", "NumRules=3"), ("(0.500) : 1\n", "(0.500) : 1\n0.000 , 2.000 (1.000) : 1\n")],
     [], [r"line 33: fuzzylite's FIS exporter writes a rule that reads an output \(of a chained system\) as one that "
          r"reads no input, .*: read as fuzzylite reads it, a rule that never fires, and left out"], True),
    ("Sugeno merges nothing", WEIGHTED + CONSTANTS + [("NumRules=2", "NumRules=3"),
                                                      ("2.000 , 2.000 (0.500) : 1\n",
                                                       "2.000 , 1.000 (0.500) : 1\n2.000 , 2.000 (1.000) : 1\n")],
     [("defuzzifier: Centroid 100", "defuzzifier: WeightedAverage"), ("Triangle 0 0.25 0.5", "Constant 0.25"),
      ("Triangle 0.5 0.75 1", "Constant 0.75"),
      ("then y is big with 0.5", "then y is small with 0.5\n  rule: if x is high then y is big")], [], True),
    ("formula", WEIGHTED + CONSTANTS[1:] + [("'trimf',[0.000 0.250 0.500]", "'function',[0.5 * x + 0.1]")],
     [("defuzzifier: Centroid 100", "defuzzifier: WeightedAverage"), ("Triangle 0 0.25 0.5", "Function 0.5 * x + 0.1"),
      ("Triangle 0.5 0.75 1", "Constant 0.75")],
     [r"line 27: fuzzylite's FIS exporter writes a function term's formula in its brackets; MATLAB's format has "
      r"numbers there"], True),
    ("tsukamoto", [("Type='mamdani'", "Type='tsukamoto'"), ("DefuzzMethod='centroid'", "DefuzzMethod='wtaver'"),
                   ("'trimf',[0.000 0.250 0.500]", "'rampmf',[0.000 0.250]"),
                   ("'trimf',[0.500 0.750 1.000]", "'sigmf',[20.000 0.750]")],
     [("defuzzifier: Centroid 100", "defuzzifier: WeightedAverage Tsukamoto"), ("Triangle 0 0.25 0.5", "Ramp 0 0.25"),
      ("Triangle 0.5 0.75 1", "Sigmoid 0.75 20")],
     [r"line 5: Type='tsukamoto' is fuzzylite's; MATLAB's format has no such type: read as fuzzylite reads it, each "
      r"rule's value where its monotonic term's degree is the rule's height"], True),
    ("hybrid", [("Type='mamdani'", "Type='hybrid'"), ("NumOutputs=1", "NumOutputs=2"), SECOND_OUTPUT,
                ("1.000 (1.000)", "1.000 1.000 (1.000)"), ("2.000 (0.500)", "2.000 2.000 (0.500)")],
     [("RuleBlock:", "OutputVariable: z\n  range: 0 1\n  defuzzifier: WeightedAverage\n  term: small Constant 0.25\n"
                     "  term: big Constant 0.75\nRuleBlock:"),
      ("then y is small", "then y is small and z is small"), ("then y is big", "then y is big and z is big")],
     [r"line 5: Type='hybrid' is fuzzylite's; .* each output Takagi-Sugeno's where its terms are all constant, linear "
      r"or function values, Mamdani's otherwise",
      r"line 30: output 'z' is Takagi-Sugeno's, and DefuzzMethod='centroid' \(fuzzylite's FIS exporter writes the "
      r"first output's\) is not: read as fuzzylite's default, WeightedAverage"], False),
]


def edited(text, changes):
    for old, new in changes:
        assert old in text, old
        text = text.replace(old, new)
    return text


def read(text, fmt):
    """The System of `text` and the messages of its FormatWarnings."""
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        s = ql.loads(text, fmt)
    assert all(issubclass(w.category, ql.FormatWarning) for w in seen), [str(w.message) for w in seen]
    return s, [str(w.message) for w in seen]


@pytest.mark.parametrize("fis, fll, said", [pytest.param(*case[1:4], id=case[0]) for case in CASES])
def test_fuzzylites_fis_reads_as_its_fll_with_a_warning_for_each_departure(fis, fll, said):
    s, messages = read(edited(FIS, fis), "fis")
    assert len(messages) == len(said) and all(re.match(f"<string>, {w}", m) for w, m in zip(said, messages)), messages
    assert s.dumps("fll") == read(edited(FLL, fll), "fll")[0].dumps("fll")


@pytest.mark.needs("fuzzylite")
@pytest.mark.parametrize("fis", [pytest.param(case[1], id=case[0]) for case in CASES if case[4]])
def test_the_fuzzylite_command_computes_the_file_alike(tmp_path, fis):
    """To its 12 printed decimals, at 101 inputs."""
    (tmp_path / "t.fis").write_text(edited(FIS, fis))
    header, data = fuzzylite_outputs(tmp_path / "t.fis", 101)
    s, _ = read(edited(FIS, fis), "fis")
    got = s.evaluate({"x": data[:, 0]})
    for k, name in enumerate(header[1:], start=1):
        np.testing.assert_allclose(got[name], data[:, k], rtol=0, atol=1e-11)


@pytest.mark.parametrize("old, new, message", [
    ("Name='x'", "Enabled=0\nName='x'", "line 17: 'x': a disabled variable is not supported"),
    ("Name='x'", "Enabled=yes\nName='x'", "line 17: Enabled must be 0 or 1, not 'yes'"),
    ("Name='x'", "Default=0\nName='x'", "line 17: unknown key 'Default' in [Input1]; fuzzylite writes it for an"),
    ("Name='y'", "LockRange=1\nName='y'", "line 24: 'y': LockRange=1 on an output is not supported"),
    ("ImpMethod='min'", "ImpMethod=''", "the rule block has no implication, which fuzzylite needs"),
    ("AggMethod='max'", "AggMethod=''", "line 23: 'y' has no aggregation (AggMethod=''), which fuzzylite needs"),
    ("1.000 , 1.000 (1.000)", "1.100 , 1.000 (1.000)", "the hedge code 1.1 is not one of fuzzylite's"),
    ("1.000 , 1.000 (1.000)", "0.200 , 1.000 (1.000)", "input 'x' has no term 0"),
    ("DefuzzMethod='centroid'", "DefuzzMethod='bisector'", "DefuzzMethod='bisector' is not supported"),
])
def test_what_fuzzylite_cannot_evaluate_or_a_system_cannot_hold_is_refused(old, new, message):
    with pytest.raises(ql.FormatError, match=re.escape(message)):
        read(edited(FIS, [(old, new)]), "fis")


UNMARKED = [("#Code automatically generated with fuzzylite 6.0.\n", ""),
            ("'rampmf',[1.000 0.000]", "'trimf',[0 0 1]"), ("'rampmf',[0.000 1.000]", "'trimf',[0 1 1]")]


@pytest.mark.parametrize("fis, samples, rule", [
    (UNMARKED, 101, "if x is low then y is small"),
    (UNMARKED + [("1.000 , 1.000", "1.300 , 1.000")], 101, "if x is cubed low then y is small"),
    (UNMARKED + [("NumRules=2", "NumRules=1")], None, "NumRules=1 but \\[Rules\\] has 2 rules"),
    # qtfuzzylite's miscount, among fuzzylite's membership functions.
    (UNMARKED[:1] + [("NumRules=2", "NumRules=1")], 100, "if x is low then y is small"),
], ids=["MATLAB's centroid", "Octave's cube", "a miscount", "qtfuzzylite's miscount"])
def test_without_fuzzylites_marks_a_file_is_matlabs(fis, samples, rule):
    """Octave's hedge .3 is the cube, the centroid MATLAB's 101 points, and
    a count that does not hold is an error, as it is there."""
    text = edited(FIS, fis)
    if samples is None:
        with pytest.raises(ql.FormatError, match=rule):
            ql.loads(text, "fis")
        return
    s, _ = read(text, "fis")
    assert s.variable("y").samples == samples and s.rules[0] == rule
