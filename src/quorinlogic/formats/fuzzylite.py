"""fuzzylite's notation, which its FLL and FCL share: its shapes and the
order of their parameters, its hedges, and how its numbers and terms are
read and written."""

import re

from .. import terms as _terms
from .errors import FormatError

# fuzzylite's names -> (our shape, ours[i] = fuzzylite's params[order[i]]),
# from the kinds' rows (None: points or coefficients, in the file's order),
# and a formula, the rest of the line.
TERMS = {**{kind.fuzzylite[0]: (kind.name, kind.fuzzylite[1]) for kind in _terms.KIND.values() if kind.fuzzylite},
         "Function": ("function", None)}
SHAPES = {shape: (name, order) for name, (shape, order) in TERMS.items()}
# The hedges fuzzylite knows.
HEDGES = ("not", "very", "somewhat", "extremely", "seldom", "any")
# Keeping an output's previous value where no rule fires (FLL's
# lock-previous, FCL's NC) is read as its default, with this warning.
STATELESS = ("{name!r}: {what} (the previous value where no rule fires) read as the default: a System's outputs do "
             "not depend on what it evaluated before")
# More samples than this would only cost memory: fuzzylite's own default is
# 100 and its examples use up to 500.
MAX_RESOLUTION = 1_000_000


def number(lines, text, what):
    try:
        value = float(text)
    except ValueError:
        lines.fail(f"{what} must be a number, not {text!r}")
    return value


def flag(lines, text, what):
    if text not in ("true", "false"):
        lines.fail(f"{what} must be true or false, not {text!r}")
    return text == "true"


def resolution(lines, text, what="the resolution"):
    value = number(lines, text, what)
    if not (value.is_integer() and 2 <= value <= MAX_RESOLUTION):
        lines.fail(f"{what} must be a whole number from 2 to {MAX_RESOLUTION:,}, not {text!r}")
    return int(value)


def term(lines, value):
    """``name Shape p1 p2 ...`` as (name, Term)."""
    parts = value.split()
    if len(parts) < 2:
        lines.fail(f"a term needs a name and a shape, got {value!r}")
    name, kind, *raw = parts
    if kind not in TERMS:
        lines.fail(f"term {name!r}: the shape {kind!r} is not supported (known: {', '.join(TERMS)})")
    shape, order = TERMS[kind]
    if shape == "function":
        try:
            return name, _terms.function(" ".join(raw))
        except ValueError as error:
            lines.fail(f"term {name!r}: {error}")
    numbers = [number(lines, p, f"term {name!r}: a parameter") for p in raw]
    if order is not None:
        if len(numbers) != len(order):
            lines.fail(f"term {name!r}: {kind} takes {len(order)} parameters, got {len(numbers)}")
        numbers = [numbers[i] for i in order]
    try:
        if shape == "piecewise":
            if len(numbers) % 2:
                lines.fail(f"term {name!r}: Discrete takes pairs of x and y")
            return name, _terms.piecewise(list(zip(numbers[::2], numbers[1::2])))
        return name, getattr(_terms, shape)(*numbers)
    except (TypeError, ValueError) as error:
        lines.fail(f"term {name!r}: {error}")


def fmt(x):
    """A number as fuzzylite reads it back exactly."""
    return repr(float(x))


def term_text(term):
    """``Shape p1 p2 ...`` of a Term; a FormatError for a kind whose row
    gives fuzzylite no name."""
    if term.kind not in SHAPES:
        raise FormatError(f"fuzzylite has no term for the shape {term.kind!r}")
    name, order = SHAPES[term.kind]
    if term.kind == "function":
        return f"{name} {term.text}"
    params = list(term.params)
    if order is not None:
        inverse = [0] * len(order)
        for ours, theirs in enumerate(order):
            inverse[theirs] = ours
        params = [params[i] for i in inverse]
    return " ".join([name] + [fmt(p) for p in params])


# fuzzylite applies the hedges of a rule's consequents to one running
# height, in the order of the consequents: each consequent's hedges act on
# the height of every later one too ("then a is very x and b is y" gives b
# the height squared).  A System applies each consequent's hedges to its
# own; the readers write fuzzylite's running hedges out in full, and the
# writers write them back as fuzzylite reads them.

def _split(text):
    """The text of a rule before its consequents, and after them (the
    weight, if any): words end at spaces and parentheses, as rules read."""
    def keyword(word, start=0):
        return re.compile(rf"(?<![^\s()]){word}(?![^\s()])", re.I).search(text, start)
    then = keyword("then")
    weight = keyword("with", then.end())
    return text[:then.start()].rstrip(), text[weight.start():].strip() if weight else ""


def _rule_text(head, consequents, tail):
    body = " and ".join(f"{o} is {' '.join([*reversed(h), t])}" for o, h, t in consequents)
    return f"{head} then {body}" + (f" {tail}" if tail else "")


def running_hedges(rule):
    """The text of a parsed rule read from fuzzylite's notation, with each
    consequent's hedges as fuzzylite applies them: its own after those of
    the consequents before it."""
    if not rule.consequent_hedges:
        return rule.text
    head, tail = _split(rule.text)
    running, consequents = (), []
    for (output, term), hedges in zip(rule.consequents, rule.consequent_hedges):
        running = running + hedges
        consequents.append((output, running, term))
    return _rule_text(head, consequents, tail)


def written_hedges(rule, format):
    """The text of a parsed rule in fuzzylite's notation: its consequents
    ordered so that each one's hedges continue those before it, with only
    the hedges it adds.  A FormatError where fuzzylite cannot say them."""
    if not rule.consequent_hedges:
        return rule.text
    head, tail = _split(rule.text)
    ordered = sorted(zip(rule.consequents, rule.consequent_hedges), key=lambda c: len(c[1]))
    consequents, before = [], ()
    for (output, term), hedges in ordered:
        if hedges[:len(before)] != before:
            raise FormatError(f"{format}: fuzzylite applies a rule's consequent hedges to every later consequent, so "
                              f"it cannot give each of {rule.text!r} its own")
        consequents.append((output, hedges[len(before):], term))
        before = hedges
    return _rule_text(head, consequents, tail)
