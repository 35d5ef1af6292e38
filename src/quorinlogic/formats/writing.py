"""What every writer shares: the names a format can hold, and the changes a
writer makes to a system's settings, listed for the FormatWarning."""

import math
import re
import sys
import warnings

import numpy as np

from ..system import System, points_across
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


class _Names(dict):
    """A format's names, refusing one it lacks (a norm of the native table
    that no reader's table names yet) with its name, not a KeyError."""

    def __init__(self, format):
        super().__init__()
        self.format = format

    def __missing__(self, ours):
        raise FormatError(f"{self.format} has no name for {ours!r}")


def written_names(table, format):
    """{our name: the format's} of a reader's table {the format's name:
    ours}, the first of a format's names for the same thing being the one
    written; a name that the table lacks is a FormatError."""
    names = _Names(format)
    for theirs, ours in table.items():
        names.setdefault(ours, theirs)
    return names


def nearest(changes, condition, text):
    """Notes ``text`` among the ``changes`` where ``condition`` holds."""
    if condition:
        changes.append(text)


def clamping(changes, v, why):
    """Notes the clamping of the input ``v`` dropped (``why``: the format
    has none), with what that does outside its range."""
    nearest(changes, v.clamp, f"input {v.name!r}: clamping dropped ({why}): a value outside {v.low:g} to {v.high:g} "
            "is read as it is, no longer as the nearest end of the range (NaN where no term covers it)")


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


# Where a written system is compared with the original: every input on a
# dense axis (its terms' breakpoints, the doubles beside them, points
# between), random rows, a grid, rows near the largest changes found, rows
# outside the ranges (clamping) and NaN inputs (the policies).
_AXIS, _GRID, _RANDOM, _NEAR, _ROUNDS = 1000, 4096, 4096, 64, 2
# How far outside its range an input is put, in widths of the range.
_OUTSIDE = (0.0, 1e-9, 1e-3, 0.1, 0.5, 1.0, 10.0)


class Caveat(str):
    """A note on a written file that it holds the system exactly, but that
    another engine refuses it (Octave's limits on MATLAB's functions):
    warned of, and not refused by ``strict``."""


def caveat(changes, condition, text):
    """Notes ``text`` among the ``changes`` as a Caveat where ``condition``
    holds."""
    if condition:
        changes.append(Caveat(text))


class Effect:
    """How one output of a written system differs from the original's on
    the measured rows: the largest difference where both are numbers,
    within the inputs' ranges and outside them; the rows where one is NaN
    and the other is not; the rows where the original raises (a policy of
    "raise") and the written one gives a value."""

    def __init__(self):
        self.inside = self.outside = 0.0
        self.nan_inside = self.nan_outside = self.raised = 0

    def add(self, a, b, outside, raised):
        both = ~(np.isnan(a) | np.isnan(b)) & ~raised
        gap = np.abs(a - b)
        for rows, key in ((~outside, "inside"), (outside, "outside")):
            setattr(self, key, max(getattr(self, key), float(np.max(gap[both & rows], initial=0.0))))
        odd = (np.isnan(a) != np.isnan(b)) & ~raised
        self.nan_inside += int(np.sum(odd & ~outside))
        self.nan_outside += int(np.sum(odd & outside))
        self.raised += int(np.sum(raised))

    def text(self, name, low, high):
        """``name by X (its range ...)``, and what else differs."""
        said = f"{name} by {_up(self.inside)}" + ("" if self.outside <= self.inside else
                                                 f" within the ranges and by {_up(self.outside)} outside them")
        said += f" (its range is {low:g} to {high:g})"
        nans = [f"{n:,} rows {where}" for n, where in ((self.nan_inside, "within the ranges"),
                                                       (self.nan_outside, "outside them")) if n]
        if nans:
            said += f", and NaN where the other is a number at {' and '.join(nans)}"
        if self.raised:
            said += f", and no error where it raised at {self.raised:,} rows"
        return said


def _up(x):
    """``x`` to three significant digits, rounded up: a figure that bounds."""
    said = f"{x:.3g}"
    if float(said) < x:
        said = f"{float(said) + 10.0 ** (math.floor(math.log10(float(said))) - 2):.3g}"
    return said


