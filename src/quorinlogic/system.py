"""quorinlogic.System: a fuzzy system of named input and output variables,
text rules and the usual shapes and operators, compiled once into plain
data and evaluated natively.

How a system computes, for one row of inputs:

1. A NaN input makes every output NaN (``when_input_is_nan="nan"``, the
   default) or raises (``"raise"``).  With ``clamp=True`` each input is
   first clamped to its variable's range.
2. The degree of each term that a rule uses is computed once.
3. Each rule's antecedent is evaluated as written: hedges on their term's
   degree (innermost first), ``not`` as 1 - x, ``and`` by the conjunction
   t-norm and ``or`` by the disjunction s-norm, both folded from the left.
   The strength is then multiplied by the rule's weight.  A strength of zero
   (either zero) does not fire; NaN fires.  The rules form blocks (one,
   unless ``block`` adds more), which run in order, each with its own
   connectives and activation method (quorinlogic.blocks), which may leave
   rules out or change their heights.  A proposition on an output (of a
   chained system) reads the degree that the rules fired so far in this row
   gave its term: the output's aggregation over their heights, from +0.0.
4. For each output, every fired rule with a consequent for it, in the order
   the rules fire, is implied (the implication t-norm of the strength and
   each sample of the consequent term) and aggregated into the output's
   samples, which start at +0.0 (the aggregation s-norm, running value
   first).
5. Each output is defuzzified over its samples, ``np.linspace(low, high,
   samples)`` (or the midpoints of as many cells); where no rule fired for
   it, the output is its ``when_no_rule_fires`` value (NaN by default, a
   number, or "raise").

A Takagi-Sugeno or Tsukamoto output is not sampled: steps 4 and 5 are, for
it, the weighted average (or sum) of the values of the rules that fired
for it, in rule order, each weighed by its height (see System.output).

The minimum is the select of cQuorinLogic's firing strength and
implication (``b`` unless ``b > a``), and the maximum that of its
aggregation, so that a system of triangles and ramps with the default
operators gives the bits of the Controller that ``System.controller``
builds.
"""

import copy
import dataclasses
import functools
import math
import numbers
import threading
import types
import warnings

import numpy as np

from . import blocks as _blocks
from . import _docs
from . import _evaluable
from . import explanation as _explanation
# The Takagi-Sugeno defuzzifiers, Tsukamoto's terms and the value terms.
from ._evaluable import TAKAGI_SUGENO, TSUKAMOTO, VALUES, term_misfit
from . import functions as _functions
from ._checks import finite as _finite
from . import rules as _rules
from ._library import native as _native
from ._threads import workers
from .terms import KIND, Term

__all__ = ["System", "InputVariable", "OutputVariable"]

# The connectives' names, from the native table that computes them.
_CONNECTIVES = _native.connectives()
TNORMS = _CONNECTIVES["tnorm"]
SNORMS = _CONNECTIVES["snorm"]
ALIASES = {"min": "minimum", "prod": "product", "max": "maximum", "probsum": "probabilistic_sum"}
DEFUZZIFIERS = _native.defuzzifiers
HEDGES = _rules.HEDGES
# A rule program's steps, by the codes of the native stack machine.
_STEP = {name: code for code, name in enumerate(_native.program_steps)}


def _choice(what, value, table, where=""):
    """The name of ``value`` in ``table``; ``where`` ("output 'tip': ")
    says whose setting it is."""
    if not isinstance(value, str):
        raise TypeError(f"{where}{what} must be a str, not {type(value).__name__}")
    name = ALIASES.get(value.lower(), value.lower())
    if name not in table:
        raise ValueError(f"{where}unknown {what} {value!r}; known: {', '.join(table)}{_rules.closest(value, table)}")
    return name


def _check_name(what, name):
    if not isinstance(name, str):
        raise TypeError(f"{what} name must be a str, not {type(name).__name__}")
    if not name or any(c.isspace() or c in "()" for c in name):
        raise ValueError(f"{what} name {name!r} must be non-empty, without spaces or parentheses")
    if name.lower() in _rules.KEYWORDS or name.lower() in HEDGES:
        raise ValueError(f"{what} name {name!r} is a keyword of the rule language")


def _terms(kind, name, terms, more):
    merged = dict(terms or {})
    for key, term in more.items():
        if key in merged:
            raise ValueError(f"{kind} {name!r}: term {key!r} given twice")
        merged[key] = term
    for key, term in merged.items():
        _check_name(f"{kind} {name!r}: term", key)
        if not isinstance(term, Term):
            raise TypeError(f"{kind} {name!r}: term {key!r} must be a quorinlogic term (such as "
                            f"quorinlogic.triangle(...)), not {type(term).__name__}")
    return merged


def points_across(low, high, n):
    """``n`` points from ``low`` to ``high`` with both ends, for a range of
    any width: linspace takes the width, which overflows for a range as
    wide as the doubles."""
    t = np.linspace(0.0, 1.0, n)
    return np.clip(low * (1.0 - t) + high * t, low, high)


def _warn_unseen(kind, name, low, high, terms):
    """Warns of a term that is 0 everywhere on its variable's range: as an
    output's it can change nothing; as an input's it fires only outside the
    range.  Usually a slip in the parameters or the range.  Called by a
    change (see _changing): the warning names the line that called it."""
    x = points_across(low, high, 1001)
    for key, term in terms.items():
        if not np.any(term(x) != 0.0):
            warnings.warn(f"{kind} {name!r}: the term {key!r} ({term!r}) is 0 over the whole range "
                          f"[{low!r}, {high!r}]", UserWarning, stacklevel=4)


def _frozen(terms):
    """A variable's terms as its definition holds them: a copy nothing else
    reaches, read-only."""
    return types.MappingProxyType(dict(terms))


@dataclasses.dataclass(frozen=True, eq=False)
class _Variable:
    name: str
    low: float
    high: float
    terms: types.MappingProxyType


@dataclasses.dataclass(frozen=True, eq=False)
class _Input(_Variable):
    clamp: object  # True, False, or None for the System's


@dataclasses.dataclass(frozen=True, eq=False)
class _Output(_Variable):
    defuzzifier: str
    samples: int
    when_no_rule_fires: object
    implication: object
    aggregation: object
    sampling: str = "endpoints"

    @property
    def takagi_sugeno(self):
        return self.defuzzifier in TAKAGI_SUGENO

    def universe(self):
        if self.sampling == "midpoints":
            # fuzzylite's cells: minimum + (i + 0.5) * dx, dx = (maximum - minimum) / resolution.
            return self.low + (np.arange(self.samples) + 0.5) * ((self.high - self.low) / self.samples)
        return np.linspace(self.low, self.high, self.samples)


_NONE: types.MappingProxyType = types.MappingProxyType({})


