"""The term shapes of a System: a fuzzy set over one variable, made by one of
the functions below and evaluated natively.

Every shape follows the conventions of MATLAB and fuzzylite: shoulders peak
at 1, and a NaN value has degree NaN.  Parameters are checked when a term is
made: they must be finite numbers in the order each function states.
"""

import dataclasses
import numbers
from typing import Optional

from . import _docs
from . import functions as _functions
from ._library import native as _native


@dataclasses.dataclass(frozen=True)
class Kind:
    """A kind of term: its row of the native table of kinds
    (``numeric/shapes.hpp``), which every part of the package reads."""

    number: int  # the kind's number on the native side
    name: str
    count: int  # parameters; -1: (x, y) points, -2: one or more coefficients
    parameters: tuple  # their names (none for points and coefficients)
    constraints: tuple  # (relation, first, second): "<=", "<", "!=", or ("positive", i, None)
    unbounded: tuple  # whether each parameter may be infinite
    learnable: bool  # quorinlogic.learn tunes it (it has a gradient)
    monotonic: bool  # it has an inverse: a Tsukamoto output's term
    fis: Optional[tuple]  # (MATLAB's name, order): ours[i] is the file's order[i]; None: FIS has none
    fis_by_fuzzylite: bool  # the name is one that fuzzylite adds to FIS
    fuzzylite: Optional[tuple]  # (fuzzylite's name, order), as fis


# The one map of kinds: name -> row, in the order of the kinds' numbers.
KIND = {row["name"]: Kind(number=i, **row) for i, row in enumerate(_native.kinds())}
KINDS = tuple(KIND)
__all__ = [
    "Term", "triangle", "trapezoid", "gaussian", "gaussian2", "bell", "sigmoid", "dsigmoid", "psigmoid",
    "s_shape", "z_shape", "pi_shape", "ramp", "rectangle", "cosine", "concave", "spike", "piecewise", "constant",
    "binary", "linear", "function",
]


class Term:
    """A fuzzy set: a shape and its parameters.  ``term(x)`` gives the
    degrees of the values ``x`` (any array-like) as a float64 array.  Made by
    the shape functions of this module, or as ``Term(kind, params)``; either
    way the parameters are checked against the native table of kinds (their
    count, finiteness and order)."""

    __slots__ = ("_kind", "_params")

    def __init__(self, kind, params):
        if kind not in KIND:
            raise ValueError(f"unknown term shape {kind!r}; the shapes are {', '.join(KINDS)}"
                             f"{_closest(kind, KINDS)}")
        self._kind = kind
        # Checked against the native table of kinds: the count and the
        # constraints of the kind's parameters.
        self._params = _native.term_parameters(KIND[kind].number, tuple(params))

    @property
    def kind(self):
        return self._kind

    @property
    def params(self):
        return self._params

    def __call__(self, x):
        if self._kind == "linear":
            raise TypeError("a linear term has no degrees: it is a Takagi-Sugeno output's value, "
                            "c0 x0 + c1 x1 + ... + cn over the system's inputs")
        return _native.term_degrees(KIND[self._kind].number, self._params, x)

    def degree(self, x):
        """The degree of one value, as a float."""
        return float(self(float(x)))

    def __repr__(self):
        if self._kind == "piecewise":
            points = list(zip(self._params[::2], self._params[1::2]))
            return f"piecewise({points!r})"
        return f"{self._kind}({', '.join(repr(p) for p in self._params)})"

    def __eq__(self, other):
        if not isinstance(other, Term):
            return NotImplemented
        return self._kind == other._kind and self._params == other._params

    def __hash__(self):
        return hash((self._kind, self._params))

    def __reduce__(self):
        return (_remake, (self._kind, self._params))


def _closest(word, known):
    from .rules import closest

    return closest(str(word), known) if isinstance(word, str) else ""


def _numbers(shape, names, values):
    """The values as floats, refusing what is not a real number; the native
    table then checks them (finite, in order, widths positive)."""
    out = []
    for name, value in zip(names, values):
        if not isinstance(value, numbers.Real) or isinstance(value, bool):
            raise TypeError(f"{shape}() argument {name!r} must be a real number, not {type(value).__name__}")
        out.append(float(value))
    return out