def warning_text(format, system, changes, read_back, renamed, strict):
    """The FormatWarning (``strict``: the FormatError) of the ``changes`` a
    writer made, with the outputs' largest changes measured against the
    system that ``read_back()`` gives.  Caveats alone need no measure."""
    nearest = [c for c in changes if not isinstance(c, Caveat)]
    caveats = [c for c in changes if isinstance(c, Caveat)]
    held = f"{format} holds this system exactly, but {'; '.join(caveats)}" if caveats else ""
    if not nearest:
        return held + "."
    # Strict refuses: nothing was written, so the message says what would be.
    verb = "not written (strict); the nearest would be" if strict else "written as the nearest"
    message = f"{format} cannot hold every setting of this system; {verb}: {'; '.join(nearest)}. "
    effects, rows = largest_changes(system, read_back(), renamed)
    if rows is None:
        message += "The system has no inputs: nothing evaluates it, so no change of its outputs is measured"
    else:
        message += (f"Measured on {rows}, the outputs {'would ' if strict else ''}change at most: " +
                    ("; ".join(e.text(name, system.variable(name).low, system.variable(name).high)
                               for name, e in effects.items()) or "(it has no outputs)"))
    return message + (f". Besides: {'; '.join(caveats)}" if caveats else "")


def refused(changes):
    """Whether ``strict`` refuses these changes: any but Caveats."""
    return any(not isinstance(c, Caveat) for c in changes)


def largest_changes(system, other, renamed=str):
    """({output: Effect}, the rows measured) of ``other`` (a system of the
    same variables, named ``renamed(name)`` there) against ``system``;
    "raise" policies count as raising, and ``other`` raises nowhere.  The
    rows: see ``_rows``; then rows near the largest changes, twice."""
    if not system.inputs:
        return {}, None
    mine, theirs = _relaxed(system), _relaxed(other)
    rng = np.random.default_rng(20240611)
    columns, parts = _rows(system, rng)
    effects = {name: Effect() for name in system.outputs}
    count = near = 0
    for round_ in range(_ROUNDS + 1):
        score = _compare(system, mine, theirs, renamed, columns, effects)
        count += len(score)
        if round_ == _ROUNDS:
            break
        columns = _near(system, columns, score, rng, 64.0 ** (round_ + 1))
        near += len(next(iter(columns.values())))
    parts.append(f"{near:,} near the largest changes")
    return effects, f"{count:,} rows of inputs ({'; '.join(parts)})"


def _compare(system, mine, theirs, renamed, columns, effects):
    """Adds the rows ``columns`` to each output's Effect; each row's largest
    change, relative to the output's range (infinite where one is NaN), 0
    outside the ranges and for a NaN input."""
    a_out = mine.evaluate(columns)
    b_out = theirs.evaluate({renamed(name): values for name, values in columns.items()})
    rows = np.column_stack(list(columns.values()))
    views = [system.variable(name) for name in system.inputs]
    outside = np.any((rows < [v.low for v in views]) | (rows > [v.high for v in views]), axis=1)
    nan_input = np.any(np.isnan(rows), axis=1)
    score = np.zeros(len(rows))
    for name in system.outputs:
        v = system.variable(name)
        a, b = a_out[name], b_out[renamed(name)]
        # Infinity stands for raising where no rule fires.
        raised = (nan_input & (system.when_input_is_nan == "raise")) | (np.isinf(a) & (v.when_no_rule_fires == "raise"))
        a = np.where(raised, np.nan, a)
        effects[name].add(a, b, outside, raised)
        gap = np.where(np.isnan(a) != np.isnan(b), np.inf, np.nan_to_num(np.abs(a - b), nan=0.0))
        score = np.maximum(score, np.where(raised, 0.0, gap) / ((v.high - v.low) or 1.0))
    score[outside | nan_input] = 0.0
    return score


def _breakpoints(v):
    """Where the terms of the input ``v`` bend or jump, within its range:
    their parameters (the points of a piecewise term), and a width either
    side of a centre."""
    points = [v.low, v.high]
    for term in v.terms.values():
        params = list(term.params)
        if term.kind == "piecewise":
            params = params[::2]
        elif term.kind in ("gaussian", "bell", "cosine", "spike"):
            params = [params[0] - params[1], params[0], params[0] + params[1]]
        elif term.kind in ("constant", "linear", "function"):
            params = []
        points += params
    with np.errstate(over="ignore"):
        points = np.array(points, dtype=np.float64)
    points = np.unique(points[(points >= v.low) & (points <= v.high)])
    points = np.concatenate([points, np.nextafter(points, -np.inf), np.nextafter(points, np.inf)])
    return np.unique(points[(points >= v.low) & (points <= v.high)])


