"""Text rules: ``if <antecedent> then <consequent> [and <consequent> ...]
[with <weight>]``.

The antecedent combines propositions ``variable is [hedge ...] term`` with
``and``, ``or``, ``not`` and parentheses; ``and`` binds tighter than ``or``.
The variable is an input, or an output (of a chained system): an output's
term holds the degree that the rules before it in the same row gave it.
The hedges, applied to a term's degree x innermost first (``very not cold``
is very(not(cold))): ``not`` 1 - x, ``very`` x * x, ``somewhat`` sqrt(x),
``extremely`` fuzzylite's contrast intensifier (2x² up to 0.5, else
1 - 2(1 - x)²), ``seldom`` its inverse, ``cubed`` x³ (Octave's FIS hedge
code .3), ``cube_root`` x^(1/3), and ``any``, which stands for a term and
holds everywhere (``variable is any`` is 1; ``variable is not any`` is 0).
A consequent may have hedges too (not ``any``): they apply to the rule's
height for that consequent alone, before implication, as fuzzylite applies
them (``then tip is very generous`` implies generous with the height
squared).  Keywords are
case-blind; a name is any run of characters other than spaces and
parentheses.  A weight is a number from 0 to 1, as in fuzzylite and MATLAB.

parse() gives the rule as plain data; a ValueError names the rule text and
what is wrong in it.
"""

import difflib
import re
from dataclasses import dataclass

from ._library import native

HEDGES = native.connectives()["hedge"]
# Parentheses and `not` nest at most this deep (the native evaluation keeps
# a small fixed stack per rule).
MAX_NESTING = 32
# The values a rule's program may hold at once (the native plan's stack).
STACK = native.rule_stack
KEYWORDS = {"if", "then", "and", "or", "not", "is", "with"}


@dataclass(frozen=True, slots=True)
class Proposition:
    variable: str
    hedges: tuple  # applied innermost first: "very not cold" is very(not(cold))
    term: str | None  # None for "any"


@dataclass(frozen=True, slots=True)
class Not:
    operand: object


@dataclass(frozen=True, slots=True)
class And:
    left: object
    right: object


@dataclass(frozen=True, slots=True)
class Or:
    left: object
    right: object


@dataclass(frozen=True, slots=True)
class Rule:
    text: str
    antecedent: object
    consequents: tuple  # ((output, term), ...)
    weight: float
    # The antecedent in postfix, as the native plan runs it: ("term",
    # variable, term or None for "any"), ("hedge", name), ("and",), ("or",).
    program: tuple = ()
    # Each consequent's hedges, innermost first (() for none), in the order
    # of `consequents`.
    consequent_hedges: tuple = ()


def postfix(antecedent):
    """The antecedent's program (see Rule.program) and the most values it
    holds at once, walked without recursion: a long chain of ``and`` is a
    deep tree."""
    out, depth, deepest = [], 0, 0
    pending = [(antecedent, False)]
    while pending:
        node, expanded = pending.pop()
        if isinstance(node, Proposition):
            out.append(("term", node.variable, node.term))
            out.extend(("hedge", h) for h in node.hedges)
            depth += 1
            deepest = max(deepest, depth)
        elif isinstance(node, Not):
            if expanded:
                out.append(("hedge", "not"))
            else:
                pending += [(node, True), (node.operand, False)]
        elif expanded:
            out.append(("and",) if isinstance(node, And) else ("or",))
            depth -= 1
        else:
            pending += [(node, True), (node.right, False), (node.left, False)]
    return tuple(out), deepest


def flatten(node, kind):
    """The operands of a chain of ``kind`` (And or Or), left to right."""
    out, pending = [], [node]
    while pending:
        node = pending.pop()
        if isinstance(node, kind):
            pending += [node.right, node.left]
        else:
            out.append(node)
    return out