def _made(kind, *values):
    """The term of a kind of fixed parameters, named as its row names them."""
    return Term(kind, _numbers(kind, KIND[kind].parameters, values))


# The sections every shape function's docstring shares, written once: put
# before its examples.
_shape = _docs.before_examples("""
Returns
-------
Term

Raises
------
TypeError
    For a parameter that is not a real number.
ValueError
    For parameters that are not finite or out of order.
""")

@_shape
def triangle(a, b, c):
    """0 below ``a`` and above ``c``, rising to 1 at ``b`` and falling to 0 at
    ``c``: ``(x - a) * (1 / (b - a))`` and ``(c - x) * (1 / (c - b))``, the
    arithmetic of cQuorinLogic's Triangle.  ``a == b`` or ``b == c`` makes a
    shoulder, which is 1 at its peak.  Needs a <= b <= c.

    Parameters
    ----------
    a, b, c : float
        The feet and the peak, ``a <= b <= c``.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.triangle(0, 5, 10)([2.5, 5.0, 12.0])
    array([0.5, 1. , 0. ])
    """
    return _made("triangle", a, b, c)


@_shape
def trapezoid(a, b, c, d):
    """0 outside [a, d], 1 on [b, c], linear in between (divisions).
    Needs a <= b <= c <= d.

    Parameters
    ----------
    a, b, c, d : float
        The feet (a, d) and the ends of the top (b, c), ``a <= b <= c <= d``.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.trapezoid(0, 2, 4, 8)([1.0, 3.0, 6.0])
    array([0.5, 1. , 0.5])
    """
    return _made("trapezoid", a, b, c, d)


@_shape
def gaussian(mean, sigma):
    """exp(-((x - mean) / sigma)**2 / 2); sigma > 0.

    Parameters
    ----------
    mean : float
        The centre.
    sigma : float
        The width, ``sigma > 0``.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.gaussian(5, 2)([5.0, 7.0]).round(4)
    array([1.    , 0.6065])
    """
    return _made("gaussian", mean, sigma)


@_shape
def gaussian2(mean1, sigma1, mean2, sigma2):
    """The product of the left half of gaussian(mean1, sigma1) (1 from mean1
    on) and the right half of gaussian(mean2, sigma2) (1 up to mean2):
    MATLAB's gauss2mf and fuzzylite's GaussianProduct.  Positive sigmas.

    Parameters
    ----------
    mean1, sigma1 : float
        The left half's centre and width.
    mean2, sigma2 : float
        The right half's centre and width (widths > 0).

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.gaussian2(3, 1, 7, 1)([3.0, 5.0, 8.0]).round(4)
    array([1.    , 1.    , 0.6065])
    """
    return _made("gaussian2", mean1, sigma1, mean2, sigma2)


@_shape
def bell(center, width, slope):
    """``1 / (1 + abs((x - center) / width) ** (2 * slope))``, the generalised
    bell; width > 0.

    Parameters
    ----------
    center : float
        The centre.
    width : float
        The half-width at degree 0.5, ``width > 0``.
    slope : float
        How steep the sides are.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.bell(5, 2, 3)([5.0, 7.0, 9.0]).round(4)
    array([1.    , 0.5   , 0.0154])
    """
    return _made("bell", center, width, slope)


@_shape
def sigmoid(inflection, slope):
    """1 / (1 + exp(-slope * (x - inflection))).

    Parameters
    ----------
    inflection : float
        Where the degree is 0.5.
    slope : float
        The steepness: rising when positive, falling when negative.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.sigmoid(5, 2)([5.0, 6.0]).round(4)
    array([0.5   , 0.8808])
    """
    return _made("sigmoid", inflection, slope)


@_shape
def dsigmoid(inflection1, slope1, inflection2, slope2):
    """``abs(sigmoid(inflection1, slope1) - sigmoid(inflection2, slope2))``.

    Parameters
    ----------
    inflection1, slope1 : float
        The first sigmoid.
    inflection2, slope2 : float
        The second sigmoid.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.dsigmoid(3, 3, 7, 3)([5.0]).round(4)
    array([0.9951])
    """
    return _made("dsigmoid", inflection1, slope1, inflection2, slope2)


