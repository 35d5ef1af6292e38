"""Rule blocks: the rules of a System in groups that run in order, each
with its own connectives, implication and activation method.

A block's activation method says which of its rules fire, and with what
height (a rule's strength after its weight):

- ``"general"``: every rule, each as it is evaluated (so that a later rule
  reads what an earlier one gave an output of a chained system);
- ``("first", n=1, threshold=0.0)`` and ``("last", n=1, threshold=0.0)``:
  the first (last) n rules, in rule order (backwards), whose height is at
  least the threshold;
- ``("highest", n=1)`` and ``("lowest", n=1)``: the n highest (lowest),
  the highest (lowest) first, ties in rule order;
- ``"proportional"``: every rule, its height divided by the sum of the
  block's heights;
- ``("threshold", comparison=">=", value=0.0)``: every rule whose height
  compares so with the value (``"<"``, ``"<="``, ``"=="``, ``"!="``,
  ``">="`` or ``">"``).

Every method but ``"general"`` evaluates all of its block's rules first,
then fires those it chooses, as fuzzylite does; only heights that fire
(not zero) are chosen.  fuzzylite compares with a tolerance of 1e-6, these
exactly.
"""

import dataclasses
import itertools
import numbers

from ._checks import finite
from ._library import native as _native
from .rules import closest

__all__ = ["Block"]

ACTIVATIONS = _native.activations
COMPARISONS = _native.comparisons
# Each method's parameters, with their defaults, in order.
DEFAULTS = {"first": (1, 0.0), "last": (1, 0.0), "highest": (1,), "lowest": (1,), "threshold": (">=", 0.0)}
assert all(len(DEFAULTS.get(name, ())) == n for name, n in zip(ACTIVATIONS, _native.activation_parameters))


def activation(value, where=""):
    """``value`` as a block holds it: "general" and "proportional" by name,
    the others as a tuple of the name and every parameter."""
    if isinstance(value, str):
        name, given = value, ()
    elif isinstance(value, tuple) and value and isinstance(value[0], str):
        name, given = value[0], value[1:]
    else:
        raise TypeError(f"{where}activation must be a method's name or a tuple of its name and parameters, "
                        f"not {type(value).__name__}")
    name = name.lower()
    if name not in ACTIVATIONS:
        raise ValueError(f"{where}unknown activation {value!r}; known: {', '.join(ACTIVATIONS)}"
                         f"{closest(name, ACTIVATIONS)}")
    defaults = DEFAULTS.get(name, ())
    if len(given) > len(defaults):
        raise TypeError(f"{where}activation {name!r} takes {len(defaults)} parameters, not {len(given)}")
    params = given + defaults[len(given):]
    if not params:
        return name
    if name == "threshold":
        if params[0] not in COMPARISONS:
            raise ValueError(f"{where}activation 'threshold': the comparison must be one of "
                             f"{', '.join(map(repr, COMPARISONS))}, not {params[0]!r}")
        return (name, params[0], _real(where, name, "value", params[1]))
    count = params[0]
    if not isinstance(count, numbers.Integral) or isinstance(count, bool):
        raise TypeError(f"{where}activation {name!r}: the number of rules must be an int, not {type(count).__name__}")
    if count < 1:
        raise ValueError(f"{where}activation {name!r}: the number of rules must be at least 1, not {count}")
    return (name, int(count), *(_real(where, name, "threshold", p) for p in params[1:]))


def _real(where, name, what, value):
    return finite(f"{where}activation {name!r}: the {what}", value)


def native_parameters(value):
    """The method's index and its two parameters, as the native plan reads
    them."""
    name, params = (value, ()) if isinstance(value, str) else (value[0], value[1:])
    if name == "threshold":
        params = (COMPARISONS.index(params[0]), params[1])
    return ACTIVATIONS.index(name), [float(p) for p in params] + [0.0] * (2 - len(params))


