"""What a System's rules need of it to evaluate, checked at every door
through which a rule comes in or the system changes under its rules (a
rule added, an input or output added, a state restored), so that a rule
that is accepted evaluates at every later call.

A consequent's term must suit its output (a Takagi-Sugeno output's terms
are values or monotonic terms, a sampled output's are sets) and fit the
system: a linear term has one coefficient per input, then the constant, and
a function reads only the rule's height x and the system's variables.  A
rule reads only the system's variables and terms.  Each refusal names what
was written, what it needed and how to mend it."""

from . import functions as _functions
from ._checks import is_real
from .rules import HEDGES, closest
from .terms import KIND

# The defuzzifiers of Takagi-Sugeno outputs: not sampled, their terms are
# constant() and linear() values, or Tsukamoto's monotonic terms, whose
# value is their inverse at the rule's height.
TAKAGI_SUGENO = ("weighted_average", "weighted_sum")
TSUKAMOTO = tuple(kind.name for kind in KIND.values() if kind.monotonic)
# The terms that are values, not sets: Takagi-Sugeno outputs' only.
VALUES = ("linear", "function")
ANY = "any"


def term_misfit(output, name, term, inputs, outputs):
    """Why ``term`` of ``output`` cannot be a term of a system of these
    ``inputs`` and ``outputs`` (names), or None: a linear term needs a
    coefficient per input, then the constant; a function reads only the
    system's variables."""
    if term.kind == "linear" and len(term.params) != len(inputs) + 1:
        return (f"output {output!r}: term {name!r} has {len(term.params)} coefficients; the system has "
                f"{len(inputs)} inputs, so it needs {len(inputs) + 1} (one per input, then the constant)")
    if term.kind == "function":
        unknown = [v for v in _functions.variables(term.program) if v not in inputs and v not in outputs]
        if unknown:
            return (f"output {output!r}: term {name!r} ({term!r}) reads {unknown[0]!r}, which is no variable of the "
                    f"system{closest(unknown[0], inputs + outputs)}")
    return None


def _mend(term, inputs, outputs):
    """How to mend a term that does not fit (term_misfit)."""
    if term.kind == "function":
        names = ", ".join(map(repr, inputs + outputs))
        return (f"a function reads x (the rule's height) and the system's variables ({names}): add the variable "
                "it reads before the rule, or write the function with the system's names")
    need, have = len(inputs) + 1, len(term.params)
    written = ", ".join(f"c_{name}" for name in inputs)
    if have > need:
        return (f"add the {have - need} more input{'s' if have - need > 1 else ''} it is written for before the rule, "
                f"or give the output a term of {need} coefficients, linear({written}, constant)")
    return f"give the output a term of {need} coefficients, linear({written}, constant)"


def output_term_refusal(output, name, term, defuzzifier, inputs=()):
    """Why ``term`` cannot be the term ``name`` of an output with this
    ``defuzzifier``, or None.  With the system's ``inputs``, a linear term
    of fewer coefficients than an input each and the constant is refused
    too: inputs are only ever added, so no rule could use it.  (One of more
    coefficients may fit once more inputs are added.)"""
    if defuzzifier in TAKAGI_SUGENO:
        if term.kind not in ("constant", *VALUES, *TSUKAMOTO):
            return (f"output {output!r}: term {name!r} is {term!r}; the terms of a Takagi-Sugeno output "
                    f"({defuzzifier}) are constant(), linear() and function() values, or monotonic "
                    f"terms ({', '.join(TSUKAMOTO)}) for Tsukamoto's")
        if term.kind == "sigmoid" and term.params[1] == 0:
            return (f"output {output!r}: term {name!r} is {term!r}, a sigmoid of slope 0, which is not "
                    "monotonic: it has no value at a rule's height")
        if term.kind == "linear" and len(term.params) < len(inputs) + 1:
            return (f"{term_misfit(output, name, term, tuple(inputs), ())}: give it a coefficient for each input "
                    f"({', '.join(map(repr, inputs))}), then the constant")
        return None
    if term.kind in VALUES:
        return (f"output {output!r}: term {name!r} is {term.kind}(), which only a Takagi-Sugeno output "
                f"(defuzzifier {' or '.join(map(repr, TAKAGI_SUGENO))}) has")
    return None