@_shape
def psigmoid(inflection1, slope1, inflection2, slope2):
    """sigmoid(inflection1, slope1) * sigmoid(inflection2, slope2).

    Parameters
    ----------
    inflection1, slope1 : float
        The first sigmoid.
    inflection2, slope2 : float
        The second sigmoid; with a negative slope the product is a bump.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.psigmoid(3, 3, 7, -3)([5.0]).round(4)
    array([0.9951])
    """
    return _made("psigmoid", inflection1, slope1, inflection2, slope2)


@_shape
def s_shape(a, b):
    """0 up to a, 1 from b, a smooth S of two parabolas in between (MATLAB's
    smf).  Needs a < b.

    Parameters
    ----------
    a, b : float
        Where the S starts and ends, ``a < b``.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.s_shape(2, 8)([2.0, 5.0, 8.0])
    array([0. , 0.5, 1. ])
    """
    return _made("s_shape", a, b)


@_shape
def z_shape(a, b):
    """1 up to a, 0 from b, the mirrored S in between (MATLAB's zmf).
    Needs a < b.

    Parameters
    ----------
    a, b : float
        Where the mirrored S starts and ends, ``a < b``.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.z_shape(2, 8)([2.0, 5.0, 8.0])
    array([1. , 0.5, 0. ])
    """
    return _made("z_shape", a, b)


@_shape
def pi_shape(a, b, c, d):
    """s_shape(a, b) * z_shape(c, d) (MATLAB's pimf).  Needs a < b <= c < d.

    Parameters
    ----------
    a, b : float
        The rising S.
    c, d : float
        The falling S, ``a < b <= c < d``.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.pi_shape(1, 4, 6, 9)([2.5, 5.0, 7.5])
    array([0.5, 1. , 0.5])
    """
    return _made("pi_shape", a, b, c, d)


@_shape
def ramp(start, end):
    """0 at ``start``, 1 at ``end``, linear in between and constant beyond:
    rising when start < end, falling when start > end (the arithmetic of
    cQuorinLogic's IncreasingRamp and DecreasingRamp).  Needs start != end.

    Parameters
    ----------
    start : float
        Where the degree is 0.
    end : float
        Where it is 1, ``end != start``.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.ramp(10, 0)([-1.0, 2.5, 20.0])
    array([1.  , 0.75, 0.  ])
    """
    return _made("ramp", start, end)


@_shape
def rectangle(start, end):
    """1 on [start, end], 0 elsewhere.  Needs start <= end.

    Parameters
    ----------
    start, end : float
        The interval of degree 1, ``start <= end``.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.rectangle(3, 7)([2.0, 3.0, 7.0, 8.0])
    array([0., 1., 1., 0.])
    """
    return _made("rectangle", start, end)


@_shape
def cosine(center, width):
    """0.5 * (1 + cos(2 * pi * (x - center) / width)) on
    [center - width / 2, center + width / 2], 0 elsewhere; width > 0.

    Parameters
    ----------
    center : float
        The peak.
    width : float
        The support's width, ``width > 0``.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.cosine(5, 6)([5.0, 6.5, 9.0]).round(4)
    array([1. , 0.5, 0. ])
    """
    return _made("cosine", center, width)


@_shape
def concave(inflection, end):
    """fuzzylite's Concave: 0.5 at ``inflection``, 1 from ``end`` on,
    (end - inflection) / (2 * end - inflection - x) before it (mirrored when
    inflection > end).  Needs inflection != end.

    Parameters
    ----------
    inflection : float
        Where the degree is 0.5.
    end : float
        Where it reaches 1, ``end != inflection``.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.concave(5, 8)([5.0, 8.0, 9.0])
    array([0.5, 1. , 1. ])
    """
    return _made("concave", inflection, end)


@_shape
def spike(center, width):
    """``exp(-abs(10 / width * (x - center)))``; width > 0.

    Parameters
    ----------
    center : float
        The peak.
    width : float
        ``width > 0``.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.spike(5, 4)([5.0, 5.4]).round(4)
    array([1.    , 0.3679])
    """
    return _made("spike", center, width)


@_shape
def binary(start, direction):
    """fuzzylite's Binary: 1 from ``start`` on towards ``direction`` (any
    number above ``start``, ``math.inf`` included, for 1 at and above it;
    below, ``-math.inf`` included, for 1 at and below it), 0 on the other
    side.  Needs a finite start and start != direction.

    Parameters
    ----------
    start : float
        The threshold, finite.
    direction : float
        The side of degree 1: any number above or below ``start``.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.binary(5, float('inf'))([4.0, 5.0, 6.0])
    array([0., 1., 1.])
    """
    return _made("binary", start, direction)


