"""What every writer shares: the names a format can hold, and the changes a
writer makes to a system's settings, listed for the FormatWarning."""

import math
import re
import warnings

import numpy as np

from ..system import System
from .errors import FormatError


def check_names(system, format, fragments, words=(), name_of=str):
    """Every name of ``system`` (its own, its variables' and their terms'),
    as ``name_of`` writes it, reads back from ``format``: none holds one of
    ``fragments`` (comment marks, delimiters) or is one of ``words`` (the
    format's keywords, in any case)."""
    upper = {w.upper() for w in words}
    for what, original in _names(system):
        name = name_of(original)
        bad = next((f for f in fragments if f in name), None)
        if bad is not None:
            raise FormatError(f"{format} cannot hold the name {name!r} ({what}): {bad!r} means something else there")
        if name.upper() in upper:
            raise FormatError(f"{format} cannot hold the name {name!r} ({what}): it is a keyword there")


def nearest(changes, condition, text):
    """Notes ``text`` among the ``changes`` where ``condition`` holds."""
    if condition:
        changes.append(text)


def check_hedges(system, format, known):
    """Every hedge of the rules, in antecedents and consequents, is one of
    ``known``, the format's."""
    for rule in system.parsed_rules:
        used = [step[1] for step in rule.program if step[0] == "hedge"] + [h for c in rule.consequent_hedges for h in c]
        for hedge in used:
            if hedge not in known:
                raise FormatError(f"{format} has no hedge {hedge!r} (rule {rule.text!r}); its hedges are "
                                  f"{', '.join(known)}")


def _names(system):
    names = [("the system", system.name)] if system.name else []
    for variable in system.inputs + system.outputs:
        names.append(("variable", variable))
        names += [(f"a term of {variable!r}", term) for term in system.variable(variable).terms]
    names += [("a rule block", block.name) for block in system.blocks if block.name]
    return names


def fuzzylite_names(system, format, changes):
    """A function giving each name of ``system`` as fuzzylite reads it
    (letters, digits, ``_`` and ``.``; it drops the others), noting the
    names that change.  Two names that would read alike are an error."""
    renamed, seen = {}, {}
    for what, name in _names(system):
        new = re.sub(r"[^A-Za-z0-9_.]", "", name)
        if not new:
            raise FormatError(f"{format}: fuzzylite reads no name in {name!r} ({what})")
        if new != name:
            renamed[name] = new
        if seen.setdefault(new, name) != name and what != "the system":
            raise FormatError(f"{format}: fuzzylite reads {name!r} and {seen[new]!r} as the same name {new!r}")
    nearest(changes, bool(renamed), "names written as fuzzylite reads them: " +
            ", ".join(f"{old!r} as {new!r}" for old, new in renamed.items()))
    return lambda name: renamed.get(name, name)


def block_output(system, v, changes, nan_written_as, implied=True):
    """What fuzzylite's formats cannot hold of the output ``v``: "raise"
    where no rule fires (written as NaN, as ``nan_written_as``) and an
    implication of its own (their one rule block has one for every output;
    ``implied=False`` for an output that uses none).  The value to write
    where no rule fires."""
    nearest(changes, v.when_no_rule_fires == "raise",
            f"output {v.name!r}: when_no_rule_fires='raise' written as {nan_written_as}")
    nearest(changes, implied and v.implication != system.implication,
            f"output {v.name!r}: its implication {v.implication!r} written as the block's {system.implication!r}")
    return math.nan if v.when_no_rule_fires == "raise" else v.when_no_rule_fires


def renamed_rule(text, name):
    """The rule ``text`` with every word renamed by ``name``."""
    return "".join(name(part) if part.strip() and part not in "()" else part
                   for part in re.split(r"(\s+|[()])", text))


def largest_changes(system, other, renamed=str, points=4096):
    """{output: (largest |difference|, NaN mismatches)} of ``other`` (a
    system of the same variables, named ``renamed(name)`` there) against
    ``system``, over a grid of about ``points`` inputs spanning the inputs'
    ranges; "raise" policies read as NaN."""
    mine, theirs = _relaxed(system), _relaxed(other)
    n = max(2, min(101, round(points ** (1 / len(system.inputs)))))
    axes = [np.linspace(system.variable(v).low, system.variable(v).high, n) for v in system.inputs]
    grid = {name: a.ravel() for name, a in zip(system.inputs, np.meshgrid(*axes, indexing="ij"))}
    a_out = mine.evaluate(grid)
    b_out = theirs.evaluate({renamed(name): values for name, values in grid.items()})
    changes = {}
    for name in system.outputs:
        a, b = a_out[name], b_out[renamed(name)]
        both = ~(np.isnan(a) | np.isnan(b))
        largest = float(np.max(np.abs(a[both] - b[both]), initial=0.0))
        changes[name] = (largest, int(np.sum(np.isnan(a) != np.isnan(b))))
    return changes


def _relaxed(system):
    """``system`` made again from its public view, with NaN where it
    raises (for a NaN input, or where no rule fires)."""
    s = System(system.name, conjunction=system.conjunction, disjunction=system.disjunction,
               implication=system.implication, aggregation=system.aggregation, when_input_is_nan="nan")
    # Its terms were judged when first made: the copy warns of nothing.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for name in system.inputs:
            v = system.variable(name)
            s.input(name, v.low, v.high, terms=dict(v.terms), clamp=v.clamp)
        for name in system.outputs:
            v = system.variable(name)
            s.output(name, v.low, v.high, terms=dict(v.terms), defuzzifier=v.defuzzifier, samples=v.samples,
                     sampling=v.sampling, implication=v.implication, aggregation=v.aggregation,
                     when_no_rule_fires=math.nan if v.when_no_rule_fires == "raise" else v.when_no_rule_fires)
        for block in system.blocks:
            copy = s.block(block.name, conjunction=block.conjunction, disjunction=block.disjunction,
                           implication=block.implication, activation=block.activation)
            for text in block.rules:
                copy.rule(text)
    return s