@dataclasses.dataclass(frozen=True, slots=True, eq=False)
class _Definition:
    """All that a System is, in one immutable object: a change makes a new
    one and the System swaps its one reference to it, so that whoever reads
    that reference once sees one state, whatever another thread changes
    meanwhile.  Successive definitions share their parts: the variables
    (``inputs`` and ``outputs``, read-only mappings of name to variable, in
    order of definition) and each block's rules (blocks._Rules), so that a
    change costs what it changes."""

    name: object
    conjunction: str
    disjunction: str
    implication: str
    aggregation: str
    when_input_is_nan: str
    clamp: bool
    inputs: types.MappingProxyType
    outputs: types.MappingProxyType
    blocks: tuple  # blocks._BlockRecord; the first is the one System.rule adds to

    def replaced(self, *, inputs=None, outputs=None, blocks=None):
        """This definition with new parts (dataclasses.replace, without the
        cost of its generality: a loop of rule() makes one a rule)."""
        return _Definition(self.name, self.conjunction, self.disjunction, self.implication, self.aggregation,
                           self.when_input_is_nan, self.clamp, self.inputs if inputs is None else inputs,
                           self.outputs if outputs is None else outputs, self.blocks if blocks is None else blocks)

    def rules(self):
        """The rules, in order, block after block."""
        return (r for b in self.blocks for r in b.rules)

    def block(self, key):
        """The block of this key (see blocks._BlockRecord), or None."""
        return next((b for b in self.blocks if b.key is key), None)

    def consequent_kind(self, output, term):
        o = self.outputs[output]
        if not o.takagi_sugeno:
            return "mamdani"
        return "tsukamoto" if o.terms[term].kind in TSUKAMOTO else "takagi-sugeno"


# Taken by every change of every System, to swap its definition, and by a
# compilation, to leave its plan for the call only if the definition it
# compiled still stands.  Readers take no lock: they read the definition
# once.
_CHANGING = threading.RLock()


@dataclasses.dataclass(frozen=True)
class InputVariable:
    """A read-only view of an input variable (``System.variable``):
    ``clamp`` is whether the System clamps it, its own setting or the
    System's."""

    name: str
    low: float
    high: float
    terms: types.MappingProxyType
    clamp: bool


@dataclasses.dataclass(frozen=True)
class OutputVariable:
    """A read-only view of an output variable (``System.variable``), with
    the operators that apply to it: its own or the System's."""

    name: str
    low: float
    high: float
    terms: types.MappingProxyType
    defuzzifier: str
    samples: int
    sampling: str
    implication: str
    aggregation: str
    when_no_rule_fires: object  # a float (NaN by default) or "raise"


def _no_fire(value, where=""):
    if isinstance(value, str):
        if value.lower() != "raise":
            raise ValueError(f"{where}when_no_rule_fires must be a number, NaN or 'raise', not {value!r}")
        return "raise"
    if not isinstance(value, numbers.Real) or isinstance(value, bool):
        raise TypeError(f"{where}when_no_rule_fires must be a number or 'raise', not {type(value).__name__}")
    return float(value)


def _changing(method):
    """A method that changes the System: it reads the definition, builds
    the next and swaps it in (System._replace) under _CHANGING, so that
    changes made by several threads at once all happen, one after
    another."""
    @functools.wraps(method)
    def change(self, *args, **kwargs):
        with _CHANGING:
            return method(self, *args, **kwargs)
    return change


def _plus(variables, variable):
    """``variables`` (of a definition) with ``variable`` added."""
    return types.MappingProxyType({**variables, variable.name: variable})


# The system that the examples of System's docstrings start from.
_TIPPING = """
>>> import quorinlogic as ql
>>> s = ql.System("tipping")
>>> s = s.input("service", 0, 10, poor=ql.ramp(5, 0), good=ql.ramp(5, 10))
>>> s = s.output("tip", 0, 25, low=ql.triangle(0, 5, 10),
...              high=ql.triangle(15, 20, 25))
>>> s = s.rule("if service is poor then tip is low")
>>> s = s.rule("if service is good then tip is high")
"""