class _Tokens:
    def __init__(self, text):
        self.text = text
        self.items = re.findall(r"\(|\)|[^\s()]+", text)
        self.at = 0
        self.depth = 0

    def enter(self):
        self.depth += 1
        if self.depth > MAX_NESTING:
            self.fail(f"nests parentheses and 'not' deeper than {MAX_NESTING} levels")

    def leave(self):
        self.depth -= 1

    def peek(self):
        return self.items[self.at] if self.at < len(self.items) else None

    def peek_keyword(self):
        token = self.peek()
        return token.lower() if token is not None else None

    def take(self):
        token = self.peek()
        self.at += 1
        return token

    def fail(self, what):
        raise ValueError(f"rule {self.text!r}: {what}")

    def expect(self, keyword, after):
        token = self.take()
        if token is None or token.lower() != keyword:
            found = "the end of the rule" if token is None else repr(token)
            self.fail(f"expected {keyword!r} after {after}, found {found}")


def closest(name, known):
    """' (did you mean ...?)' for the closest known name, or ''."""
    match = difflib.get_close_matches(name, list(known), n=1, cutoff=0.6)
    return f" (did you mean {match[0]!r}?)" if match else ""


def parse(text, inputs, outputs):
    """The rule of ``text``; ``inputs`` and ``outputs`` map each variable's
    name to its term names.  The antecedent may read both."""
    if not isinstance(text, str):
        raise TypeError(f"a rule must be a str, not {type(text).__name__}")
    variables = {**inputs, **outputs}
    return _plain(text, variables, outputs) or _parsed(text, variables, outputs)


_TOKEN = re.compile(r"\(|\)|[^\s()]+")


# The propositions of the short path and their steps, shared by the rules
# that read them (they are immutable): a grid's rules hold few distinct
# ones, and the cyclic collector then has fewer objects to visit.
_SHARED: dict[tuple[str, str], tuple[Proposition, tuple[str, str, str]]] = {}


def _shared_proposition(name, term):
    shared = _SHARED.get((name, term))
    if shared is None:
        if len(_SHARED) >= 4096:
            _SHARED.clear()
        shared = _SHARED[name, term] = Proposition(name, (), term), ("term", name, term)
    return shared


def _plain_proposition(name, word, term, variables):
    return (word.lower() == "is" and name in variables and name.lower() not in KEYWORDS
            and term.lower() not in HEDGES and term in variables[name])


def _plain(text, variables, outputs):
    """The rule of a text without parentheses, hedges or ``not``, whose
    antecedent is one chain of ``and`` or of ``or`` (a grid's rules), as
    _parsed() makes it; None for _parsed() to read, and to word what is
    wrong with it."""
    if "(" in text or ")" in text:
        return None
    items = _TOKEN.findall(text)
    n = len(items)
    if n < 8 or items[0].lower() != "if":
        return None
    propositions, connective, i = [], None, 1
    while True:
        if i + 3 >= n or not _plain_proposition(items[i], items[i + 1], items[i + 2], variables):
            return None
        propositions.append(_shared_proposition(items[i], items[i + 2]))
        word = items[i + 3].lower()
        i += 4
        if word == "then":
            break
        if word not in ("and", "or") or connective not in (None, word):
            return None
        connective = word
    consequents, weight = [], 1.0
    while True:
        if i + 3 > n or not _plain_proposition(items[i], items[i + 1], items[i + 2], outputs):
            return None
        consequents.append((items[i], items[i + 2]))
        i += 3
        if i == n:
            break
        word = items[i].lower()
        if word == "and":
            i += 1
            continue
        if word != "with" or i + 2 != n:
            return None
        try:
            weight = float(items[i + 1])
        except ValueError:
            return None
        if not 0.0 <= weight <= 1.0:
            return None
        break
    if len({output for output, _ in consequents}) != len(consequents):
        return None
    # Folded from the left, as _chain folds it; its program holds two
    # values at most.
    node, step = (Or, _OR) if connective == "or" else (And, _AND)
    antecedent, first = propositions[0]
    program = [first]
    for p, term in propositions[1:]:
        antecedent = node(antecedent, p)
        program += [term, step]
    return Rule(text, antecedent, tuple(consequents), weight, tuple(program), ())


_AND, _OR = ("and",), ("or",)


