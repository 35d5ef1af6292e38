"""quorinlogic.Explanation: what each rule of a System contributed to its
answers, for one row or many, as System.explain gives it.

Each rule's share of an output adds up, over the rules, to the output's
value wherever a rule fired for it (to rounding: within 1e-12 of the
output's range).  The shares are attributed as follows:

- a Takagi-Sugeno or Tsukamoto output by its weighted average: the rule's
  ``h z / sum(h)``, its height h (after its consequent's hedges) times its
  value z over the sum of the heights; by its weighted sum, ``h z``.
  Where the output merges the heights of equal values, the merged height
  goes to the first rule that sets it (a maximum) or is shared in
  proportion to the rules' heights (any other merge);
- a sampled output by its centroid (or weighted mean): the rule's part of
  the merged set's moment over the merged set's area.  At each sample the
  merged degree goes, with a maximum merge, to the first rule whose implied
  degree is it; with a sum, each rule has its own implied degree; with any
  other merge, the merged degree is shared in proportion to the implied
  degrees;
- a sampled output by its bisector: the value in proportion to each rule's
  part of the merged set's area, parted as for the centroid;
- a sampled output by a maximum (smallest, mean, largest of maxima, the
  first plateau): the value in proportion to each rule's part of the merged
  degree at the samples that hold the largest degree.

A rule that does not fire has no share.  Where no rule fired for an output
every share is 0 (its value is its ``when_no_rule_fires`` value); where its
value is NaN, every share is NaN.
"""

import collections.abc
import math

import numpy as np

from ._library import native as _native
from ._threads import workers
from .rules import HEDGES as _HEDGES

__all__ = ["Explanation"]


