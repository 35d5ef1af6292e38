"""function() terms: a Takagi-Sugeno output's value written as a formula,
in fuzzylite's Function grammar, parsed here (never by ``eval``) into a
postfix program that the native plan evaluates.

The grammar, loosest first: ``or``, ``and``, ``+`` and ``-``, ``*``, ``/``
and ``%`` (fmod), ``^`` (power, from the right), and the prefix ``~``
(negation) and ``!`` (1 where the operand is not 1, else 0), which bind
tightest (``~2^2`` is 4).  There is no unary ``-``: fuzzylite reads ``-``
as subtraction only.  Numbers are decimal (``1.5``, ``.5``, ``2e3``; no
sign in the exponent, which fuzzylite would read as a subtraction).  The
functions: acos, asin, atan, ceil, cos, cosh, exp, abs, fabs, floor, log,
log10, round (halves away from zero), sin, sinh, sqrt, tan, tanh, log1p,
acosh, asinh, atanh of one argument; pow, atan2, fmod, min, max (which
leave out a NaN) and the comparisons gt, ge, eq, neq, le, lt (1 or 0) of
two.  ``a and b`` is 1 where both are 1, ``a or b`` where either is; all
of them compare exactly (fuzzylite's with a tolerance of 1e-6).

The variables: ``x``, the rule's height (fuzzylite's argument of the
term), and the system's inputs and outputs by name.  An input holds its
value (clamped, where the input clamps); an output holds its value where it
is defuzzified before this one (in the order of the outputs), NaN
otherwise.
"""

import re

from ._library import native as _native

CALLS = dict(_native.expression_calls)  # name -> arity, the native table
_CALL_INDEX = {name: i for i, (name, _) in enumerate(_native.expression_calls)}
STEPS = {name: i for i, name in enumerate(_native.expression_steps)}
# Binary operators: precedence (higher binds tighter) and whether they
# group from the right.
BINARY = {"or": (50, False), "and": (60, False), "+": (70, False), "-": (70, False), "*": (80, False),
          "/": (80, False), "%": (80, False), "^": (90, True)}
PREFIX = ("~", "!")
FUNCTIONS = tuple(name for name in CALLS if name not in BINARY and name not in PREFIX)
assert set(BINARY) | set(PREFIX) | set(FUNCTIONS) == set(CALLS)
# Parentheses and calls nest at most this deep.
MAX_NESTING = 32
_TOKEN = re.compile(r"\s*(?:(\d+\.?\d*(?:[eE]\d+)?|\.\d+(?:[eE]\d+)?)|([A-Za-z_][A-Za-z0-9_.]*)|(\S))")


def parse(text):
    """The postfix program of ``text``: a tuple of ("number", value),
    ("variable", name) and ("call", name) steps.  A ValueError says where
    the text is wrong."""
    if not isinstance(text, str):
        raise TypeError(f"a function must be a str, not {type(text).__name__}")
    parser = _Parser(text)
    program = []
    parser.expression(0, program, 0)
    if parser.peek() is not None:
        parser.fail(f"unexpected {parser.peek()[1]!r}")
    depth = deepest = 0
    for step in program:
        depth += 1 if step[0] != "call" else 1 - CALLS[step[1]]
        deepest = max(deepest, depth)
    if deepest > _native.expression_stack:
        parser.fail(f"holds more than {_native.expression_stack} values pending at once")
    return tuple(program)


def variables(program):
    """The names a program reads, but for x, in order of first use."""
    return tuple(dict.fromkeys(step[1] for step in program if step[0] == "variable" and step[1] != "x"))


def compiled(program, inputs, outputs):
    """The program as the native plan reads it: two floats a step, the
    variables as indices into ``inputs`` and ``outputs`` (names)."""
    out = []
    for kind, arg in program:
        if kind == "number":
            out += [STEPS["number"], arg]
        elif kind == "call":
            out += [STEPS["call"], _CALL_INDEX[arg]]
        elif arg == "x":
            out += [STEPS["x"], 0.0]
        elif arg in inputs:
            out += [STEPS["input"], inputs.index(arg)]
        else:
            out += [STEPS["output"], outputs.index(arg)]
    return out


class _Parser:
    def __init__(self, text):
        self.text = text
        self.tokens = []
        for match in _TOKEN.finditer(text):
            number, name, other = match.groups()
            if number is not None:
                self.tokens.append(("number", number, match.start(1)))
            elif name is not None:
                self.tokens.append(("name", name, match.start(2)))
            elif other is not None:
                self.tokens.append(("symbol", other, match.start(3)))
        self.at = 0

    def fail(self, what):
        raise ValueError(f"function {self.text!r}: {what}")

    def peek(self):
        return self.tokens[self.at] if self.at < len(self.tokens) else None

    def take(self):
        token = self.peek()
        if token is None:
            self.fail("ends where a value was expected")
        self.at += 1
        return token

    def expect(self, symbol):
        token = self.peek()
        if token is None or token[1] != symbol:
            self.fail(f"expected {symbol!r}, found " + ("the end" if token is None else repr(token[1])))
        self.at += 1

    def binary(self):
        token = self.peek()
        return token[1] if token is not None and token[1] in BINARY and token[0] != "number" else None

    def expression(self, least, out, depth):
        """Operators of precedence ``least`` or more, by precedence climbing."""
        if depth > MAX_NESTING:
            self.fail(f"nests deeper than {MAX_NESTING} levels")
        self.unary(out, depth)
        while (op := self.binary()) is not None and BINARY[op][0] >= least:
            self.at += 1
            precedence, from_right = BINARY[op]
            self.expression(precedence if from_right else precedence + 1, out, depth + 1)
            out.append(("call", op))

    def unary(self, out, depth):
        token = self.peek()
        if token is not None and token[1] in PREFIX:
            self.at += 1
            if depth > MAX_NESTING:
                self.fail(f"nests deeper than {MAX_NESTING} levels")
            self.unary(out, depth + 1)
            out.append(("call", token[1]))
            return
        self.primary(out, depth)

    def primary(self, out, depth):
        kind, value, at = self.take()
        if kind == "number":
            nxt = self.peek()
            if nxt is not None and nxt[0] == "name" and nxt[2] == at + len(value):
                self.fail(f"the number {value + nxt[1]!r} is not a decimal number "
                          "(write exponents without a sign, or the number in full)")
            out.append(("number", float(value)))
        elif kind == "name" and value in FUNCTIONS:
            self.expect("(")
            for k in range(CALLS[value]):
                if k:
                    self.expect(",")
                self.expression(0, out, depth + 1)
            self.expect(")")
            out.append(("call", value))
        elif kind == "name" and value not in BINARY:
            if self.peek() is not None and self.peek()[1] == "(":
                self.fail(f"unknown function {value!r}; the functions are {', '.join(FUNCTIONS)}")
            out.append(("variable", value))
        elif value == "(":
            self.expression(0, out, depth + 1)
            self.expect(")")
        elif value == "-":
            self.fail("has a '-' with nothing before it: fuzzylite has no unary minus; write '~' for negation")
        else:
            self.fail(f"unexpected {value!r} where a value was expected")