@_docs.examples_from(_TIPPING)
class System(_native.SystemBase):
    """A fuzzy system of named variables and text rules, evaluated natively.

    Its outputs may be Mamdani (sampled and defuzzified), Takagi-Sugeno or
    Tsukamoto (weighted averages or sums of the rules' values), in rule
    blocks of their own operators and with chained rules that read an
    output.  Add variables with :meth:`input` and :meth:`output`, rules
    with :meth:`rule` (and :meth:`block`); call the system with one value
    per input, by keyword, or :meth:`evaluate` arrays of them.  Systems
    pickle and copy.

    Parameters
    ----------
    name : str, optional
        The system's name, which files keep.
    conjunction : str, optional
        The t-norm of ``and``: "minimum" (the default), "product", ...
        (the operators page of the user guide lists them all).
    disjunction : str, optional
        The s-norm of ``or``: "maximum" (the default), ...
    implication : str, optional
        The t-norm that shapes a rule's output term by its height:
        "minimum" clips, "product" scales.
    aggregation : str, optional
        The s-norm that merges the shaped terms of an output.
    when_input_is_nan : {"nan", "raise"}, optional
        A NaN input makes every output NaN, or raises.
    clamp : bool, optional
        Clamp each input to its variable's range first.

    Raises
    ------
    ValueError
        For an unknown operator or policy; the message names the closest.

    Examples
    --------
    >>> round(s(service=7.0)["tip"], 6)
    20.0
    >>> s.evaluate({"service": [0.0, 2.5, 7.0]})["tip"]
    array([ 5.,  5., 20.])
    """

    def __init__(self, name=None, *, conjunction="minimum", disjunction="maximum", implication="minimum",
                 aggregation="maximum", when_input_is_nan="nan", clamp=False):
        if name is not None and not isinstance(name, str):
            raise TypeError(f"System name must be a str or None, not {type(name).__name__}")
        conjunction = _choice("conjunction", conjunction, TNORMS)
        disjunction = _choice("disjunction", disjunction, SNORMS)
        implication = _choice("implication", implication, TNORMS)
        aggregation = _choice("aggregation", aggregation, SNORMS)
        if when_input_is_nan not in ("nan", "raise"):
            raise ValueError(f"when_input_is_nan must be 'nan' or 'raise', not {when_input_is_nan!r}")
        self._replace(_Definition(name, conjunction, disjunction, implication, aggregation, when_input_is_nan,
                                  bool(clamp), _NONE, _NONE, ()))

    # -- definition --------------------------------------------------------

    def _replace(self, definition):
        with _CHANGING:
            self._definition, self._plan = definition, None
            self._native_plan = None

    @staticmethod
    def _new_variable(definition, kind, name, low, high):
        _check_name(kind, name)
        if name in definition.inputs or name in definition.outputs:
            raise ValueError(f"a variable named {name!r} exists already")
        low = _finite(f"{kind} {name!r}: low", low)
        high = _finite(f"{kind} {name!r}: high", high)
        if not low < high:
            raise ValueError(f"{kind} {name!r}: needs low < high, got {low!r} and {high!r}")
        return low, high

    @_changing
    def input(self, name, low, high, /, terms=None, *, clamp=None, **more):
        """Adds an input variable.

        Parameters
        ----------
        name : str
            The variable's name, as rules write it.
        low, high : float
            Its range, ``low < high``.
        terms : mapping of str to Term, optional
            Terms by name, for names that are not identifiers or that are
            this method's own keywords.
        clamp : bool, optional
            Clamp this input to its range (None: the system's ``clamp``).
        **more : Term
            Terms by name.

        Returns
        -------
        System
            The system itself, for chaining.

        Raises
        ------
        ValueError
            For a name in use, a range that is not finite and increasing, a
            Takagi-Sugeno value as a term, or a rule already added whose
            linear term would have no coefficient for this input.

        Warns
        -----
        UserWarning
            For a term that is 0 over the whole range.

        Examples
        --------
        >>> import quorinlogic as ql
        >>> s = ql.System()
        >>> s = s.input("food", 0, 10, terms={"so-so": ql.triangle(0, 5, 10)})
        >>> s.terms("food")
        {'so-so': triangle(0.0, 5.0, 10.0)}
        """
        d = self._definition
        low, high = self._new_variable(d, "input", name, low, high)
        if clamp is not None and not isinstance(clamp, bool):
            raise TypeError(f"input {name!r}: clamp must be True, False or None, not {type(clamp).__name__}")
        merged = _terms("input", name, terms, more)
        for key, term in merged.items():
            refusal = _evaluable.input_term_refusal(name, key, term)
            if refusal:
                raise ValueError(refusal)
        _evaluable.refuse_input(name, d.rules(), d.inputs, {n: v.terms for n, v in d.outputs.items()})
        _warn_unseen("input", name, low, high, merged)
        self._replace(d.replaced(inputs=_plus(d.inputs, _Input(name, low, high, _frozen(merged), clamp))))
        return self

    # The most output samples a system may hold, counting each output's
    # samples once for its universe and once for each of its terms
    # (samples x (terms + 1), summed over the outputs): 10 million doubles
    # are 80 MB.  Raise it on the class, or on one system, for more.
    sample_budget = 10_000_000

    @staticmethod
    def _samples_held(definition, extra=0):
        return extra + sum(o.samples * (len(o.terms) + 1) for o in definition.outputs.values() if not o.takagi_sugeno)

    @_changing
    def output(self, name, low, high, /, terms=None, *, defuzzifier="centroid", samples=101,
               when_no_rule_fires=math.nan, implication=None, aggregation=None, sampling="endpoints", **more):
        """Adds an output variable.

        A Mamdani output is sampled at ``samples`` points of its range; each
        rule shapes its term by its height, the shaped terms are aggregated
        and the result is defuzzified.  A Takagi-Sugeno output (defuzzifier
        "weighted_average", Σ h z / Σ h, or "weighted_sum", Σ h z, over the
        rules that fire for it, h a rule's strength after its weight) takes
        the value z of each rule's term: :func:`constant`, :func:`linear` or
        :func:`function`, or (Tsukamoto's) the point where a monotonic term
        (``ramp``, ``sigmoid`` of a slope other than 0, ``s_shape``,
        ``z_shape``, ``concave``) has the degree h, held to the output's
        range (where the term does not reach h inside it, the end whose
        degree is nearest h; a height above 1 counts as 1, below 0 as 0, and
        for a sigmoid, which is never 1, 1 as the height next to it), so that
        it moves continuously with h.  It is not sampled, and
        neither the implication nor the system's aggregation applies, as in
        fuzzylite; an ``aggregation`` of its own first merges the heights of
        rules with equal values, as Octave does with a Sugeno system's
        AggMethod.

        Parameters
        ----------
        name : str
            The variable's name.
        low, high : float
            Its range, ``low < high``.
        terms : mapping of str to Term, optional
            Terms by name, as for :meth:`input`.
        defuzzifier : str, optional
            "centroid" (the module's trapezoidal Centroid, the default),
            "bisector", "som", "mom" or "lom" (smallest, mean, largest of
            maxima), "first_plateau" (the middle of the first run of samples
            at the maximum, fuzzylite's MeanOfMaximum), "weighted_mean"
            (Σ x m / Σ m over the samples), or "weighted_average" and
            "weighted_sum" for Takagi-Sugeno.
        samples : int, optional
            The number of samples (101), at least 2.
        when_no_rule_fires : float or "raise", optional
            The value where no rule fires for this output (NaN), or raise.
        implication, aggregation : str, optional
            This output's own, over the system's.
        sampling : {"endpoints", "midpoints"}, optional
            Evenly spaced points from end to end, as ``np.linspace`` (MATLAB's
            and Octave's), or the midpoints of ``samples`` equal cells
            (fuzzylite's).
        **more : Term
            Terms by name.

        Returns
        -------
        System
            The system itself, for chaining.

        Raises
        ------
        ValueError
            For a name in use, a bad range or setting, a term the kind of
            output cannot have, a linear term of fewer coefficients than the
            inputs so far and the constant, or more samples than
            ``System.sample_budget`` (samples x (terms + 1), summed over the
            outputs; 10 million).

        Examples
        --------
        >>> import quorinlogic as ql
        >>> s = ql.System().input("x", 0, 1, low=ql.ramp(1, 0), high=ql.ramp(0, 1))
        >>> s = s.output("y", 0, 10, flat=ql.constant(2.0),
        ...              rising=ql.linear(8.0, 2.0), defuzzifier="weighted_average")
        >>> s = s.rule("if x is low then y is flat")
        >>> s = s.rule("if x is high then y is rising")
        >>> s(x=0.5)
        {'y': 4.0}
        """
        d = self._definition
        low, high = self._new_variable(d, "output", name, low, high)
        if not isinstance(samples, numbers.Integral) or isinstance(samples, bool):
            raise TypeError(f"output {name!r}: samples must be an int, not {type(samples).__name__}")
        if samples < 2:
            raise ValueError(f"output {name!r}: needs at least 2 samples, not {samples}")
        if sampling not in ("endpoints", "midpoints"):
            raise ValueError(f"output {name!r}: sampling must be 'endpoints' or 'midpoints', not {sampling!r}")
        merged = _terms("output", name, terms, more)
        defuzzifier = _choice("defuzzifier", defuzzifier, DEFUZZIFIERS, f"output {name!r}: ")
        takagi_sugeno = defuzzifier in TAKAGI_SUGENO
        for key, term in merged.items():
            refusal = _evaluable.output_term_refusal(name, key, term, defuzzifier, tuple(d.inputs))
            if refusal:
                raise ValueError(refusal)
        if not takagi_sugeno and not math.isfinite(high - low):
            raise ValueError(f"output {name!r}: the range from {low!r} to {high!r} is wider than the largest double, "
                             "so its samples cannot be spaced; give a narrower range")
        if not takagi_sugeno:
            _warn_unseen("output", name, low, high, merged)
        held = self._samples_held(d, 0 if takagi_sugeno else samples * (len(merged) + 1))
        if held > self.sample_budget:
            raise ValueError(f"output {name!r}: the system would hold {held:,} output samples (samples x (terms + 1), "
                             f"summed over the outputs), over its sample_budget of {self.sample_budget:,}; raise "
                             "System.sample_budget (or that of this system) to allow more")
        output = _Output(
            name, low, high, _frozen(merged), defuzzifier, int(samples),
            _no_fire(when_no_rule_fires, f"output {name!r}: "),
            None if implication is None else _choice("implication", implication, TNORMS, f"output {name!r}: "),
            None if aggregation is None else _choice("aggregation", aggregation, SNORMS, f"output {name!r}: "),
            sampling)
        self._replace(d.replaced(outputs=_plus(d.outputs, output)))
        return self

    @_docs.examples_from(_TIPPING)
    def rule(self, text):
        """Adds a rule to the first rule block.

        The rule is checked and compiled now, so that a rule that is accepted
        always evaluates.  The language: ``if`` an antecedent of ``variable is
        [hedge ...] term`` propositions joined by ``and``, ``or``, ``not`` and
        parentheses, ``then`` one or more consequents joined by ``and``,
        optionally ``with`` a weight from 0 to 1 (see :mod:`quorinlogic.rules`).

        Parameters
        ----------
        text : str
            The rule.

        Returns
        -------
        System
            The system itself, for chaining.

        Raises
        ------
        ValueError
            For a rule that does not parse, or names an unknown variable or
            term; the message names the rule and the closest known name.  For
            a Takagi-Sugeno term that does not fit the system: a linear term
            needs one coefficient per input, then the constant, and a
            function reads only x and the system's variables.

        Examples
        --------
        >>> s.rule("if service is very poor then tip is lwo")
        Traceback (most recent call last):
        ...
        ValueError: rule '...': unknown term 'lwo' of 'tip' (did you mean 'low'?)
        """
        self._add_rule(None, text)
        return self

    @_changing
    def _add_rule(self, key, text):
        """Adds a rule to the block of ``key`` (blocks._BlockRecord), or for
        None to the first, made if there is none (and kept even if the rule
        is refused); the block as it is then."""
        d = self._definition
        if key is None and not d.blocks:
            d = d.replaced(blocks=(_blocks._BlockRecord(None, None, None, None, "general"),))
            self._replace(d)
        parsed = _rules.parse(
            text,
            {n: v.terms for n, v in d.inputs.items()},
            {n: v.terms for n, v in d.outputs.items()},
        )
        refusal = _evaluable.rule_refusal(parsed, d.inputs, {n: v.terms for n, v in d.outputs.items()})
        if refusal:
            raise ValueError(refusal)
        k = 0 if key is None else next((k for k, b in enumerate(d.blocks) if b.key is key), None)
        if k is None:
            raise ValueError("the rule block is no longer one of its system's: the system was redefined whole since")
        b = d.blocks[k].plus(parsed)
        self._replace(d.replaced(blocks=(*d.blocks[:k], b, *d.blocks[k + 1:])))
        return b

    @_docs.examples_from(_TIPPING)
    @_changing
    def block(self, name=None, *, conjunction=None, disjunction=None, implication=None, activation="general"):
        """Adds a rule block after the others; blocks run in order.

        Parameters
        ----------
        name : str, optional
            The block's name.
        conjunction, disjunction, implication : str, optional
            The block's own operators (None: the system's).  A block's
            implication applies to its rules' outputs, over an output's own.
        activation : str or tuple, optional
            Which of its rules fire, as fuzzylite's methods choose: "general"
            (all), ``("first", n, threshold)``, ``("last", n, threshold)``,
            ``("highest", n)``, ``("lowest", n)``, "proportional" or
            ``("threshold", comparison, value)`` (see :mod:`quorinlogic.blocks`).

        Returns
        -------
        Block
            The block; add rules with its ``rule``.

        Raises
        ------
        ValueError
            For a name in use, or an unknown operator or method.

        Examples
        --------
        >>> b = s.block("strongest", activation=("highest", 1))
        >>> b.rule("if service is poor then tip is high")
        <Block 'strongest' of 1 rule, activation ('highest', 1)>
        >>> [block.name for block in s.blocks]
        [None, 'strongest']
        """
        d = self._definition
        if name is not None:
            _check_name("rule block", name)
            if any(b.name == name for b in d.blocks):
                raise ValueError(f"a rule block named {name!r} exists already")
        record = _blocks._BlockRecord(
            name,
            None if conjunction is None else _choice("conjunction", conjunction, TNORMS, f"rule block {name!r}: "),
            None if disjunction is None else _choice("disjunction", disjunction, SNORMS, f"rule block {name!r}: "),
            None if implication is None else _choice("implication", implication, TNORMS, f"rule block {name!r}: "),
            _blocks.activation(activation, f"rule block {name!r}: "))
        self._replace(d.replaced(blocks=(*d.blocks, record)))
        return _blocks.Block(self, record)

    @property
    def blocks(self):
        """The rule blocks, in the order they run."""
        return tuple(_blocks.Block(self, b) for b in self._definition.blocks)

    @property
    def name(self):
        return self._definition.name

    # The system's operators and policies, as given (read-only).
    @property
    def conjunction(self):
        """The t-norm of ``and``."""
        return self._definition.conjunction

    @property
    def disjunction(self):
        """The s-norm of ``or``."""
        return self._definition.disjunction

    @property
    def implication(self):
        """The t-norm of implication (an output's own overrides it: see ``variable``)."""
        return self._definition.implication

    @property
    def aggregation(self):
        """The s-norm of aggregation (an output's own overrides it: see ``variable``)."""
        return self._definition.aggregation

    @property
    def when_input_is_nan(self):
        """"nan" or "raise"."""
        return self._definition.when_input_is_nan

    @property
    def clamp(self):
        """Whether inputs are clamped by default (an input's own overrides it: see ``variable``)."""
        return self._definition.clamp

    @property
    def parsed_rules(self):
        """The rules as parsed: quorinlogic.rules.Rule objects (frozen), in
        order, block after block."""
        return tuple(self._definition.rules())

    @property
    def inputs(self):
        """The input names, in order of definition."""
        return tuple(self._definition.inputs)

    @property
    def outputs(self):
        """The output names, in order of definition."""
        return tuple(self._definition.outputs)

    @property
    def rules(self):
        """The rule texts, in order, block after block."""
        return tuple(r.text for r in self._definition.rules())

    def terms(self, variable):
        """The terms of a variable, as a dict of name to term."""
        d = self._definition
        if variable in d.inputs:
            return dict(d.inputs[variable].terms)
        if variable in d.outputs:
            return dict(d.outputs[variable].terms)
        raise KeyError(f"no variable named {variable!r}{_rules.closest(str(variable), d.inputs | d.outputs)}")

    def variable(self, name):
        """A read-only view of the variable ``name``: an InputVariable or an
        OutputVariable."""
        # Its terms are the definition's own read-only mapping, which no
        # change alters (a change makes a new definition): a view costs the
        # same however many terms there are.
        d = self._definition
        if name in d.inputs:
            v = d.inputs[name]
            return InputVariable(v.name, v.low, v.high, v.terms, d.clamp if v.clamp is None else v.clamp)
        if name in d.outputs:
            v = d.outputs[name]
            # A Takagi-Sugeno output has an aggregation only if it merges.
            return OutputVariable(v.name, v.low, v.high, v.terms, v.defuzzifier, v.samples, v.sampling,
                                  v.implication or d.implication,
                                  v.aggregation if v.takagi_sugeno else v.aggregation or d.aggregation,
                                  v.when_no_rule_fires)
        raise KeyError(f"no variable named {name!r}{_rules.closest(str(name), d.inputs | d.outputs)}")

    def universe(self, output):
        """The samples of an output (see ``output``'s ``sampling``)."""
        outputs = self._definition.outputs
        if output not in outputs:
            raise KeyError(f"no output named {output!r}{_rules.closest(str(output), outputs)}")
        return outputs[output].universe()

    # -- compilation --------------------------------------------------------

    def _invalidate(self):
        """Drops the compiled plans (they are made again when needed)."""
        with _CHANGING:
            self._plan = None
            self._native_plan = None

    def _plan_of(self, definition):
        """The plan of ``definition``, compiled once: a reader gets the
        definition once and works with its plan, whatever another thread
        changes meanwhile."""
        plan = self._plan
        if plan is None or plan.definition is not definition:
            if not definition.inputs:
                raise ValueError("the system has no input variables")
            if not definition.outputs:
                raise ValueError("the system has no output variables")
            plan = _Plan(definition)
            self._plan = plan
        return plan

    def _compiled(self):
        """The plan of the definition as it stands, also left in
        ``_native_plan`` for the call, which reads it there with no check
        of its own: left only if no change came while it was compiled
        (compiled again if one did)."""
        while True:
            definition = self._definition
            plan = self._plan_of(definition)
            with _CHANGING:
                if self._definition is definition:
                    self._native_plan = plan.native
                    return plan

    # -- evaluation ---------------------------------------------------------

    def _row_values(self, values, function, names=None):
        names = tuple(self._definition.inputs) if names is None else names
        unknown = [k for k in values if k not in names]
        if unknown:
            raise TypeError(f"{function}() got an unknown input {unknown[0]!r}{_rules.closest(str(unknown[0]), names)}")
        missing = [k for k in names if k not in values]
        if missing:
            raise TypeError(f"{function}() is missing the input {missing[0]!r}")
        return [values[k] for k in names]

    def _columns(self, plan, values, function):
        """The inputs of a batch, by name, broadcast together: one flat
        float64 column per input of the plan, and their shape.  What the
        single call refuses (text, None, booleans) is refused here too."""
        columns = []
        for name, value in zip(plan.input_names, self._row_values(values, function, plan.input_names)):
            column = np.asarray(value)
            if column.dtype.kind not in "iuf":
                what = "an array of " + str(column.dtype) if column.ndim else type(value).__name__
                raise TypeError(f"{function}() input {name!r} must be real numbers, not {what}")
            columns.append(column.astype(np.float64, copy=False))
        columns = np.broadcast_arrays(*columns)
        # One column per input, each as flat as broadcasting leaves it; the
        # native side copies them into rows.
        return tuple(c.reshape(-1) for c in columns), columns[0].shape

    @_docs.examples_from(_TIPPING)
    def evaluate(self, values, *, threads=None):
        """Evaluates arrays of inputs, natively, on worker threads.

        Parameters
        ----------
        values : mapping of str to array_like
            One array (or number) per input, by name; they broadcast together.
        threads : int, optional
            The most worker threads (default: the usable cores); the results
            do not depend on it.

        Returns
        -------
        dict of str to numpy.ndarray
            Each output's values, in the inputs' broadcast shape: each element
            the bits of the single call with those inputs.

        Raises
        ------
        TypeError
            If ``values`` is not a mapping, or holds what is not numbers.
        ValueError
            For a missing or unknown input, shapes that do not broadcast, or a
            policy of "raise" that meets its row.

        Examples
        --------
        >>> s.evaluate({"service": [[0.0], [10.0]]})["tip"].shape
        (2, 1)
        """
        if not hasattr(values, "keys"):
            raise TypeError(f"evaluate() needs a mapping of input names to arrays, not {type(values).__name__}")
        plan = self._plan_of(self._definition)
        flat, shape = self._columns(plan, values, "evaluate")
        outputs, _, _ = plan.native.evaluate(flat, workers("evaluate", threads, len(flat[0])), False, True)
        return {name: outputs[:, k].reshape(shape) for k, name in enumerate(plan.output_names)}

    @_docs.examples_from(_TIPPING)
    def strengths(self, **values):
        """Every rule's firing strength, after its weight and its block's
        activation (the height it fires with; 0 where the activation leaves
        it out).

        Parameters
        ----------
        **values : float or array_like
            One value or array per input, by name, broadcast together.

        Returns
        -------
        dict of str to float or numpy.ndarray
            By rule text (a rule written twice is keyed "text (rule N)" from
            its second copy on): a float each when every input is one number,
            else arrays of the inputs' broadcast shape.

        Examples
        --------
        >>> s.strengths(service=4.0)
        {'if service is poor then tip is low': 0.2,
         'if service is good then tip is high': 0.0}
        """
        plan = self._plan_of(self._definition)
        flat, shape = self._columns(plan, values, "strengths")
        _, strengths, _ = plan.native.evaluate(flat, workers("strengths", None, len(flat[0])), True, False)
        if shape == ():
            return {key: float(strengths[0, k]) for k, key in enumerate(plan.rule_keys)}
        return {key: strengths[:, k].reshape(shape) for k, key in enumerate(plan.rule_keys)}

    @_docs.examples_from(_TIPPING)
    def explain(self, **values):
        """What each rule contributed to the answers: evaluated natively, on
        worker threads, as ``evaluate`` evaluates.

        Parameters
        ----------
        **values : float or array_like
            One value or array per input, by name, broadcast together.

        Returns
        -------
        quorinlogic.Explanation
            A mapping of each rule to its strength (as ``strengths`` gives
            them), with the inputs' terms' ``degrees``, each output's
            ``values`` (the bits of ``evaluate``'s), each rule's
            ``contributions`` to each output (adding up to its value),
            the merged sets (``aggregated``), ``summary()`` and
            ``to_frame()``.

        Raises
        ------
        TypeError
            For a missing or unknown input, or what is not numbers.
        ValueError
            For shapes that do not broadcast, or a policy of "raise" that
            meets its row.

        Examples
        --------
        >>> e = s.explain(service=4.0)
        >>> round(e.contributions["tip"]["if service is poor then tip is low"], 9)
        5.0
        """
        plan = self._plan_of(self._definition)
        flat, shape = self._columns(plan, values, "explain")
        return _explanation.Explanation(self, plan, flat, shape)

    @_docs.examples_from(_TIPPING)
    def locations(self, **values):
        """One evaluation, rule by rule.

        Parameters
        ----------
        **values : float
            One number per input, by name.

        Returns
        -------
        outputs : dict of str to float
            The outputs' values.
        rules : list of tuple
            One ``(rule text, height, consequents)`` per rule, in order: its
            height is its strength after its weight and its block's activation
            (0 where it does not fire).  Each consequent is ``(output, term,
            height, value)``: the height after the consequent's hedges, and
            the value that a Takagi-Sugeno output weighs with it (None for a
            sampled output, and where the rule does not fire).

        Raises
        ------
        TypeError
            For arrays instead of numbers.

        Examples
        --------
        >>> outputs, rules = s.locations(service=4.0)
        >>> rules[0]
        ('if service is poor then tip is low', 0.2, [('tip', 'low', 0.2, None)])
        """
        plan, row = self._one_row(values, "locations")
        outputs, fired, strengths, heights, located = plan.native.located(row)
        plan.check(row[None], fired[None], "locations")
        rules, k = [], 0
        for r, rule in enumerate(plan.rules):
            consequents = []
            for output, term in rule.consequents:
                weighs = plan.weighted[output] and heights[k] != 0
                consequents.append((output, term, float(heights[k]), float(located[k]) if weighs else None))
                k += 1
            rules.append((rule.text, float(strengths[r]), consequents))
        return dict(zip(plan.output_names, outputs.tolist())), rules

    def aggregated(self, **values):
        """One evaluation in detail: for each output, its samples, its
        aggregated membership over them and its value (for a Takagi-Sugeno
        output, which is not sampled, two empty arrays and its value)."""
        plan, row = self._one_row(values, "aggregated")
        arrays, _ = plan.native.aggregated(row)
        result = plan.native.call(dict(zip(plan.input_names, row.tolist())))
        # A Takagi-Sugeno output has no samples: its value alone.
        return {name: (plan.universes[k].copy(), arrays[k] if len(plan.universes[k]) else np.zeros(0), result[name])
                for k, name in enumerate(plan.output_names)}

    def _one_row(self, values, function):
        """The plan, and the inputs as one row: one number each."""
        plan = self._plan_of(self._definition)
        flat, shape = self._columns(plan, values, function)
        if shape != ():
            raise TypeError(f"{function}() takes one number per input, not arrays of shape {shape}")
        row = np.array([c[0] for c in flat], dtype=np.float64)
        plan.check_nan(row[None], function)
        return plan, row

    def dumps(self, format, *, strict=False):
        """The system's text in a file format: see :func:`quorinlogic.dumps`.

        Parameters
        ----------
        format : {"fis", "fll", "fcl", "fml"}
            The format.
        strict : bool, optional
            Refuse, with a FormatError, what needs a nearest setting.

        Returns
        -------
        str

        See Also
        --------
        quorinlogic.dumps : what is written, what warns, and what is refused.
        """
        from . import formats

        return formats.dumps(self, format, strict=strict, _caller=1)

    def save(self, path, format=None, *, strict=False):
        """Writes the system to a file: see :func:`quorinlogic.save`.

        Parameters
        ----------
        path : str or os.PathLike
            The file.
        format : {"fis", "fll", "fcl", "fml"}, optional
            The format; by default told by the suffix.
        strict : bool, optional
            As for :meth:`dumps`.
        """
        from . import formats

        formats.save(self, path, format, strict=strict, _caller=1)

    @_docs.examples_from(_TIPPING)
    def controller(self, output):
        """One output as a ``cQuorinLogic.Controller``, with the same bits.

        Possible where the output's rules can be written as one: the default
        operators (minimum, maximum, clipping), weights of 1, the defuzzifier
        "centroid", "bisector" or "som", and antecedents that read each input
        at most once in each disjunct.  OR becomes a rule per disjunct, a
        one-proposition rule is paired with a set that is always 1 (the
        module's idioms).  Triangles (but for a right shoulder) and ramps
        become the module's own sets; any other term, or a hedge, a
        MembershipFunction of the same arithmetic.  The Controller gives the
        system's bits for every input without NaN where a rule fires for this
        output; where none does, it returns its defuzzifier's own result.

        Parameters
        ----------
        output : str
            The output's name.

        Returns
        -------
        cQuorinLogic.Controller
            Called with the tuple of the inputs in :attr:`inputs` order, or
            with the bare value for a system of one input.

        Raises
        ------
        ValueError
            If one Controller cannot express the output; the message gives
            every reason.

        Examples
        --------
        >>> s.controller("tip")(7.0) == s(service=7.0)["tip"]
        True
        """
        from . import _controller

        # A copy reads as one state throughout (it shares the definition).
        return _controller.build(copy.copy(self), output)

    # -- how it shows itself -------------------------------------------------

    def _repr_html_(self):
        """Jupyter's view of the System: its variables, each with a picture
        of its terms, and its rules."""
        from . import _html

        return _html.system_html(copy.copy(self))

    def __repr__(self):
        d = self._definition
        lines = [f"System({d.name!r})" if d.name is not None else "System()"]
        for kind, variables in (("input", d.inputs), ("output", d.outputs)):
            for v in variables.values():
                terms = ", ".join(f"{t}={term!r}" for t, term in v.terms.items())
                extra = "" if kind == "input" else f", {v.defuzzifier}" if v.takagi_sugeno else \
                    f", {v.defuzzifier}, {v.samples} samples"
                lines.append(f"  {kind} {v.name} [{v.low!r}, {v.high!r}]{extra}: {terms}")
        plain = len(d.blocks) == 1 and d.blocks[0].name is None and d.blocks[0].activation == "general" \
            and not (d.blocks[0].conjunction or d.blocks[0].disjunction or d.blocks[0].implication)
        for b in d.blocks:
            if not plain:
                name = "" if b.name is None else f" {b.name}"
                lines.append(f"  block{name} ({_blocks.kind(d, b)}): {b.conjunction or d.conjunction}, "
                             f"{b.disjunction or d.disjunction}, {b.implication or d.implication}, "
                             f"activation {b.activation!r}")
            for r in b.rules:
                lines.append(f"  {'  ' if not plain else ''}{r.text}")
        return "\n".join(lines)

    # The definition's parts as a pickle holds them, with their names of
    # before the definition was one object; then any other attribute (of a
    # subclass).
    _STATE = ("_name", "_conjunction", "_disjunction", "_implication", "_aggregation", "_when_input_is_nan", "_clamp")

    def __getstate__(self):
        d = self._definition
        state = dict(zip(self._STATE, (d.name, d.conjunction, d.disjunction, d.implication, d.aggregation,
                                       d.when_input_is_nan, d.clamp)))
        state["_inputs"] = [(v.name, v.low, v.high, dict(v.terms), v.clamp) for v in d.inputs.values()]
        state["_outputs"] = [
            (v.name, v.low, v.high, dict(v.terms), v.defuzzifier, v.samples, v.when_no_rule_fires, v.implication,
             v.aggregation, v.sampling) for v in d.outputs.values()
        ]
        state["_blocks"] = [b.state() for b in d.blocks]
        state.update((k, v) for k, v in self.__dict__.items() if k not in ("_definition", "_plan"))
        return state

    def __setstate__(self, state):
        state = dict(state)
        settings = [state.pop(key) for key in self._STATE]
        inputs, outputs = state.pop("_inputs"), state.pop("_outputs")
        # Systems pickled before they had blocks held one list of rules.
        rules = state.pop("_rules", None)
        blocks = state.pop("_blocks", None) or ([(None, None, None, None, "general", rules)] if rules else [])
        inputs = {i[0]: _Input(*i[:3], _frozen(i[3]), *i[4:]) for i in inputs}
        outputs = {o[0]: _Output(*o[:3], _frozen(o[3]), *o[4:]) for o in outputs}
        # Rules pickled before they carried their program are read again
        # from their text (which also puts "any" innermost, as it is now).
        input_terms = {n: v.terms for n, v in inputs.items()}
        output_terms = {n: v.terms for n, v in outputs.items()}
        blocks = tuple(_blocks._BlockRecord(*b[:5], _blocks._Rules(
            r if r.program else _rules.parse(r.text, input_terms, output_terms) for r in b[5])) for b in blocks)
        refusal = _evaluable.state_refusal(input_terms, output_terms, {n: v.defuzzifier for n, v in outputs.items()},
                                           [r for b in blocks for r in b.rules])
        if refusal:
            raise ValueError(f"the System's state does not evaluate: {refusal}")
        # The whole state at once: a reader sees the one before or this one.
        self._replace(_Definition(*settings, types.MappingProxyType(inputs), types.MappingProxyType(outputs), blocks))
        self.__dict__.update(state)

    def __copy__(self):
        """A System of the same class that changes independently of this one:
        it starts from the same definition, which neither changes (a change
        makes a new one: blocks._Rules says how they share rules).  Other
        attributes (of a subclass) are shared, as ``copy.copy`` shares
        them."""
        clone = type(self).__new__(type(self))
        clone.__dict__.update(self.__dict__)
        return clone

    def __deepcopy__(self, memo):
        """A System of the same class with every attribute copied deeply."""
        clone = type(self).__new__(type(self))
        memo[id(self)] = clone
        clone.__setstate__(copy.deepcopy(self.__getstate__(), memo))
        return clone