@_shape
def piecewise(points):
    """Linear through the points ``[(x0, y0), (x1, y1), ...]`` (x strictly
    increasing, at least two points), constant beyond the first and last.

    Parameters
    ----------
    points : sequence of (float, float)
        The (x, y) points, x strictly increasing, at least two.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.piecewise([(0, 0), (4, 1), (8, 0.5)])([2.0, 6.0, 9.0])
    array([0.5 , 0.75, 0.5 ])
    """
    try:
        pairs = [tuple(p) for p in points]
    except TypeError:
        raise TypeError("piecewise() needs a sequence of (x, y) points") from None
    if len(pairs) < 2 or any(len(p) != 2 for p in pairs):
        raise ValueError(f"piecewise() needs at least two (x, y) points, got {points!r}")
    flat = []
    for i, (x, y) in enumerate(pairs):
        flat += _numbers("piecewise", (f"x{i}", f"y{i}"), (x, y))
    return Term("piecewise", flat)


@_shape
def constant(value):
    """``value`` everywhere; as a term of a Takagi-Sugeno output (defuzzifier
    "weighted_average" or "weighted_sum"), the output's value where the rule
    fires.

    Parameters
    ----------
    value : float
        The value.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.constant(2.5)
    constant(2.5)
    """
    return _made("constant", value)


@_shape
def linear(*coefficients):
    """A Takagi-Sugeno output term: ``c0 x0 + c1 x1 + ... + cn``, one
    coefficient for each input of the system in its input order, then the
    constant (as FIS and FLL write it), summed from the left.  It has no
    degrees; it is the value of an output whose defuzzifier is
    "weighted_average" or "weighted_sum" where its rule fires.

    Parameters
    ----------
    *coefficients : float
        One per input, in the System's input order, then the constant.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.linear(0.5, -1.0, 3.0)  # 0.5 x0 - x1 + 3 for a system of two inputs
    linear(0.5, -1.0, 3.0)
    """
    names = [f"c{i}" for i in range(len(coefficients))]
    return Term("linear", _numbers("linear", names, coefficients))


class FunctionTerm(Term):
    """A function() term: a formula (see quorinlogic.functions), the value
    of a Takagi-Sugeno output where its rule fires."""

    __slots__ = ("_text", "_program")

    def __init__(self, text):
        self._program = _functions.parse(text)
        self._kind, self._params, self._text = "function", (), text.strip()

    @property
    def text(self):
        return self._text

    @property
    def program(self):
        """The postfix program (see quorinlogic.functions.parse)."""
        return self._program

    def __call__(self, x):
        raise TypeError("a function term has no degrees: it is a Takagi-Sugeno output's value, a formula over "
                        "the rule's height x and the system's variables")

    def __repr__(self):
        return f"function({self._text!r})"

    def __eq__(self, other):
        if not isinstance(other, Term):
            return NotImplemented
        return isinstance(other, FunctionTerm) and other._text == self._text

    def __hash__(self):
        return hash(("function", self._text))

    def __reduce__(self):
        return (function, (self._text,))


def function(text):
    """A Takagi-Sugeno output term whose value is a formula in fuzzylite's
    Function grammar over the rule's height ``x`` and the system's inputs
    and outputs, such as ``function("sin(angle) * x")``: see
    quorinlogic.functions.

    Parameters
    ----------
    text : str
        The formula.

    Returns
    -------
    FunctionTerm

    Raises
    ------
    ValueError
        If the formula does not parse; the message says where.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> ql.function('sin(angle) * x')
    function('sin(angle) * x')
    """
    return FunctionTerm(text)


def _remake(kind, params):
    """A term from its shape's name and parameters, checked again (for
    pickling)."""
    return Term(kind, params)


# One function a kind, named after it: a kind of the native table without
# one fails the import.
if set(__all__) != {"Term", "function", *KINDS}:
    raise ImportError(f"quorinlogic.terms: the shape functions {sorted(set(__all__) - {'Term'})} "
                      f"are not the native kinds {sorted(KINDS)}")
