"""A rule that a System accepts evaluates at every later call: a rule, an
input, an output's term or a restored state that would leave a rule unable
to evaluate is refused where it comes in, with what was written, what it
needed and how to mend it."""

import re

import numpy as np
import pytest

import quorinlogic as ql

ROWS = {"x": np.linspace(0.0, 1.0, 9)}


def system():
    s = ql.System()
    s.input("x", 0, 1, lo=ql.ramp(1, 0), hi=ql.ramp(0, 1))
    s.output("m", 0, 10, a=ql.triangle(0, 5, 10))
    s.output("y", 0, 10, fits=ql.linear(2, 1), wide=ql.linear(1, 2, 3), reads_q=ql.function("q + 1"),
             reads_m=ql.function("m + x"), defuzzifier="weighted_average")
    s.rule("if x is hi then y is fits and m is a")
    return s


WIDE = (r"output 'y': term 'wide' has 3 coefficients; the system has 1 inputs, so it needs 2 \(one per input, then "
        r"the constant\); add the 1 more input it is written for before the rule, or give the output a term of 2 "
        r"coefficients, linear\(c_x, constant\)")
READS_Q = (r"output 'y': term 'reads_q' \(function\('q \+ 1'\)\) reads 'q', which is no variable of the system; a "
           r"function reads x \(the rule's height\) and the system's variables \('x', 'm', 'y'\): add the variable "
           r"it reads before the rule, or write the function with the system's names")


@pytest.mark.parametrize("change, message", [
    (lambda s: s.rule("if x is lo then y is wide"), "rule 'if x is lo then y is wide': " + WIDE),
    (lambda s: s.blocks[0].rule("if x is lo then y is wide"),
     "rule 'if x is lo then y is wide': " + WIDE),
    (lambda s: s.rule("if x is lo then y is reads_q"), "rule 'if x is lo then y is reads_q': " + READS_Q),
    # Hybrid, with a hedge and a weight: the Takagi-Sugeno consequent is judged.
    (lambda s: s.rule("if x is lo then m is a and y is very reads_q with 0.5"), "rule '.*with 0.5': " + READS_Q),
    # Chained: the antecedent reads an output.
    (lambda s: s.rule("if m is a then y is wide"), "rule 'if m is a then y is wide': " + WIDE),
    (lambda s: s.input("z", 0, 1, a=ql.ramp(0, 1)),
     r"input 'z': the rule 'if x is hi then y is fits and m is a' could not evaluate with it: output 'y': term 'fits' "
     r"has 2 coefficients, and with 'z' it would need 3 \(one per input, then the constant\); add 'z' before the "
     "rules whose linear terms read it, with a coefficient for it in each"),
    # No input can be taken away: a term of too few coefficients never fits.
    (lambda s: s.output("w", 0, 1, short=ql.linear(1), defuzzifier="weighted_sum"),
     r"output 'w': term 'short' has 1 coefficients; the system has 1 inputs, so it needs 2 \(one per input, then the "
     r"constant\): give it a coefficient for each input \('x'\), then the constant"),
], ids=["rule", "block", "function", "hybrid", "chained", "input", "output"])
def test_what_would_not_evaluate_is_refused_and_the_system_stays_as_it_was(change, message):
    s = system()
    before, values = repr(s), s.evaluate(ROWS)
    with pytest.raises(ValueError, match=f"^{message}$"):
        change(s)
    assert repr(s) == before
    after = s.evaluate(ROWS)
    for k in values:
        np.testing.assert_array_equal(after[k], values[k])


def state(change):
    """A state of system() changed by ``change``, as an earlier release or a
    hand-made pickle could hold it."""
    state = system().__getstate__()
    change(state)
    return state


def replace_term(state, output, name, term):
    for k, o in enumerate(state["_outputs"]):
        if o[0] == output:
            state["_outputs"][k] = (*o[:3], {**o[3], name: term}, *o[4:])


@pytest.mark.parametrize("change, message", [
    (lambda st: st["_inputs"].append(("z", 0.0, 1.0, {"a": ql.ramp(0, 1)}, None)),
     "output 'y': term 'fits' has 2 coefficients; the system has 2 inputs, so it needs 3"),
    (lambda st: replace_term(st, "y", "fits", ql.function("q")),
     "rule 'if x is hi then y is fits and m is a': output 'y': term 'fits' .* reads 'q', which is no variable"),
    (lambda st: replace_term(st, "y", "fits", ql.gaussian(0.5, 0.1)),
     r"output 'y': term 'fits' is gaussian\(0.5, 0.1\); the terms of a Takagi-Sugeno output"),
    (lambda st: replace_term(st, "m", "a", ql.linear(1, 2)),
     r"output 'm': term 'a' is linear\(\), which only a Takagi-Sugeno output"),
    (lambda st: replace_term(st, "y", "s", ql.sigmoid(0.5, 0)), "a sigmoid of slope 0, which is not monotonic"),
    (lambda st: st["_inputs"][0][3].pop("hi"), "rule 'if x is hi then .*': reads the term 'hi', which 'x' does not"),
    (lambda st: st["_inputs"][0][3].update(hi=ql.linear(1, 2)), r"input 'x': term 'hi' is linear\(\)"),
], ids=["input", "function", "set", "value", "sigmoid", "term", "input-term"])
def test_a_restored_state_whose_rules_would_not_evaluate_is_refused(change, message):
    with pytest.raises(ValueError, match="^the System's state does not evaluate: .*" + message):
        ql.System.__new__(ql.System).__setstate__(state(change))
    # A System given such a state stays as it was.
    s = system()
    before, values = repr(s), s.evaluate(ROWS)
    with pytest.raises(ValueError, match="^the System's state does not evaluate"):
        s.__setstate__(state(change))
    assert repr(s) == before
    assert all(np.array_equal(s.evaluate(ROWS)[k], values[k], equal_nan=True) for k in values)


def test_a_term_that_may_still_fit_waits_for_its_rule():
    """A linear term of more coefficients than the inputs so far, or a
    function that reads a variable not yet added, is accepted with its
    output (a file may name outputs first); its rule, once the inputs are
    there, evaluates."""
    s = ql.System()
    s.output("y", 0, 10, f=ql.linear(1, 2, 3), g=ql.function("b * 2"), defuzzifier="weighted_sum")
    s.input("a", 0, 1, one=ql.constant(1.0))
    s.input("b", 0, 1, one=ql.constant(1.0))
    s.rule("if a is one then y is f").rule("if b is one then y is g")
    assert s(a=0.5, b=0.25) == {"y": 0.5 + 0.5 + 3 + 0.5}


def test_a_file_that_names_its_outputs_first_reads_back():
    text = ("Engine: e\nOutputVariable: y\n  range: 0 10\n  defuzzifier: WeightedSum TakagiSugeno\n"
            "  term: f Linear 1 2 3\nInputVariable: a\n  range: 0 1\n  term: one Constant 1\n"
            "InputVariable: b\n  range: 0 1\n  term: one Constant 1\nRuleBlock:\n  rule: if a is one then y is f\n")
    assert ql.loads(text, "fll")(a=0.5, b=0.25) == {"y": 0.5 + 0.5 + 3}