class _Plan:
    """A system's definition compiled into the native plan's plain data,
    handed over to ``_native.SystemPlan`` field by field, by name."""

    def __init__(self, definition):
        self.definition = definition
        inputs = list(definition.inputs.values())
        outputs = list(definition.outputs.values())
        self.universes = [np.zeros(0) if o.takagi_sugeno else o.universe() for o in outputs]
        terms = _TermTable(definition)
        rules = _RuleTable(definition, terms, self.universes)
        self.native = _native.SystemPlan(
            **_input_fields(definition, inputs), **terms.fields(), **rules.fields(),
            **_output_fields(definition, outputs, self.universes),
        )
        # The names that label this plan's results, of the one definition
        # its tables come from: a batch labels what it computed from the
        # plan it ran.
        self.input_names = tuple(definition.inputs)
        self.output_names = tuple(definition.outputs)
        self.rules = tuple(definition.rules())
        self.rule_keys = _rule_keys(r.text for r in self.rules)
        self.weighted = {o.name: o.takagi_sugeno for o in outputs}
        self.nan_raises = definition.when_input_is_nan == "raise"
        self.no_fire_raises = tuple(o.when_no_rule_fires == "raise" for o in outputs)

    # A batch (native.evaluate) applies the NaN and no-fire policies itself;
    # these are the single row's of locations().
    def check_nan(self, rows, function):
        if not self.nan_raises:
            return
        if not len(rows):
            return
        nan_rows = np.isnan(rows).any(axis=1)
        if nan_rows.any():
            row = int(np.argmax(nan_rows))
            names = [n for n, v in zip(self.input_names, rows[row]) if math.isnan(v)]
            where = "" if len(rows) == 1 else f" in row {row}"
            raise ValueError(f"input {names[0]!r} is NaN{where}")

    def check(self, rows, fired, function):
        for k, name in enumerate(self.output_names):
            if self.no_fire_raises[k] and not fired[:, k].all():
                row = int(np.argmin(fired[:, k]))
                where = "" if len(fired) == 1 else f" in row {row}"
                raise ValueError(f"no rule fires for output {name!r}{where}")