class _Rules:
    """A block's rules as one definition holds them: the first ``length``
    of a list that successive definitions share.  A rule added goes on the
    end of the list where this holder reaches that end, and into a copy of
    its part where another already went further (a copy of the System, or
    a thread that got there first), so a loop of additions costs each rule
    once and no holder sees a rule that is not its own."""

    __slots__ = ("_items", "_length")

    def __init__(self, items=(), length=None):
        # Given a length, ``items`` is the list shared; else a copy is made.
        self._items = list(items) if length is None else items
        self._length = len(self._items) if length is None else length

    def __len__(self):
        return self._length

    def __iter__(self):
        return itertools.islice(self._items, self._length)

    def plus(self, rule):
        items, n = self._items, self._length
        if len(items) == n:
            items.append(rule)
            # Another holder may have appended first: the place is ours
            # only if our rule is in it.
            if items[n] is rule:
                return _Rules(items, n + 1)
        return _Rules([*itertools.islice(items, n), rule])


@dataclasses.dataclass(frozen=True, slots=True, eq=False)
class _BlockRecord:
    """A block as one definition of its System holds it: settings of None
    are the System's.  A rule added makes a new record of the same ``key``,
    by which the block is known from one definition to the next."""

    name: object
    conjunction: object
    disjunction: object
    implication: object
    activation: object
    rules: _Rules = dataclasses.field(default_factory=_Rules)
    key: object = dataclasses.field(default_factory=object)

    def plus(self, rule):
        return _BlockRecord(self.name, self.conjunction, self.disjunction, self.implication, self.activation,
                            self.rules.plus(rule), self.key)

    def state(self):
        return (self.name, self.conjunction, self.disjunction, self.implication, self.activation, list(self.rules))


def kind(definition, record):
    """The kind of a block's rules (see Block.kind) in its System's
    ``definition``."""
    kinds = {definition.consequent_kind(output, term) for rule in record.rules for output, term in rule.consequents}
    return "empty" if not kinds else kinds.pop() if len(kinds) == 1 else "hybrid"


class Block:
    """A rule block of a System (``System.block``, ``System.blocks``): add
    rules to it with ``rule``.  Its connectives and implication read as
    given, None where the block has none of its own: then the System's
    apply (and, for the implication, each output's own, which a block's own
    overrides)."""

    __slots__ = ("_system", "_seen")

    def __init__(self, system, record):
        self._system, self._seen = system, record

    def _now(self):
        """Its System's definition as it stands, and the block in it (as
        last seen here, if the System was since redefined whole by
        ``__setstate__``)."""
        definition = self._system._definition
        self._seen = definition.block(self._seen.key) or self._seen
        return definition, self._seen

    def rule(self, text):
        """Adds a rule to this block: see :meth:`System.rule`.

        Parameters
        ----------
        text : str
            The rule.

        Returns
        -------
        Block
            The block itself, for chaining.

        Raises
        ------
        ValueError
            As for :meth:`System.rule`.
        """
        self._seen = self._system._add_rule(self._seen.key, text)
        return self

    # The settings as given, which stay as the block was made: None where the
    # System's apply.
    @property
    def name(self):
        return self._seen.name

    @property
    def conjunction(self):
        return self._seen.conjunction

    @property
    def disjunction(self):
        return self._seen.disjunction

    @property
    def implication(self):
        return self._seen.implication

    @property
    def activation(self):
        return self._seen.activation

    @property
    def kind(self):
        """The kind of its rules, "mamdani" (they imply sampled outputs),
        "takagi-sugeno" (constant, linear or function values), "tsukamoto"
        (monotonic terms of weighted outputs), "hybrid" (more than one of
        these) or "empty"."""
        return kind(*self._now())

    @property
    def rules(self):
        """The block's rule texts, in order."""
        return tuple(r.text for r in self._now()[1].rules)

    @property
    def parsed_rules(self):
        return tuple(self._now()[1].rules)

    def __eq__(self, other):
        return isinstance(other, Block) and other._system is self._system and other._seen.key is self._seen.key

    def __hash__(self):
        return hash(self._seen.key)

    def __repr__(self):
        record = self._now()[1]
        name = "" if record.name is None else repr(record.name)
        count = len(record.rules)
        return (f"<Block {name}{' ' if name else ''}of {count} rule{'' if count == 1 else 's'}, "
                f"activation {self.activation!r}>")