def _parsed(text, variables, outputs):
    tokens = _Tokens(text)
    tokens.expect("if", "the start of the rule")
    antecedent = _disjunction(tokens, variables)
    if tokens.peek() is None:
        tokens.fail("has no 'then'")
    tokens.expect("then", "the antecedent")
    consequents = [_consequent(tokens, outputs)]
    weight = 1.0
    while tokens.peek() is not None:
        keyword = tokens.peek_keyword()
        if keyword == "and":
            tokens.take()
            consequents.append(_consequent(tokens, outputs))
        elif keyword == "with":
            tokens.take()
            value = tokens.take()
            try:
                weight = float(value)
            except (TypeError, ValueError):
                tokens.fail(f"the weight after 'with' must be a number, not {value!r}")
            if not 0.0 <= weight <= 1.0:
                tokens.fail(f"the weight must be a number from 0 to 1, not {value!r}")
            if tokens.peek() is not None:
                tokens.fail(f"unexpected {tokens.peek()!r} after the weight")
        else:
            tokens.fail(f"unexpected {tokens.peek()!r} in the consequents")
    seen = set()
    for output, _ in ((p.variable, p.term) for p in consequents):
        if output in seen:
            tokens.fail(f"output {output!r} appears twice in the consequents")
        seen.add(output)
    program, deepest = postfix(antecedent)
    if deepest > STACK:
        tokens.fail(f"holds more than {STACK} operands pending at once; drop parentheses or split the rule")
    hedges = tuple(p.hedges for p in consequents)
    return Rule(text, antecedent, tuple((p.variable, p.term) for p in consequents), weight, program,
                hedges if any(hedges) else ())


def _chain(tokens, inputs, keyword, node, operand):
    """operand (keyword operand)*, folded from the left into `node`s."""
    tree = operand(tokens, inputs)
    while tokens.peek_keyword() == keyword:
        tokens.take()
        tree = node(tree, operand(tokens, inputs))
    return tree


def _disjunction(tokens, inputs):
    return _chain(tokens, inputs, "or", Or, _conjunction)


def _conjunction(tokens, inputs):
    return _chain(tokens, inputs, "and", And, _unary)


def _unary(tokens, inputs):
    token = tokens.peek()
    if token is None:
        tokens.fail("ends where a proposition was expected")
    if token.lower() == "not":
        tokens.take()
        tokens.enter()
        node = Not(_unary(tokens, inputs))
        tokens.leave()
        return node
    if token == "(":
        tokens.take()
        tokens.enter()
        node = _disjunction(tokens, inputs)
        if tokens.take() != ")":
            tokens.fail("has an unclosed '('")
        tokens.leave()
        return node
    if token == ")":
        tokens.fail("has an unmatched ')'")
    return _proposition(tokens, inputs, None)


def _proposition(tokens, variables, kind):
    """``kind``: "output" in a consequent, None in the antecedent."""
    name = tokens.take()
    if name.lower() in KEYWORDS:
        tokens.fail(f"expected a variable, found the keyword {name!r}")
    if name not in variables:
        tokens.fail(f"unknown {kind + ' ' if kind else ''}variable {name!r}{closest(name, variables)}")
    tokens.expect("is", f"{name!r}")
    hedges = []
    while tokens.peek_keyword() in HEDGES:
        hedge = tokens.take().lower()
        if hedge == "any":
            if kind == "output":
                tokens.fail("'any' cannot be a consequent")
            # "any" is the innermost: "not any" is not(any) = 0.
            return Proposition(name, ("any",) + tuple(reversed(hedges)), None)
        hedges.append(hedge)
    term = tokens.take()
    if term is None or term in ("(", ")"):
        tokens.fail(f"expected a term of {name!r} after 'is'")
    if term not in variables[name]:
        tokens.fail(f"unknown term {term!r} of {name!r}{closest(term, variables[name])}")
    return Proposition(name, tuple(reversed(hedges)), term)


def _consequent(tokens, outputs):
    if tokens.peek() is None:
        tokens.fail("has nothing after 'then'")
    return _proposition(tokens, outputs, "output")