class Explanation(collections.abc.Mapping):
    """A System's answers explained (see System.explain): a mapping of each
    rule (by its key, as in System.strengths) to its strength, with the
    degrees, strengths, shares, merged sets and values of every row.

    For one row (every input one number) the values are floats; for arrays,
    arrays of the inputs' broadcast shape.  ``values`` is the outputs'
    values by name (in place of the mapping's ``values()``): the rules'
    strengths are ``items()`` or ``strengths``.
    """

    def __init__(self, system, plan, columns, shape):
        # One flat column per input, as System.evaluate hands them over.
        self._system, self._plan, self._columns, self._shape = system, plan, columns, shape
        self._rows = len(columns[0])
        if plan.nan_raises:
            plan.check_nan(np.stack(columns, axis=1), "explain")
        outputs, fired, strengths, shares, _ = _native.explain(plan.native, columns,
                                                               workers("explain", None, self._rows), False)
        plan.check(None, fired, "explain")
        self._outputs, self._fired, self._strengths, self._shares = outputs, fired, strengths, shares
        self._aggregated = None
        self._degrees = None

    def _shaped(self, column):
        return float(column[0]) if self._shape == () else column.reshape(self._shape)

    # -- the mapping: rule -> strength --------------------------------------

    def __getitem__(self, rule):
        return self.strengths[rule]

    def __iter__(self):
        return iter(self._plan.rule_keys)

    def __len__(self):
        return len(self._plan.rule_keys)

    def __repr__(self):
        rows = "one row" if self._shape == () else f"rows of shape {self._shape}"
        return f"<quorinlogic.Explanation of {rows}: {len(self)} rules, outputs {', '.join(self._plan.output_names)}>"

    # -- what each row holds ------------------------------------------------

    @property
    def strengths(self):
        """Each rule's strength, after its weight and its block's
        activation (0 where the activation leaves it out), by rule key."""
        return {key: self._shaped(self._strengths[:, r]) for r, key in enumerate(self._plan.rule_keys)}

    @property
    def values(self):
        """Each output's values: the bits of System.evaluate's, as arrays of
        the inputs' broadcast shape (0-d for one row)."""
        return {name: self._outputs[:, k].reshape(self._shape) for k, name in enumerate(self._plan.output_names)}

    @property
    def contributions(self):
        """For each output, each rule's share of its value (see the module's
        notes for how shares are attributed), by rule key."""
        keys = self._plan.rule_keys
        return {name: {key: self._shaped(self._shares[:, k, r]) for r, key in enumerate(keys)}
                for k, name in enumerate(self._plan.output_names)}

    @property
    def degrees(self):
        """Each input term's degree, before hedges, by ``(input, term)``, of
        the inputs as the rules read them (clamped where the input is)."""
        if self._degrees is None:
            definition = self._plan.definition
            degrees = {}
            for i, (name, variable) in enumerate(definition.inputs.items()):
                x = self._columns[i]
                if definition.clamp if variable.clamp is None else variable.clamp:
                    x = np.clip(x, variable.low, variable.high)
                for term_name, term in variable.terms.items():
                    degrees[name, term_name] = self._shaped(np.asarray(term(x), dtype=np.float64))
            self._degrees = degrees
        return dict(self._degrees)

    @property
    def aggregated(self):
        """Each output's merged set over its samples (System.universe), an
        array of the inputs' shape and then the samples (computed when first
        asked for: its memory is rows x samples).  A Takagi-Sugeno or
        Tsukamoto output, which is not sampled, has no samples."""
        if self._aggregated is None:
            _, _, _, _, merged = _native.explain(self._plan.native, self._columns,
                                                 workers("explain", None, self._rows), True)
            offsets = np.cumsum([0] + [len(u) if len(u) else 2 for u in self._plan.universes])
            self._aggregated = {
                name: merged[:, offsets[k]:offsets[k + 1]].reshape(self._shape + (-1,)) if len(self._plan.universes[k])
                else np.zeros(self._shape + (0,))
                for k, name in enumerate(self._plan.output_names)}
        return dict(self._aggregated)

    # -- words and tables ---------------------------------------------------

    def summary(self, row=0):
        """The explanation of one row (by its flat index) in words: a
        sentence per rule that fired, its propositions with their degrees,
        its consequents with its strength and its share of each output, and
        then how many rules did not fire."""
        n = self._rows
        if not isinstance(row, int) or isinstance(row, bool):
            raise TypeError(f"summary() row must be an int, not {type(row).__name__}")
        if not -n <= row < n:
            raise IndexError(f"summary() row {row} out of range for {n} rows")
        row %= n
        definition = self._plan.definition
        degrees = {key: np.asarray(d).reshape(-1)[row] for key, d in self.degrees.items()}
        outputs = dict(zip(self._plan.output_names, self._outputs[row]))
        index = {name: k for k, name in enumerate(self._plan.output_names)}
        lines, idle = [], 0
        for r, rule in enumerate(self._plan.rules):
            strength = self._strengths[row, r]
            if strength == 0:
                idle += 1
                continue
            then = []
            for k, (output, term) in enumerate(rule.consequents):
                places = _places(definition.outputs[output])
                share = self._shares[row, index[output], r]
                # As written, with the height after its hedges.
                hedges = rule.consequent_hedges[k] if rule.consequent_hedges else ()
                height = float(strength)
                for hedge in hedges:
                    height = _native.connective("hedge", _HEDGES.index(hedge), height)
                then.append(f"{output} is {' '.join((*hedges, term))} ({height:.2f}): "
                            f"{share:+.{places}f} of {outputs[output]:.{places}f}")
            lines.append(f"{_antecedent(rule, degrees)} -> {'; '.join(then)}")
        if idle:
            lines.append(f"{idle} rule{'s' if idle > 1 else ''} did not fire.")
        return "\n".join(lines)

    def to_frame(self):
        """The explanation in long form, a pandas DataFrame with the columns
        row, output, rule, strength and contribution: one line per row,
        output and rule (needs pandas)."""
        import pandas as pd
        n, outputs, rules = self._shares.shape
        return pd.DataFrame({
            "row": np.repeat(np.arange(n), outputs * rules),
            "output": np.tile(np.repeat(np.array(self._plan.output_names, dtype=object), rules), n),
            "rule": np.tile(np.array(self._plan.rule_keys, dtype=object), n * outputs),
            "strength": np.repeat(self._strengths[:, None, :], outputs, axis=1).reshape(-1),
            "contribution": self._shares.reshape(-1),
        })


def _places(output):
    """Decimal places for an output's numbers: a tenth of its range's order
    of magnitude, one at least."""
    span = output.high - output.low
    return max(1, 2 - math.floor(math.log10(span))) if span > 0 and math.isfinite(span) else 2


def _antecedent(rule, degrees):
    """The rule's antecedent as written, each proposition on an input
    followed by its term's degree."""
    text = rule.text
    head, sep, _ = text.partition(" then ")
    out, at = [], 0
    for step in rule.program:
        if step[0] != "term" or (step[1], step[2]) not in degrees:
            continue
        proposition = f"{step[1]} is "
        start = head.find(proposition, at)
        end = head.find(step[2], start + len(proposition)) if start >= 0 else -1
        if end < 0:
            continue
        end += len(step[2])
        out.append(head[at:end] + f" ({degrees[step[1], step[2]]:.2f})")
        at = end
    return "".join(out) + head[at:]