def input_term_refusal(input, name, term):
    """Why ``term`` cannot be the term ``name`` of an input, or None."""
    if term.kind in VALUES:
        return (f"input {input!r}: term {name!r} is {term.kind}(), a Takagi-Sugeno output's value, "
                "which has no degrees")
    return None


def rule_refusal(rule, inputs, outputs):
    """Why ``rule`` (a parsed rule) could not evaluate in a system of these
    ``inputs`` (names) and ``outputs`` (name -> terms), or None."""
    inputs, names = tuple(inputs), tuple(outputs)
    for output, name in rule.consequents:
        misfit = term_misfit(output, name, outputs[output][name], inputs, names)
        if misfit:
            return f"rule {rule.text!r}: {misfit}; {_mend(outputs[output][name], inputs, names)}"
    return None


def refuse_input(name, rules, inputs, outputs):
    """Raises a ValueError if adding the input ``name`` to a system of
    these ``inputs`` (names) and ``outputs`` (name -> terms) would leave one
    of its ``rules`` unable to evaluate: a linear term that fits the inputs
    now has no coefficient for the new one."""
    after = tuple(inputs) + (name,)
    for rule in rules:
        for output, key in rule.consequents:
            term = outputs[output][key]
            if term.kind == "linear" and len(term.params) != len(after) + 1:
                raise ValueError(f"input {name!r}: the rule {rule.text!r} could not evaluate with it: output "
                                 f"{output!r}: term {key!r} has {len(term.params)} coefficients, and with {name!r} "
                                 f"it would need {len(after) + 1} (one per input, then the constant); add {name!r} "
                                 "before the rules whose linear terms read it, with a coefficient for it in each")


def state_refusal(inputs, outputs, defuzzifiers, rules):
    """Why a restored state cannot make a System whose rules evaluate, or
    None: ``inputs`` and ``outputs`` map each variable's name to its terms,
    ``defuzzifiers`` each output's name to its defuzzifier, ``rules`` are
    the parsed rules of every block."""
    for variable, terms in inputs.items():
        for name, term in terms.items():
            refusal = input_term_refusal(variable, name, term)
            if refusal:
                return refusal
    for variable, terms in outputs.items():
        for name, term in terms.items():
            refusal = output_term_refusal(variable, name, term, defuzzifiers[variable], tuple(inputs))
            if refusal:
                return refusal
    variables = {**inputs, **outputs}
    for rule in rules:
        unknown = _unknown_name(rule, variables, outputs)
        if unknown:
            return f"rule {rule.text!r}: {unknown}"
        refusal = rule_refusal(rule, inputs, outputs)
        if refusal:
            return refusal
    return None


def _unknown_name(rule, variables, outputs):
    """What a rule of a restored state reads that its system lacks, or None."""
    for step in rule.program:
        if step[0] == "term":
            if step[1] not in variables:
                return f"reads {step[1]!r}, which is no variable of the system"
            if step[2] is not None and step[2] not in variables[step[1]]:
                return f"reads the term {step[2]!r}, which {step[1]!r} does not have"
        elif step[0] == "hedge" and step[1] not in HEDGES:
            return f"has the unknown hedge {step[1]!r}"
    for k, (output, name) in enumerate(rule.consequents):
        if output not in outputs or name not in outputs[output]:
            return f"has the consequent {output!r} is {name!r}, which is no output's term of the system"
        if rule.consequent_hedges and any(h not in HEDGES or h == ANY for h in rule.consequent_hedges[k]):
            return f"has a consequent hedge that is not one of {', '.join(h for h in HEDGES if h != ANY)}"
    if not is_real(rule.weight) or not 0.0 <= rule.weight <= 1.0:
        return f"has the weight {rule.weight!r}, which is no number from 0 to 1"
    return None

