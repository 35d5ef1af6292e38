"""System.controller: a system's output as a cQuorinLogic.Controller."""

import math

import numpy as np

import cQuorinLogic as _q

from . import rules as _rules

_DEFUZZIFIERS = {"centroid": _q.Centroid, "bisector": _q.Bisector, "som": _q.SmallestOfMaxima}
# 1 for every input, NaN included: pairs a single proposition into a rule
# that fires with its degree.
_ANY = _q.IncreasingRamp(-math.inf, -math.inf)


class _Unexpressible(ValueError):
    pass


def _hedged(hedges):
    def apply(d):
        for h in hedges:
            if h == "not":
                d = 1.0 - d
            elif h == "very":
                d = d * d
            elif h == "somewhat":
                d = math.sqrt(d)
            elif h == "extremely":
                d = 2.0 * d * d if d <= 0.5 else 1.0 - 2.0 * (1.0 - d) * (1.0 - d)
            elif h == "seldom":
                d = math.sqrt(d / 2.0) if d <= 0.5 else 1.0 - math.sqrt((1.0 - d) / 2.0)
            elif h == "any":
                d = 1.0
        return d
    return apply


def _antecedent(system, proposition):
    """The module's set of one proposition."""
    hedges = proposition.hedges
    if proposition.term is None:
        return _ANY
    term = system._inputs[proposition.variable].terms[proposition.term]
    if not hedges:
        a, *rest = term.params
        if term.kind == "triangle" and term.params[1] != term.params[2]:
            return _q.Triangle(*term.params)
        if term.kind == "ramp":
            start, end = term.params
            return _q.IncreasingRamp(start, end) if start < end else _q.DecreasingRamp(end, start)
    apply = _hedged(hedges)
    return _q.MembershipFunction(lambda v, term=term: apply(term.degree(v)))


def _literals(node, text):
    """The disjuncts of node, each a list of propositions (not folded into
    hedges)."""
    if isinstance(node, _rules.Proposition):
        return [[node]]
    if isinstance(node, _rules.Not):
        inner = node.operand
        if not isinstance(inner, _rules.Proposition):
            raise _Unexpressible(f"rule {text!r}: 'not' of a compound antecedent has no Controller form")
        return [[_rules.Proposition(inner.variable, inner.hedges + ("not",), inner.term)]]
    left, right = _literals(node.left, text), _literals(node.right, text)
    if isinstance(node, _rules.Or):
        return left + right
    return [a + b for a in left for b in right]


def build(system, output):
    reasons = []
    if output.defuzzifier not in _DEFUZZIFIERS:
        reasons.append(f"its defuzzifier {output.defuzzifier!r} is none of the module's (centroid, bisector, som)")
    if system._conjunction != "minimum":
        reasons.append(f"the conjunction is {system._conjunction!r}, not minimum")
    if system._disjunction != "maximum":
        reasons.append(f"the disjunction is {system._disjunction!r}, not maximum")
    if (output.implication or system._implication) != "minimum":
        reasons.append("the implication is not minimum")
    if (output.aggregation or system._aggregation) != "maximum":
        reasons.append("the aggregation is not maximum")
    if reasons:
        raise ValueError(f"output {output.name!r} cannot be written as a Controller: " + "; ".join(reasons))
    plan = system._compiled()
    inputs = list(system._inputs)
    position = {name: i for i, name in enumerate(inputs)}
    universe = plan.universes[list(system._outputs).index(output.name)]
    c = _q.Controller(universe.copy(), _DEFUZZIFIERS[output.defuzzifier])
    for rule in system._rules:
        targets = [term for name, term in rule.consequents if name == output.name]
        if not targets:
            continue
        if rule.weight != 1.0:
            raise ValueError(f"rule {rule.text!r} has the weight {rule.weight!r}, which a Controller cannot apply")
        try:
            disjuncts = _literals(rule.antecedent, rule.text)
        except _Unexpressible as e:
            raise ValueError(str(e)) from None
        start, stop = plan.set_offsets[plan.sets[(output.name, targets[0])]: plan.sets[(output.name, targets[0])] + 2]
        consequent = plan.set_values[start:stop].copy()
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
