"""System.controller: a system's output as a cQuorinLogic.Controller."""

import math

import cQuorinLogic as _q

from . import rules as _rules
from ._library import native as _native
from .system import HEDGES, TAKAGI_SUGENO

_DEFUZZIFIERS = {"centroid": _q.Centroid, "bisector": _q.Bisector, "som": _q.SmallestOfMaxima}
# 1 for every input, NaN included: pairs a single proposition into a rule
# that fires with its degree.
_ANY = _q.IncreasingRamp(-math.inf, -math.inf)


class _Unexpressible(ValueError):
    pass


def _hedged(hedges):
    codes = [HEDGES.index(h) for h in hedges]

    def apply(d):
        # The plan's own hedges, one by one, innermost first.
        for code in codes:
            d = _native.connective("hedge", code, d)
        return d
    return apply


def _antecedent(system, proposition):
    """The module's set of one proposition, reading the input as the System
    reads it (clamped where the System clamps it)."""
    hedges = proposition.hedges
    variable = system.variable(proposition.variable)
    if proposition.term is None:
        # "any" under hedges is a constant: 1 (the always-1 set) or not.
        value = _hedged(hedges)(1.0)
        if value == 1.0:
            return _ANY
        return _q.MembershipFunction(lambda v, value=value: value)
    term = variable.terms[proposition.term]
    if variable.clamp:
        low, high = variable.low, variable.high
        apply = _hedged(hedges)
        # The plan's clamp: the low end below it, the high end above it.
        return _q.MembershipFunction(
            lambda v, term=term: apply(term.degree(low if v < low else (high if v > high else v))))
    if not hedges:
        if term.kind == "triangle" and term.params[1] != term.params[2]:
            return _q.Triangle(*term.params)
        if term.kind == "ramp":
            start, end = term.params
            return _q.IncreasingRamp(start, end) if start < end else _q.DecreasingRamp(end, start)
    apply = _hedged(hedges)
    return _q.MembershipFunction(lambda v, term=term: apply(term.degree(v)))


def _literals(program, text):
    """The disjuncts of a rule's program, each a list of propositions, with
    "not" folded into the hedges of the proposition it applies to."""
    stack = []
    for step in program:
        if step[0] == "term":
            stack.append([[_rules.Proposition(step[1], (), step[2])]])
        elif step[0] == "hedge":
            top = stack[-1]
            if len(top) != 1 or len(top[0]) != 1:
                raise _Unexpressible(f"rule {text!r}: {step[1]!r} of a compound antecedent has no Controller form")
            p = top[0][0]
            stack[-1] = [[_rules.Proposition(p.variable, p.hedges + (step[1],), p.term)]]
        else:
            right, left = stack.pop(), stack.pop()
            stack.append(left + right if step[0] == "or" else [a + b for a in left for b in right])
    return stack[0]


def build(system, name):
    output = system.variable(name)
    if name not in system.outputs:
        raise ValueError(f"{name!r} is an input; a Controller is built for an output ({', '.join(system.outputs)})")
    reasons = []
    if output.defuzzifier not in _DEFUZZIFIERS:
        reasons.append(f"its defuzzifier {output.defuzzifier!r} is none of the module's (centroid, bisector, som)")
    if system.conjunction != "minimum":
        reasons.append(f"the conjunction is {system.conjunction!r}, not minimum")
    if system.disjunction != "maximum":
        reasons.append(f"the disjunction is {system.disjunction!r}, not maximum")
    # A Takagi-Sugeno output has neither (its defuzzifier's reason says why
    # it has no Controller); a sampled output's are named with their values.
    if output.defuzzifier not in TAKAGI_SUGENO:
        if output.implication != "minimum":
            reasons.append(f"the implication is {output.implication!r}, not minimum")
        if output.aggregation != "maximum":
            reasons.append(f"the aggregation is {output.aggregation!r}, not maximum")
    for block in system.blocks:
        if not any(n == name for rule in block.parsed_rules for n, _ in rule.consequents):
            continue
        label = "the first rule block" if block.name is None else f"rule block {block.name!r}"
        for key, default in (("conjunction", "minimum"), ("disjunction", "maximum"), ("implication", "minimum")):
            if getattr(block, key) not in (None, default):
                reasons.append(f"{label} has the {key} {getattr(block, key)!r}, not {default}")
        if block.activation != "general":
            reasons.append(f"{label} has the activation {block.activation!r}, which a Controller cannot apply")
    read = next((step[1] for rule in system.parsed_rules if any(n == name for n, _ in rule.consequents)
                 for step in rule.program if step[0] == "term" and step[1] in system.outputs), None)
    if read is not None:
        reasons.append(f"a rule for it reads the output {read!r} (a chained system)")
    if reasons:
        raise ValueError(f"output {name!r} cannot be written as a Controller: " + "; ".join(reasons))
    inputs = list(system.inputs)
    position = {n: i for i, n in enumerate(inputs)}
    universe = system.universe(name)
    c = _q.Controller(universe.copy(), _DEFUZZIFIERS[output.defuzzifier])
    for rule in system.parsed_rules:
        targets = [term for n, term in rule.consequents if n == name]
        if not targets:
            continue
        if rule.consequent_hedges:
            raise ValueError(f"rule {rule.text!r} has a hedge on a consequent, which a Controller cannot apply")
        if rule.weight != 1.0:
            raise ValueError(f"rule {rule.text!r} has the weight {rule.weight!r}, which a Controller cannot apply")
        try:
            disjuncts = _literals(rule.program, rule.text)
        except _Unexpressible as e:
            raise ValueError(str(e)) from None
        # The term's samples as the System's plan takes them.
        consequent = output.terms[targets[0]](universe)
        for literals in disjuncts:
            seen = [p.variable for p in literals]
            twice = {v for v in seen if seen.count(v) > 1}
            if twice:
                raise ValueError(f"rule {rule.text!r} reads input {sorted(twice)[0]!r} twice in one conjunction, "
                                 "which a Controller call cannot give")
            if len(inputs) == 1:
                antecedents = _antecedent(system, literals[0])
            else:
                slots = [None] * len(inputs)
                for p in literals:
                    slots[position[p.variable]] = _antecedent(system, p)
                if len(literals) == 1:
                    # Two evaluated antecedents fire a rule: the always-1 set first.
                    slots[1 if position[literals[0].variable] == 0 else 0] = _ANY
                antecedents = tuple(slots)
            c.AddRule((antecedents, lambda r, a=consequent: a))
    return c