def _axis(v):
    """An input's dense axis: its breakpoints, ``_AXIS`` points across its
    range, and the midpoints between all of them."""
    points = np.unique(np.concatenate([_breakpoints(v), points_across(v.low, v.high, _AXIS)]))
    return np.unique(np.concatenate([points, points[:-1] / 2 + points[1:] / 2]))


def _rows(system, rng):
    """The rows measured first, as columns, and a description of each
    part."""
    views = [system.variable(name) for name in system.inputs]
    k = len(views)

    def uniform(n):
        return [_between(rng, v.low, v.high, n) for v in views]

    blocks, parts = [], []

    def add(block):
        blocks.append(np.column_stack(block))

    # Each input along its axis, the others random.
    for i, v in enumerate(views):
        axis = _axis(v)
        block = uniform(len(axis))
        block[i] = axis
        add(block)
    parts.append(f"each input at its terms' breakpoints, the doubles beside them and {_AXIS:,} points across "
                 "its range with the points between, the others random")
    n = max(2, min(101, round(_GRID ** (1 / k))))
    grid = np.meshgrid(*[points_across(v.low, v.high, n) for v in views], indexing="ij")
    add([g.ravel() for g in grid])
    parts.append(f"a grid of {n ** k:,}")
    add(uniform(_RANDOM))
    parts.append(f"{_RANDOM:,} random rows")
    # Past the largest double a row outside is at infinity, as good as any.
    with np.errstate(over="ignore"):
        far = np.concatenate(_outside(views, uniform, rng))
    add(list(far.T))
    parts.append(f"{len(far):,} outside the ranges")
    # A NaN in each input in turn.
    nan = np.column_stack(uniform(k))
    nan[np.arange(k), np.arange(k)] = np.nan
    add(list(nan.T))
    parts.append(f"{k} with a NaN")
    rows = np.concatenate(blocks)
    return {name: rows[:, i] for i, name in enumerate(system.inputs)}, parts


def _outside(views, uniform, rng):
    """Rows outside the ranges: one input at a time at several distances,
    then random inputs outside on random sides."""
    far = []
    for i, v in enumerate(views):
        span = _span(v) or 1.0
        values = [v.low - d * span for d in _OUTSIDE] + [v.high + d * span for d in _OUTSIDE]
        values = np.array([np.nextafter(x, -np.inf) if x == v.low else np.nextafter(x, np.inf) if x == v.high
                           else x for x in values])
        block = uniform(len(values))
        block[i] = values
        far.append(np.column_stack(block))
    block = uniform(_NEAR * 4)
    for i, v in enumerate(views):
        span = _span(v) or 1.0
        side = rng.integers(0, 3, len(block[i]))
        distance = rng.random(len(block[i])) * span
        block[i] = np.where(side == 0, v.low - distance, np.where(side == 1, v.high + distance, block[i]))
    far.append(np.column_stack(block))
    return far


def _near(system, columns, score, rng, shrink):
    """Rows around the 16 of the largest ``score``: ``_NEAR`` each, within
    a box of 1/``shrink`` of each input's range, kept within the ranges."""
    best = np.argsort(-score, kind="stable")[:16]
    best = best[score[best] > 0]
    if not len(best):
        best = np.arange(min(16, len(score)))
    rows = {}
    for name, values in columns.items():
        v = system.variable(name)
        centre = np.repeat(values[best], _NEAR)
        rows[name] = np.clip(centre + rng.uniform(-1.0, 1.0, len(centre)) * (_span(v) / shrink), v.low, v.high)
    return rows


def _span(v):
    """The width of a variable's range, the largest double where it is
    wider (a range from -1e308 to 1e308 is)."""
    return min(v.high - v.low, sys.float_info.max)


def _between(rng, low, high, n):
    """``n`` random values from ``low`` to ``high``, for a range of any
    width: NumPy's uniform takes the width, which may overflow."""
    u = rng.random(n)
    return np.clip(low * (1.0 - u) + high * u, low, high)


def _relaxed(system):
    """``system`` made again from its public view, giving NaN where it
    raises for a NaN input, and infinity where it raises as no rule
    fires."""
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
                     when_no_rule_fires=math.inf if v.when_no_rule_fires == "raise" else v.when_no_rule_fires)
        for block in system.blocks:
            copy = s.block(block.name, conjunction=block.conjunction, disjunction=block.disjunction,
                           implication=block.implication, activation=block.activation)
            for text in block.rules:
                copy.rule(text)
    return s