def _i64(values):
    return np.array(values, dtype=np.int64)


def _f64(values):
    return np.array(values, dtype=np.float64)


def _input_fields(definition, inputs):
    def clamped(v):
        return definition.clamp if v.clamp is None else v.clamp
    # Inputs that are not clamped have the unbounded range: clamping them
    # changes nothing, NaN included.
    return dict(
        inputs=len(inputs), input_names=tuple(definition.inputs),
        low=_f64([v.low if clamped(v) else -math.inf for v in inputs]),
        high=_f64([v.high if clamped(v) else math.inf for v in inputs]),
        clamp=any(clamped(v) for v in inputs),
        nan_raises=definition.when_input_is_nan == "raise",
    )


class _TermTable:
    """The distinct input terms that the rules use, each computed once per
    row; ``None`` is the term of ``any`` (degree 1)."""

    def __init__(self, definition):
        self.inputs = definition.inputs
        self.input_index = {name: i for i, name in enumerate(definition.inputs)}
        self.index = {}  # (input, term name or None) -> index
        self.input, self.kind, self.offsets, self.params = [], [], [0], []

    def __call__(self, variable, name):
        key = (variable, name)
        if key not in self.index:
            t = Term("constant", (1.0,)) if name is None else self.inputs[variable].terms[name]
            self.index[key] = len(self.kind)
            self.input.append(self.input_index[variable])
            self.kind.append(KIND[t.kind].number)
            self.params.extend(t.params)
            self.offsets.append(len(self.params))
        return self.index[key]

    def fields(self):
        return dict(term_input=_i64(self.input), term_kind=_i64(self.kind), term_offsets=_i64(self.offsets),
                    term_params=_f64(self.params))


class _RuleTable:
    """The rule blocks and their rules' postfix programs over the term
    table, their weights and their consequents, each distinct output set
    sampled once.  An output's term that antecedents read (of a chained
    system) has an accumulator of the degree its rules give it."""

    def __init__(self, definition, terms, universes):
        outputs = definition.outputs
        output_index = {name: i for i, name in enumerate(outputs)}
        first_input = next(iter(definition.inputs))
        self.accumulators = {}  # (output, term) -> index
        for rule in definition.rules():
            for step in rule.program:
                if step[0] == "term" and step[1] in outputs and step[2] is not None:
                    self.accumulators.setdefault((step[1], step[2]), len(self.accumulators))
        self.ops, self.args, self.rule_offsets, self.weights = [], [], [0], []
        self.consequent_offsets, self.consequent_output, self.consequent_set = [0], [], []
        self.consequent_implication, self.consequent_accumulator = [], []
        self.hedge_offsets, self.hedges = [0], []
        self.block_offsets, self.block_conjunction, self.block_disjunction = [0], [], []
        self.block_activation, self.block_parameters = [], []
        sets = {}  # (output, term) -> index
        self.set_offsets, set_values, self.set_kind = [0], [], []
        for block in definition.blocks:
            self.block_conjunction.append(TNORMS.index(block.conjunction or definition.conjunction))
            self.block_disjunction.append(SNORMS.index(block.disjunction or definition.disjunction))
            method, parameters = _blocks.native_parameters(block.activation)
            self.block_activation.append(method)
            self.block_parameters.extend(parameters)
            for rule in block.rules:
                for step in rule.program:
                    self._step(outputs, terms, first_input, step)
                self.rule_offsets.append(len(self.ops))
                self.weights.append(rule.weight)
                for k, (output, name) in enumerate(rule.consequents):
                    o = output_index[output]
                    self.hedges += [HEDGES.index(h) for h in (rule.consequent_hedges[k] if rule.consequent_hedges
                                                              else ())]
                    self.hedge_offsets.append(len(self.hedges))
                    if (output, name) not in sets:
                        sets[output, name] = len(self.set_offsets) - 1
                        values = _consequent_values(definition, output, name, universes[o])
                        set_values.append(values)
                        self.set_offsets.append(self.set_offsets[-1] + len(values))
                        kind = outputs[output].terms[name].kind
                        self.set_kind.append(-1 if not outputs[output].takagi_sugeno else
                                             _native.function_set if kind == "function" else
                                             KIND[kind].number if kind in TSUKAMOTO else -1)
                    self.consequent_output.append(o)
                    self.consequent_set.append(sets[output, name])
                    self.consequent_implication.append(TNORMS.index(
                        block.implication or outputs[output].implication or definition.implication))
                    self.consequent_accumulator.append(self.accumulators.get((output, name), -1))
                self.consequent_offsets.append(len(self.consequent_output))
            self.block_offsets.append(len(self.weights))
        self.set_values = np.concatenate(set_values) if set_values else np.zeros(0)

    def _step(self, outputs, terms, first_input, step):
        kind = step[0]
        if kind == "term" and step[1] in outputs:
            if step[2] is None:  # "any": 1, whatever the variable
                self.ops.append(_STEP["term"])
                self.args.append(terms(first_input, None))
            else:
                self.ops.append(_STEP["output"])
                self.args.append(self.accumulators[step[1], step[2]])
            return
        self.ops.append(_STEP[kind])
        self.args.append(terms(step[1], step[2]) if kind == "term" else HEDGES.index(step[1]) if kind == "hedge" else 0)

    def fields(self):
        return dict(
            ops=_i64(self.ops), args=_i64(self.args), rule_offsets=_i64(self.rule_offsets),
            weights=_f64(self.weights), consequent_offsets=_i64(self.consequent_offsets),
            consequent_output=_i64(self.consequent_output), consequent_set=_i64(self.consequent_set),
            consequent_implication=_i64(self.consequent_implication),
            consequent_accumulator=_i64(self.consequent_accumulator), accumulators=len(self.accumulators),
            consequent_hedge_offsets=_i64(self.hedge_offsets), consequent_hedges=_i64(self.hedges),
            set_offsets=_i64(self.set_offsets), set_values=self.set_values, set_kind=_i64(self.set_kind),
            block_offsets=_i64(self.block_offsets), block_conjunction=_i64(self.block_conjunction),
            block_disjunction=_i64(self.block_disjunction), block_activation=_i64(self.block_activation),
            block_parameters=_f64(self.block_parameters),
        )


def _consequent_values(definition, output, name, universe):
    """What the plan holds of a consequent: a sampled output's set over its
    samples; a Takagi-Sugeno output's constant, its coefficients, or its
    monotonic term's parameters."""
    o = definition.outputs[output]
    term = o.terms[name]
    if not o.takagi_sugeno:
        return term(universe)
    inputs, outputs = tuple(definition.inputs), tuple(definition.outputs)
    misfit = term_misfit(output, name, term, inputs, outputs)
    if misfit:
        raise ValueError(misfit)
    if term.kind == "function":
        return np.array(_functions.compiled(term.program, inputs, outputs), dtype=np.float64)
    return np.array(term.params, dtype=np.float64)


def _output_fields(definition, outputs, universes):
    # A Takagi-Sugeno output's two "samples" are its running sums.
    samples = [np.array([o.low, o.high]) if o.takagi_sugeno else u for o, u in zip(outputs, universes)]
    return dict(
        outputs=len(outputs), output_names=tuple(definition.outputs),
        sample_offsets=_i64(np.cumsum([0] + [len(s) for s in samples])),
        samples=_f64(np.concatenate(samples)),
        # -1: a Takagi-Sugeno output that does not merge its singletons.
        aggregation=_i64([(-1 if o.aggregation is None else SNORMS.index(o.aggregation)) if o.takagi_sugeno
                          else SNORMS.index(o.aggregation or definition.aggregation) for o in outputs]),
        defuzzifier=_i64([DEFUZZIFIERS.index(o.defuzzifier) for o in outputs]),
        no_fire=_f64([math.nan if o.when_no_rule_fires == "raise" else o.when_no_rule_fires for o in outputs]),
        no_fire_raises=_i64([o.when_no_rule_fires == "raise" for o in outputs]),
    )


def _rule_keys(texts):
    """Each rule's key: its text, and from a text's second copy on, the text
    and the rule's position (1-based)."""
    seen, keys = set(), []
    for k, text in enumerate(texts):
        keys.append(f"{text} (rule {k + 1})" if text in seen else text)
        seen.add(text)
    return tuple(keys)


