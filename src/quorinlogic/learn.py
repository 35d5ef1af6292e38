"""Takagi-Sugeno systems learned from data, by Jang's hybrid rule (ANFIS).

``grid_system(X, y, ...)`` makes a first-order (or zero-order) system
whose inputs are partitioned into evenly spaced terms, with one rule per
combination of terms; ``tune(s, X, y, ...)`` fits its terms and
consequents to the data and returns a new System.  The passes over the
rows (the degrees, the normalised strengths, the least squares and the
gradients) are native and run on worker threads, with the same result for
any number of them.

Each epoch of the hybrid method solves the consequents by least squares
for the current terms (Householder QR of fixed chunks of rows, then of
their triangles stacked, where no chunk waits for another; column pivoting
where the triangle left is too near singular to trust, with the
minimum-norm solution where the data cannot tell the coefficients apart),
then moves the terms' parameters down the gradient of the squared error,
by a step of ``step_size`` along the gradient's direction.  The step size
grows by 10% after four reductions of the error in a row and shrinks by
10% after an increase and a reduction twice in a row (Jang, 1993), each
counted afresh from its own last change.
``method="gradient"`` moves the consequents by the gradient too.
"""

import itertools
import math
import numbers
import re
import sys

import numpy as np

from . import _docs
from . import terms as _terms
from ._checks import is_real
from ._library import native
from .system import System

__all__ = ["AnfisClassifier", "AnfisRegressor", "cluster_system", "grid_system", "mackey_glass", "tune"]

# The shapes that grid_system lays out (_partition); tune() learns every
# kind whose row is learnable.
SHAPES = ("bell", "gaussian", "triangle", "trapezoid")
LEARNABLE = tuple(kind.name for kind in _terms.KIND.values() if kind.learnable)
# Searches that need no gradient, for Systems of any kind (_search).
SEARCHES = ("pso", "nelder-mead")
METHODS = ("hybrid", "gradient") + SEARCHES
# The smallest width a bell or gaussian keeps, relative to its input's range.
_NARROWEST = 1e-6


# The data that the examples of this module's docstrings start from.
_DATA = """
>>> import numpy as np
>>> from quorinlogic import learn
>>> X = np.column_stack([np.linspace(0, 1, 30), np.linspace(1, 0, 30) ** 2])
>>> y = np.sin(3 * X[:, 0]) + X[:, 1]
"""


def _data(X, y, function, several=True):
    """X as (rows, inputs) and y as (rows,) or, where `several`, (rows,
    outputs): float64, finite, checked."""
    X = np.asarray(X, dtype=np.float64)
    y = np.asarray(y, dtype=np.float64)
    if X.ndim != 2 or X.shape[1] < 1:
        raise ValueError(f"{function}() needs X of shape (rows, inputs), not {X.shape}")
    if y.shape != (X.shape[0],) and not (several and y.ndim == 2 and y.shape[0] == X.shape[0] and y.shape[1] >= 1):
        outputs = f" or ({X.shape[0]}, outputs)" if several else ""
        raise ValueError(f"{function}() needs y of shape ({X.shape[0]},){outputs}, one target per row of X, "
                         f"not {y.shape}")
    if len(y) < 1:
        raise ValueError(f"{function}() needs at least one row")
    if not (np.isfinite(X).all() and np.isfinite(y).all()):
        raise ValueError(f"{function}() needs finite numbers in X and y")
    return X, y


def _columns(y):
    """The targets as (rows, outputs)."""
    return y[:, None] if y.ndim == 1 else y


def _names(k, names, y, outputs):
    """The inputs' names (x1, x2, ... by default) and the outputs' (y for
    one-dimensional targets, y1, y2, ... for columns), checked."""
    names = [f"x{i + 1}" for i in range(k)] if names is None else list(names)
    m = 1 if y.ndim == 1 else y.shape[1]
    if outputs is None:
        outputs = ["y"] if y.ndim == 1 else [f"y{j + 1}" for j in range(m)]
    else:
        outputs = [outputs] if isinstance(outputs, str) else list(outputs)
    if len(outputs) != m or len(set(outputs)) != m:
        raise ValueError(f"outputs must be {m} distinct output names, not {outputs!r}")
    if len(names) != k or len(set(names)) != k or set(names) & set(outputs):
        raise ValueError(f"names must be {k} distinct input names other than the outputs' "
                         f"({', '.join(map(repr, outputs))}), not {names!r}")
    return names, outputs


def _outputs(s, outputs, Y, rules, order, k):
    """One Takagi-Sugeno output a column of Y, each over its column's
    range, with a zero consequent r1, r2, ... for each rule."""
    zero = _terms.linear(*([0.0] * (k + 1))) if order == 1 else _terms.constant(0.0)
    for j, name in enumerate(outputs):
        low, high = float(Y[:, j].min()), float(Y[:, j].max())
        if not low < high:
            low, high = low - 1.0, high + 1.0
        s.output(name, low, high, terms={f"r{n + 1}": zero for n in range(rules)}, defuzzifier="weighted_average",
                 when_no_rule_fires=0.5 * (low + high))


def _then(outputs, n):
    """A rule's consequents: term r<n + 1> of every output."""
    return " and ".join(f"{name} is r{n + 1}" for name in outputs)


def _positive_int(value, name, least):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < least:
        raise ValueError(f"{name} must be an integer of at least {least}, not {value!r}")
    return int(value)


# The most rules grid_system makes: past it a System takes gigabytes, and
# tune's least squares could not be held.
_GRID_RULES = 2 ** 16


def _number(value, name, positive):
    """A real number as a float: finite, and above 0 where `positive` (a
    ValueError otherwise, as the learning's other checks raise)."""
    if not is_real(value) or not math.isfinite(value) or (positive and not value > 0):
        raise ValueError(f"{name} must be a {'positive' if positive else 'finite'} number, not {value!r}")
    return float(value)


def _partition(shape, low, high, count):
    """`count` terms of `shape` evenly over [low, high], each crossing its
    neighbours at degree 0.5."""
    step = (high - low) / (count - 1)
    terms = []
    for c in np.linspace(low, high, count):
        c = float(c)
        if shape == "bell":
            terms.append(_terms.bell(c, step / 2.0, 2.0))
        elif shape == "gaussian":
            terms.append(_terms.gaussian(c, step / (2.0 * math.sqrt(2.0 * math.log(2.0)))))
        elif shape == "triangle":
            terms.append(_terms.triangle(c - step, c, c + step))
        else:
            terms.append(_terms.trapezoid(c - 0.75 * step, c - 0.25 * step, c + 0.25 * step, c + 0.75 * step))
    return terms


@_docs.examples_from(_DATA)
def grid_system(X, y, terms=2, shape="bell", order=1, names=None, outputs=None):
    """A Takagi-Sugeno System laid out on a grid, ready for :func:`tune`.

    Each column of ``X`` becomes an input over the column's range (an
    input that holds one value only is given that value plus and minus
    1/2) with ``terms`` terms of ``shape``; there is one rule for each
    combination of terms (``terms ** inputs`` rules, the first input's
    term changing slowest), each with its own consequent, zero until
    :func:`tune` solves it, and at most 65,536 of them.  Where no rule
    fires, the output is the middle of ``y``'s range.

    Parameters
    ----------
    X : array_like, shape (N, k)
        The rows; one column per input.
    y : array_like, shape (N,) or (N, m)
        The targets: one column for each output.
    terms : int, optional
        Terms per input, at least 2.
    shape : {"bell", "gaussian", "triangle", "trapezoid"}, optional
        Their shape.
    order : {0, 1}, optional
        Constant (0) or linear (1) consequents.
    names : sequence of str, optional
        The inputs' names (default x1, x2, ...).
    outputs : str or sequence of str, optional
        The outputs' names: by default ``y`` for a one-dimensional ``y``,
        and y1, y2, ... for its columns.  Every rule has a consequent on
        each output, each output a term of its own for each rule.

    Returns
    -------
    System

    Raises
    ------
    ValueError
        For data of the wrong shape, NaN or infinite values, a setting out
        of range, names that are not distinct, or more than 65,536 rules.

    Examples
    --------
    >>> s = learn.grid_system(X, y, terms=3, shape="gaussian")
    >>> s.inputs, len(s.rules)
    (('x1', 'x2'), 9)
    """
    X, y = _data(X, y, "grid_system")
    count = _positive_int(terms, "terms", 2)
    if shape not in SHAPES:
        raise ValueError(f"shape must be one of {', '.join(SHAPES)}, not {shape!r}")
    if order not in (0, 1) or isinstance(order, bool):
        raise ValueError(f"order must be 0 or 1, not {order!r}")
    k = X.shape[1]
    if count ** k > _GRID_RULES:
        # Refused before any is made: a grid of many inputs outgrows memory.
        raise ValueError(f"grid_system() makes at most {_GRID_RULES:,} rules, not {count} terms ** {k} inputs "
                         f"= {count ** k:,}; give fewer terms, or use cluster_system()")
    names, outputs = _names(k, names, y, outputs)
    s = System("anfis", conjunction="product")
    for i, name in enumerate(names):
        low, high = float(X[:, i].min()), float(X[:, i].max())
        if not low < high:
            # One value only: terms over the value and 1/2 on each side.
            low, high = low - 0.5, high + 0.5
        s.input(name, low, high, terms={f"mf{j + 1}": t for j, t in enumerate(_partition(shape, low, high, count))})
    rules = list(itertools.product(range(count), repeat=k))
    _outputs(s, outputs, _columns(y), len(rules), order, k)
    for n, combination in enumerate(rules):
        antecedent = " and ".join(f"{name} is mf{j + 1}" for name, j in zip(names, combination))
        s.rule(f"if {antecedent} then {_then(outputs, n)}")
    return s


def _centres(points, radius, squash=1.25, accept=0.5, reject=0.15, most=None):
    """Chiu's subtractive clustering of points in the unit cube: the
    centres, in the order found (the first `most` of them)."""
    alpha, beta = 4.0 / radius ** 2, 4.0 / (squash * radius) ** 2

    def distances(c):
        return np.sum((points - c) ** 2, axis=1)
    potential = np.array([np.sum(np.exp(-alpha * distances(p))) for p in points])
    first = float(potential.max())
    centres = []
    while most is None or len(centres) < most:
        k = int(np.argmax(potential))
        p = float(potential[k])
        if not p > 0:
            break
        if p < reject * first:
            break
        if p < accept * first and centres:
            nearest = min(math.sqrt(float(np.sum((points[k] - c) ** 2))) for c in centres)
            if nearest / radius + p / first < 1.0:
                potential[k] = 0.0
                continue
        centres.append(points[k].copy())
        potential = potential - p * np.exp(-beta * distances(points[k]))
        potential[k] = 0.0
    return centres


@_docs.examples_from(_DATA)
def cluster_system(X, y, radius=0.5, order=1, names=None, outputs=None, max_rules=None):
    """A Takagi-Sugeno System of one rule per cluster of the data.

    Subtractive clustering (Chiu, 1994) finds the clusters in the rows of
    ``X`` and ``y`` scaled to the unit cube, as MATLAB's ``genfis2`` does:
    each rule has a gaussian term on each input at the cluster's centre,
    of width ``radius`` times the input's range over sqrt(8), and its own
    consequent, zero until :func:`tune` solves it.

    Parameters
    ----------
    X : array_like, shape (N, k)
        The rows; one column per input.
    y : array_like, shape (N,) or (N, m)
        The targets: one column for each output.
    radius : float, optional
        The clusters' range of influence in the unit cube, in (0, 1].
    order : {0, 1}, optional
        Constant (0) or linear (1) consequents.
    names, outputs : optional
        As for :func:`grid_system`.
    max_rules : int, optional
        The most rules: the clusters found first (those of the highest
        potential) are kept.

    Returns
    -------
    System

    Raises
    ------
    ValueError
        For data of the wrong shape, NaN or infinite values, or a setting
        out of range.

    Examples
    --------
    >>> s = learn.cluster_system(X, y, radius=0.5)
    >>> len(s.rules) >= 1
    True
    """
    X, y = _data(X, y, "cluster_system")
    if not is_real(radius) or not 0 < radius <= 1:
        raise ValueError(f"radius must be a number over 0 and at most 1, not {radius!r}")
    if order not in (0, 1) or isinstance(order, bool):
        raise ValueError(f"order must be 0 or 1, not {order!r}")
    most = None if max_rules is None else _positive_int(max_rules, "max_rules", 1)
    k = X.shape[1]
    names, outputs = _names(k, names, y, outputs)
    data = np.column_stack([X, y])
    low, high = data.min(axis=0), data.max(axis=0)
    span = np.where(high > low, high - low, 1.0)
    centres = _centres((data - low) / span, float(radius), most=most)
    s = System("anfis", conjunction="product")
    for i, name in enumerate(names):
        lo, hi = float(low[i]), float(high[i])
        if not lo < hi:
            lo, hi = lo - 0.5, hi + 0.5
        sigma = float(radius) * (hi - lo) / math.sqrt(8.0)
        s.input(name, lo, hi, terms={f"c{n + 1}": _terms.gaussian(float(low[i] + c[i] * span[i]), sigma)
                                     for n, c in enumerate(centres)})
    _outputs(s, outputs, _columns(y), len(centres), order, k)
    for n in range(len(centres)):
        antecedent = " and ".join(f"{name} is c{n + 1}" for name in names)
        s.rule(f"if {antecedent} then {_then(outputs, n)}")
    return s


class _Layout:
    """What tune() trains, read from a System: its input terms as flat
    parameter arrays, each rule's term of each input, its consequents."""

    def __init__(self, s):
        if not s.outputs:
            raise ValueError("tune() trains a system with outputs, and this one has none")
        outputs = [s.variable(name) for name in s.outputs]
        for output in outputs:
            if output.defuzzifier != "weighted_average" or not output.terms or any(
                    t.kind not in ("constant", "linear") for t in output.terms.values()):
                raise ValueError("tune() trains Takagi-Sugeno outputs with constant or linear terms and the "
                                 "\"weighted_average\" defuzzifier")
        if len(s.blocks) > 1 or any(b.activation != "general" for b in s.blocks):
            raise ValueError("tune() trains one block of rules that fires every rule (activation \"general\")")
        block = s.blocks[0] if s.blocks else None
        conjunction = (block.conjunction if block and block.conjunction else None) or s.conjunction
        if conjunction != "product":
            raise ValueError(f"tune() trains rules joined by the product, as ANFIS does, not by {conjunction!r}")
        self.inputs = list(s.inputs)
        self.outputs = outputs
        self.system = s
        self.order = 1 if any(t.kind == "linear" for o in outputs for t in o.terms.values()) else 0
        k = len(self.inputs)
        term_index = {}
        kinds, params, offsets, input_of, names = [], [], [0], [], []
        for i, name in enumerate(self.inputs):
            for term_name, term in s.variable(name).terms.items():
                if term.kind not in LEARNABLE:
                    raise ValueError(f"tune() learns {', '.join(LEARNABLE)} terms; input {name!r} term "
                                     f"{term_name!r} is a {term.kind}")
                term_index[(name, term_name)] = len(kinds)
                kinds.append(_terms.KIND[term.kind].number)
                params.extend(term.params)
                offsets.append(len(params))
                input_of.append(i)
                names.append((name, term_name))
        rule_terms, consequents = [], []
        for rule in s.parsed_rules:
            chosen = self._antecedent(rule, k)
            then = dict(rule.consequents)
            if rule.weight != 1.0 or len(then) != len(outputs) or any(rule.consequent_hedges):
                raise ValueError(f"tune() trains rules of weight 1 with one consequent on each output and no "
                                 f"hedges: {rule.text!r}")
            rule_terms.append([term_index[(name, chosen[name])] for name in self.inputs])
            of_rule = []
            for output in outputs:
                term = output.terms[then[output.name]]
                c = list(term.params)
                if self.order == 1 and term.kind == "constant":
                    c = [0.0] * k + c
                of_rule.append(c)
            consequents.append(of_rule)
        if not rule_terms:
            raise ValueError("tune() needs a system with rules")
        self.kinds = np.array(kinds, dtype=np.int64)
        self.params = np.array(params, dtype=np.float64)
        self.offsets = np.array(offsets, dtype=np.int64)
        self.input_of = input_of
        self.term_names = names
        self.rule_terms = np.array(rule_terms, dtype=np.int64)
        # (outputs, rules, coefficients); of one output, (rules, coefficients).
        self.stacked = np.array(consequents, dtype=np.float64).transpose(1, 0, 2).copy()
        self.consequents = self.stacked[0] if len(outputs) == 1 else self.stacked
        self.spans = [s.variable(n).high - s.variable(n).low for n in self.inputs]
        # What the System's evaluation does that the passes must see too:
        # the inputs it clamps, and its output where no rule fires (NaN
        # for "raise", which gives no number either).
        self.clamped = np.array([i for i, n in enumerate(self.inputs) if s.variable(n).clamp], dtype=np.intp)
        self._lows = np.array([s.variable(self.inputs[i]).low for i in self.clamped], dtype=np.float64)
        self._highs = np.array([s.variable(self.inputs[i]).high for i in self.clamped], dtype=np.float64)
        self.no_fires = [math.nan if o.when_no_rule_fires == "raise" else float(o.when_no_rule_fires)
                         for o in outputs]
        self.no_fire = self.no_fires[0]
        # What valid() keeps, found once from the kinds' constraints: each
        # width that must be positive, with its least value; the corners of
        # each term whose parameters are in order.
        widths, floors, self._corners = [], [], []
        for t, kind in enumerate(kinds):
            a, b = offsets[t], offsets[t + 1]
            narrowest = _NARROWEST * self.spans[input_of[t]]
            constraints = _terms.KIND[_terms.KINDS[kind]].constraints
            for relation, first, _ in constraints:
                if relation == "positive":
                    widths.append(a + first)
                    floors.append(narrowest)
            if any(relation in ("<", "<=") for relation, _, _ in constraints):
                self._corners.append((a, b, narrowest))
        self._widths = np.array(widths, dtype=np.intp)
        self._floors = np.array(floors, dtype=np.float64)

    def _antecedent(self, rule, k):
        """{input: term} of an antecedent that is a conjunction of one plain
        proposition per input."""
        chosen, pending = {}, [rule.antecedent]
        while pending:
            node = pending.pop()
            if hasattr(node, "left"):
                if type(node).__name__ != "And":
                    break
                pending += [node.right, node.left]
            elif hasattr(node, "variable") and not node.hedges and node.term is not None \
                    and node.variable in self.inputs and node.variable not in chosen:
                chosen[node.variable] = node.term
            else:
                break
        else:
            if len(chosen) == k:
                return chosen
        raise ValueError(f"tune() trains rules whose antecedent reads each input once, joined by 'and', "
                         f"without hedges: {rule.text!r}")

    def seen(self, X):
        """The rows as the System evaluates them: each input it clamps
        clamped to its range (a copy where any is)."""
        if not len(self.clamped):
            return X
        X = X.copy()
        X[:, self.clamped] = np.clip(X[:, self.clamped], self._lows, self._highs)
        return X

    def plan(self, X, y, threads, output=0):
        """The native plan of every pass over the rows X (as seen()) and
        targets y of an output (the first by default)."""
        return native.LearningPlan(kinds=self.kinds, offsets=self.offsets, rule_terms=self.rule_terms, rows=X,
                                   targets=y, order=self.order, threads=threads, no_fire=self.no_fires[output])

    def valid(self, params):
        """The parameters kept valid: widths positive, corners in order."""
        out = params.copy()
        out[self._widths] = np.maximum(out[self._widths], self._floors)  # NaN stays NaN, as it would in max()
        for a, b, narrowest in self._corners:
            out[a:b] = np.sort(out[a:b])
            if out[a] == out[b - 1]:
                out[b - 1] = out[a] + narrowest
        return out

    def system_with(self, params, consequents):
        """A new System of the template's settings with these parameters
        and one consequent term per rule."""
        s = self.system
        new = System(s.name, conjunction="product", disjunction=s.disjunction, implication=s.implication,
                     aggregation=s.aggregation, when_input_is_nan=s.when_input_is_nan, clamp=s.clamp)
        for name in self.inputs:
            v = s.variable(name)
            made = {}
            for t, (owner, term_name) in enumerate(self.term_names):
                if owner == name:
                    kind = _terms.KINDS[self.kinds[t]]
                    made[term_name] = _terms.Term(kind, params[self.offsets[t]:self.offsets[t + 1]].tolist())
            new.input(name, v.low, v.high, terms=made, clamp=v.clamp)
        stacked = consequents if consequents.ndim == 3 else consequents[None]
        for o, of_output in zip(self.outputs, stacked):
            made = {}
            for r, c in enumerate(of_output):
                made[f"r{r + 1}"] = _terms.linear(*c.tolist()) if self.order == 1 else _terms.constant(float(c[0]))
            new.output(o.name, o.low, o.high, terms=made, defuzzifier="weighted_average",
                       when_no_rule_fires=o.when_no_rule_fires)
        names = [o.name for o in self.outputs]
        for r, terms_of in enumerate(self.rule_terms):
            antecedent = " and ".join(f"{self.term_names[t][0]} is {self.term_names[t][1]}" for t in terms_of)
            new.rule(f"if {antecedent} then {_then(names, r)}")
        return new


def _progress(epoch, epochs, history):
    """One line, rewritten each epoch: a bar, the epoch and the errors."""
    done = int(30 * epoch / epochs)
    line = f"\r[{'#' * done}{'.' * (30 - done)}] epoch {epoch}/{epochs}  train rmse {history['train_rmse'][-1]:.6g}"
    if history["validation_rmse"] is not None:
        line += f"  validation rmse {history['validation_rmse'][-1]:.6g}"
    sys.stderr.write(line)
    sys.stderr.flush()


class _StepSize:
    """Jang's rule for the step size: 10% larger after four reductions of
    the error in a row, 10% smaller after an increase and a reduction twice
    in a row, each counted from the epoch of its own last change (so that
    a long run of reductions makes it larger every fourth epoch, not every
    epoch)."""

    def __init__(self, size):
        self.size = size
        self._grown = self._shrunk = -4  # epochs of the last changes

    def update(self, errors):
        """The size for the next epoch, from the errors so far."""
        n = len(errors) - 1
        if n >= 4:
            last = errors[-5:]
            d = [after - before for before, after in zip(last, last[1:])]
            if n - self._shrunk >= 4 and d[0] > 0 and d[1] < 0 and d[2] > 0 and d[3] < 0:
                self.size *= 0.9
                self._shrunk = n
            if n - self._grown >= 4 and all(change < 0 for change in d):
                self.size *= 1.1
                self._grown = n
        return self.size


@_docs.examples_from(_DATA)
def tune(s, X, y, epochs=100, validation=None, step_size=0.01, method="hybrid", threads=None, verbose=False,
         callback=None, n_iter_no_change=None, tol=0.0, random_state=None):
    """Trains a Takagi-Sugeno System by Jang's hybrid rule (ANFIS).

    Each epoch solves the consequents by least squares and moves the input
    terms down the gradient of the squared error, with Jang's step-size
    rule.  The passes are native, on worker threads, and give the same
    bits for any number of them.  Ctrl-C stops between epochs and returns
    the best System so far.

    Every error it reports is the epoch's System's own on those rows, as
    :meth:`System.evaluate` gives it:

    - Inputs that the System clamps are clamped to their ranges before
      training, and so are the validation rows: the least squares, the
      gradient and the errors see the values the System sees (a linear
      consequent reads the clamped value too).  The gradient is that of
      the clamped rows' error: the clamp is on the data, not on the
      parameters, so a row beyond a range pulls the terms as a row at its
      end would.
    - A row where no rule fires has the System's output there, its
      ``when_no_rule_fires`` value, and that value's error counts in the
      RMSE.  No parameter moves it, so the row has no part in the least
      squares or the gradient.  Where that value is NaN (the System's
      default) or "raise", there is no error to give: rows where no rule
      fires in the first epoch are refused with a ValueError, and a later
      epoch in which some row stops firing has an RMSE of NaN and is never
      the one returned.

    Parameters
    ----------
    s : System
        A Takagi-Sugeno System of product rules with the weighted average,
        built by hand, read from a file, or made by :func:`grid_system` or
        :func:`cluster_system`.  It is left as it was.  Of several outputs,
        every rule has a consequent on each: the outputs share the premise
        (the input terms), and each has its own consequents, solved each
        epoch by its own least squares; the premise moves down the
        gradient of the squared error summed over the outputs.
    X : array_like, shape (N, k)
        The rows, one column per input in the System's order.
    y : array_like, shape (N,) or (N, m)
        The targets: one column per output in the System's order (or a
        one-dimensional array for a System of one output).
    epochs : int, optional
        The number of epochs.
    validation : tuple of (X, y), optional
        Data to choose the epoch by: the System returned is the one of
        least error on it, as MATLAB's ``anfis`` returns it; without it,
        the one of least training error.
    step_size : float, optional
        The first step of the gradient, normalised by its length.
    method : {"hybrid", "gradient", "pso", "nelder-mead"}, optional
        Solve the consequents by least squares, or move them by the
        gradient too; or search without gradients, for a System of any
        kind (Mamdani, Takagi-Sugeno or Tsukamoto, any operators): a
        particle swarm or scipy's Nelder-Mead, each epoch an iteration of
        it, over the parameters of every term of every variable (but
        points and functions), each within half its variable's span of its
        given value, a width above a millionth of it, each term's
        parameters put in the order its kind needs.  The error is the
        RMSE of the System's outputs, as it evaluates them (a row whose
        output is NaN counts as an infinite error); ``step_size`` and
        ``n_iter_no_change`` are the gradients' only.
    threads : int, optional
        As for :meth:`System.evaluate`.
    verbose : bool, optional
        Show a progress bar of the epochs and errors on stderr.
    callback : callable, optional
        Called after each epoch as ``callback(system, history)``: that
        epoch's System, and the history so far, whose last entries are
        its errors.
    n_iter_no_change : int, optional
        Stop after this many epochs in a row whose error (on the
        validation rows where given) is not ``tol`` below the least before
        them; by default every epoch runs.
    tol : float, optional
        The least improvement that counts, for ``n_iter_no_change``.
    random_state : int or numpy.random.Generator, optional
        The swarm's draws, for ``method="pso"``: the same seed gives the
        same System, on any number of threads.

    Returns
    -------
    system : System
        The trained System.
    history : dict
        ``train_rmse``, ``validation_rmse`` (None without validation data)
        and ``step_size`` (None for the searches), one entry per epoch (of
        a search, the best so far).  Of several outputs, the
        RMSE is over all their values (the square root of the mean of
        every output's squared errors).

    Raises
    ------
    ValueError
        For a System it cannot train (the message says why), data of the
        wrong shape, or rows where no rule fires and the System's output
        is not a number.
    MemoryError
        For a problem larger than the machine's memory, or than it can
        have: the message gives the sizes.

    Examples
    --------
    >>> s = learn.grid_system(X, y, terms=2)
    >>> trained, history = learn.tune(s, X, y, epochs=20)
    >>> len(history["train_rmse"]), history["train_rmse"][-1] < 0.05
    (20, True)
    """
    from ._threads import workers

    if method in SEARCHES:
        return _search(s, X, y, method, epochs, validation, threads, verbose, callback, random_state)
    layout = _Layout(s)
    X, Y = _data(X, y, "tune")
    Y = _targets(layout, X, Y)
    epochs = _positive_int(epochs, "epochs", 1)
    if method not in METHODS:
        raise ValueError(f"method must be one of {', '.join(METHODS)}, not {method!r}")
    step_size = _number(step_size, "step_size", positive=True)
    if callback is not None and not callable(callback):
        raise TypeError(f"callback must be callable, not {type(callback).__name__}")
    patience = None if n_iter_no_change is None else _positive_int(n_iter_no_change, "n_iter_no_change", 1)
    tol = _number(tol, "tol", positive=False)
    if validation is not None:
        Xv, Yv = _pair(validation)
        if Xv.shape[1] != X.shape[1]:
            raise ValueError(f"validation X needs the {X.shape[1]} columns of X, not {Xv.shape[1]}")
        Yv = _targets(layout, Xv, Yv)
        Xv = layout.seen(Xv)
    X = layout.seen(X)
    n = workers("tune", threads, len(X))
    params, consequents = layout.params.copy(), layout.stacked.copy()
    hybrid = method == "hybrid"
    history = {"train_rmse": [], "validation_rmse": [] if validation is not None else None, "step_size": []}
    size, best, best_error = step_size, None, math.inf
    steps = _StepSize(size)
    stalled, least = 0, math.inf

    def guarded(pass_, *args):
        try:
            return pass_(*args)
        except MemoryError as e:
            detail = str(e) or "out of memory"
            raise MemoryError(f"tune(): {detail}; give fewer terms, or use cluster_system()") from None

    # The rows, targets and model go to the native side once, a plan for
    # each output; each epoch's passes take the parameters and the
    # consequents.
    plans = [guarded(layout.plan, X, Y[:, j], n, j) for j in range(Y.shape[1])]
    checks = [guarded(layout.plan, Xv, Yv[:, j], n, j) for j in range(Y.shape[1])] if validation is not None else None
    try:
        for _ in range(epochs):
            g_consequents = []
            for j, plan in enumerate(plans):
                if hybrid:
                    consequents[j], sse_j, g_j, _, unfired = guarded(plan.hybrid, params)
                else:
                    sse_j, g_j, gc_j, unfired = guarded(plan.gradient, params, consequents[j])
                    g_consequents.append(gc_j)
                # The outputs' errors and premise gradients summed, in
                # output order.
                sse, g_params = (sse_j, g_j) if j == 0 else (sse + sse_j, g_params + g_j)
            error = math.sqrt(sse / Y.size)
            judged = error
            unfired = [(unfired, len(Y), "training")]
            if checks is not None:
                for j, check in enumerate(checks):
                    vsse_j, v_unfired = guarded(check.error, params, consequents[j])
                    vsse = vsse_j if j == 0 else vsse + vsse_j
                judged = math.sqrt(vsse / Yv.size)
                unfired.append((v_unfired, len(Yv), "validation"))
            if not history["train_rmse"] and not all(map(math.isfinite, layout.no_fires)):
                _refuse_unfired(layout, unfired)
            history["train_rmse"].append(error)
            if validation is not None:
                history["validation_rmse"].append(judged)
            history["step_size"].append(size)
            if judged < best_error:
                best_error, best = judged, (params.copy(), consequents.copy())
            if verbose:
                _progress(len(history["train_rmse"]), epochs, history)
            if callback is not None:
                callback(layout.system_with(params, consequents), history)
            if patience is not None:
                # NaN is no improvement.
                stalled = 0 if judged < least - tol else stalled + 1
                least = min(least, judged)
                if stalled >= patience:
                    break
            gradient = g_params if hybrid else np.concatenate([g_params, np.stack(g_consequents).ravel()])
            length = float(np.sqrt(np.dot(gradient, gradient)))
            if not length > 0 or not math.isfinite(length):
                break
            move = -size * gradient / length
            params = layout.valid(params + move[:len(params)])
            if not hybrid:
                consequents = consequents + move[len(params):].reshape(consequents.shape)
            size = steps.update(history["train_rmse"])
    except KeyboardInterrupt:
        if best is None:
            raise
    finally:
        if verbose:
            sys.stderr.write("\n")
    if best is None:
        best = (params, consequents)
    return layout.system_with(*best), history


class _Searched:
    """The parameters that a search moves in a System of any kind: each
    term's of each variable (but points and functions), with their
    bounds, and the System they make."""

    def __init__(self, s):
        self.system = s
        self.places, lows, highs, start = [], [], [], []
        for part, names in (("inputs", s.inputs), ("outputs", s.outputs)):
            for name in names:
                v = s.variable(name)
                span = v.high - v.low
                for term_name, term in v.terms.items():
                    kind = _terms.KIND[term.kind]
                    if kind.count == -1 or term.kind == "function" or not term.params:
                        continue
                    positive = {first for relation, first, _ in kind.constraints if relation == "positive"}
                    first = len(start)
                    for q, value in enumerate(term.params):
                        start.append(value)
                        lows.append(max(value - span / 2, _NARROWEST * span) if q in positive else value - span / 2)
                        highs.append(value + span / 2)
                    self.places.append((part, name, term_name, term.kind, first, len(start), _NARROWEST * span))
        if not start:
            raise ValueError("tune() finds no term parameters to search in this System")
        self.start = np.array(start, dtype=np.float64)
        self.bounds = np.array(lows), np.array(highs)

    def system_with(self, x):
        """The System of these parameters, each term's put in the order
        its kind needs; None where a term cannot be made of them."""
        import copy
        import dataclasses
        import types

        d = self.system._definition
        parts = {"inputs": {n: dict(v.terms) for n, v in d.inputs.items()},
                 "outputs": {n: dict(v.terms) for n, v in d.outputs.items()}}
        for part, name, term_name, kind, first, end, narrowest in self.places:
            params = _ordered(kind, x[first:end].copy(), narrowest)
            try:
                parts[part][name][term_name] = _terms.Term(kind, params.tolist())
            except ValueError:
                return None
        changed = {part: types.MappingProxyType({n: dataclasses.replace(v, terms=types.MappingProxyType(parts[part][n]))
                                                 for n, v in getattr(d, part).items()}) for part in parts}
        new = copy.copy(self.system)
        new._replace(d.replaced(**changed))
        return new


def _ordered(kind, params, narrowest):
    """A term's parameters put in the order its kind needs: those that its
    constraints order, sorted, and a strict or unequal pair that is equal
    set apart by `narrowest`."""
    constraints = _terms.KIND[kind].constraints
    ordered = sorted({q for relation, first, second in constraints if relation in ("<", "<=")
                      for q in (first, second)})
    if ordered:
        params[ordered] = np.sort(params[ordered])
    for relation, first, second in constraints:
        if relation in ("<", "!=") and params[first] == params[second]:
            params[second] = params[first] + narrowest
    return params


def _search(s, X, y, method, epochs, validation, threads, verbose, callback, random_state):
    """tune() by a particle swarm or Nelder-Mead: (System, history)."""
    X, Y = _data(X, y, "tune")
    if X.shape[1] != len(s.inputs):
        raise ValueError(f"tune() needs one column of X per input of the system ({len(s.inputs)}), "
                         f"not {X.shape[1]}")
    epochs = _positive_int(epochs, "epochs", 1)
    if callback is not None and not callable(callback):
        raise TypeError(f"callback must be callable, not {type(callback).__name__}")
    Y = _columns(Y)
    if Y.shape[1] != len(s.outputs):
        raise ValueError(f"tune() needs y with one column per output of the system ({len(s.outputs)}), "
                         f"not of shape {Y.shape}")
    if validation is not None:
        Xv, Yv = _pair(validation)
        Yv = _columns(Yv)
        if Xv.shape[1] != X.shape[1] or Yv.shape[1] != Y.shape[1]:
            raise ValueError(f"validation needs the {X.shape[1]} columns of X and {Y.shape[1]} of y")
    searched = _Searched(s)

    def rmse(system, rows, targets):
        if system is None:
            return math.inf
        values = system.evaluate(dict(zip(system.inputs, rows.T)), threads=threads)
        e = np.column_stack([values[name] for name in system.outputs]) - targets
        error = math.sqrt(float(np.mean(e * e)))
        return error if math.isfinite(error) else math.inf

    def error(x):
        return rmse(searched.system_with(x), X, Y)

    history = {"train_rmse": [], "validation_rmse": [] if validation is not None else None, "step_size": None}
    best = {"x": searched.start, "error": error(searched.start)}

    def epoch(x, value):
        """After each iteration, with its best parameters and their error."""
        if value < best["error"]:
            best["x"], best["error"] = x.copy(), value
        history["train_rmse"].append(best["error"])
        system = searched.system_with(best["x"])
        if validation is not None:
            history["validation_rmse"].append(rmse(system, Xv, Yv))
        if verbose:
            _progress(len(history["train_rmse"]), epochs, history)
        if callback is not None:
            callback(system, history)

    try:
        if method == "pso":
            _swarm(error, searched.start, searched.bounds, epochs, np.random.default_rng(random_state), epoch)
        else:
            from scipy.optimize import minimize  # type: ignore[import-untyped]

            def after(intermediate_result):  # scipy passes the result by this name
                epoch(intermediate_result.x, float(intermediate_result.fun))
            low, high = searched.bounds
            minimize(error, searched.start, method="Nelder-Mead", bounds=list(zip(low, high)), callback=after,
                     options={"maxiter": epochs, "adaptive": True, "xatol": 0.0, "fatol": 0.0})
    except KeyboardInterrupt:
        pass
    finally:
        if verbose:
            sys.stderr.write("\n")
    return searched.system_with(best["x"]), history


# A particle swarm's settings: its size, and the weights of each
# particle's inertia, of its own best and of the swarm's best (Clerc's
# constriction, as MATLAB's particleswarm starts).
_PARTICLES = 50
_INERTIA, _OWN, _SWARM = 0.7298, 1.49618, 1.49618


def _swarm(error, start, bounds, iterations, rng, epoch):
    """A particle swarm within bounds (global best), the first particle at
    `start`, the others drawn uniformly; epoch(x, error) after each
    iteration with the swarm's best."""
    low, high = bounds
    width = high - low
    x = low + rng.random((_PARTICLES, len(start))) * width
    x[0] = start
    v = (rng.random(x.shape) - 0.5) * width
    values = np.array([error(p) for p in x])
    own, own_values = x.copy(), values.copy()
    for _ in range(iterations):
        lead = own[int(np.argmin(own_values))]
        r1, r2 = rng.random(x.shape), rng.random(x.shape)
        v = _INERTIA * v + _OWN * r1 * (own - x) + _SWARM * r2 * (lead - x)
        v = np.clip(v, -width, width)
        x = np.clip(x + v, low, high)
        values = np.array([error(p) for p in x])
        better = values < own_values
        own[better], own_values[better] = x[better], values[better]
        k = int(np.argmin(own_values))
        epoch(own[k], float(own_values[k]))


def _pair(validation):
    """The validation rows and targets, checked as the training's are."""
    try:
        Xv, Yv = validation
    except (TypeError, ValueError):
        raise ValueError("validation must be a pair (X, y)") from None
    return _data(Xv, Yv, "tune")


def _targets(layout, X, y):
    """The targets as (rows, outputs), one column per output of the
    System: a one-dimensional y for a System of one output."""
    m = len(layout.outputs)
    if X.shape[1] != len(layout.inputs):
        raise ValueError(f"tune() needs one column of X per input of the system ({len(layout.inputs)}), "
                         f"not {X.shape[1]}")
    if (y.ndim == 1 and m != 1) or (y.ndim == 2 and y.shape[1] != m):
        raise ValueError(f"tune() needs y with one column per output of the system ({m}), not of shape {y.shape}")
    return _columns(y)


def _refuse_unfired(layout, unfired):
    """At the start, where an output of the System is not a number: a
    ValueError for the rows where no rule fires, given as (count, rows,
    name) of each set of rows."""
    where = [f"{count:,} of the {rows:,} {name} rows" for count, rows, name in unfired if count]
    if where:
        output = next(o for o, v in zip(layout.outputs, layout.no_fires) if not math.isfinite(v))
        named = f" {output.name!r}" if len(layout.outputs) > 1 else ""
        raise ValueError(f"tune(): no rule fires on {' and '.join(where)}, where the System's output{named} is "
                         f"when_no_rule_fires={output.when_no_rule_fires!r}, so their error is not a number; "
                         f"give the output a number for when_no_rule_fires, or terms that reach every row")


def mackey_glass(n=1200, tau=17.0, step=0.1, x0=1.2):
    """The Mackey-Glass series, ANFIS's classic benchmark.

    x(t) at t = 0, 1, ..., n - 1 of dx/dt = 0.2 x(t - tau) / (1 + x(t -
    tau)^10) - 0.1 x(t), with x(0) = x0 and x(t) = 0 for t < 0, by
    fourth-order Runge-Kutta.  The delayed value at the half steps is
    interpolated linearly between the steps; in the step that ends where
    the delayed time reaches 0, it is the history's 0 throughout (x jumps
    to x0 only there).

    Parameters
    ----------
    n : int, optional
        The number of values.
    tau : float, optional
        The delay; ``tau / step`` must be a whole number.
    step : float, optional
        The integration step; ``1 / step`` must be a whole number.
    x0 : float, optional
        The value at t = 0.

    Returns
    -------
    numpy.ndarray
        The n values.

    Examples
    --------
    >>> from quorinlogic import learn
    >>> x = learn.mackey_glass()
    >>> len(x), float(x[0])
    (1200, 1.2)
    """
    tau, step = _number(tau, "tau", positive=True), _number(step, "step", positive=True)
    x0 = _number(x0, "x0", positive=False)
    steps, lag = round(1 / step), round(tau / step)
    if steps < 1 or lag < 1 or not (math.isclose(steps * step, 1.0) and math.isclose(lag * step, tau)):
        raise ValueError(f"1 / step and tau / step must be whole numbers, not {1 / step!r} and {tau / step!r}")
    n = _positive_int(n, "n", 1)
    x = np.zeros(n * steps + 1)
    x[0] = x0
    h = float(step)

    def slope(now, delayed):
        return 0.2 * delayed / (1 + delayed ** 10) - 0.1 * now
    for i in range(n * steps):
        start = x[i - lag] if i >= lag else 0.0
        # The delayed value over the step, up to its end: x0 at the end of
        # the step that reaches delayed time 0 would be the jump's far side,
        # which made the series only first-order accurate.
        end = x[i + 1 - lag] if i + 1 > lag else 0.0
        middle = 0.5 * (start + end)
        k1 = slope(x[i], start)
        k2 = slope(x[i] + h / 2 * k1, middle)
        k3 = slope(x[i] + h / 2 * k2, middle)
        k4 = slope(x[i] + h * k3, end)
        x[i + 1] = x[i] + h / 6 * (k1 + 2 * k2 + 2 * k3 + k4)
    return x[::steps][:n]


def _estimator_base(mixin):
    """scikit-learn's BaseEstimator with its `mixin` (a name in
    sklearn.base), or object without scikit-learn."""
    try:
        from sklearn import base  # type: ignore[import-untyped]
    except ImportError:  # without scikit-learn the estimator still works on its own
        return object
    return type("_Base", (getattr(base, mixin), base.BaseEstimator), {})


def _unused():
    """scikit-learn's mark of a fit() argument that is not data to route
    (which would give the class a set_fit_request method)."""
    try:
        from sklearn.utils.metadata_routing import UNUSED  # type: ignore[import-untyped]
    except ImportError:
        return None
    return UNUSED


def _sklearn():
    try:
        from sklearn.utils import validation  # type: ignore[import-untyped]
    except ImportError:
        raise ImportError('the learn estimators need scikit-learn: pip install ".[learn]" in a clone of the '
                          'project, or pip install scikit-learn') from None
    return validation


def _constraints():
    """The estimators' parameters as scikit-learn declares its own, which
    its fit() checks (BaseEstimator._validate_params); none without it."""
    try:
        from sklearn.utils._param_validation import Interval, Options, StrOptions  # type: ignore[import-untyped]
    except ImportError:
        return {}
    positive = Interval(numbers.Integral, 1, None, closed="left")
    return {
        "terms": [Interval(numbers.Integral, 2, None, closed="left")],
        "shape": [StrOptions(set(SHAPES))],
        "order": [StrOptions({"auto"}), Options(numbers.Integral, {0, 1})],
        "epochs": [positive],
        "step_size": [Interval(numbers.Real, 0, None, closed="neither")],
        "method": [StrOptions(set(METHODS))],
        "init": [StrOptions({"auto", "grid", "cluster"})],
        "threads": [None, positive],
        "verbose": ["verbose"],
        "max_rules": [None, positive],
        "radius": [Interval(numbers.Real, 0, 1, closed="right")],
        "early_stopping": ["boolean"],
        "validation_fraction": [Interval(numbers.Real, 0, 1, closed="neither")],
        "n_iter_no_change": [None, positive],
        "tol": [Interval(numbers.Real, 0, None, closed="left")],
        "random_state": ["random_state"],
    }


# Above this many inputs (or where the grid would have more rules than
# there are rows), init="auto" starts from clusters, at most this many
# rules of constant consequents unless max_rules says otherwise: a grid
# of 10 inputs has 1,024 rules, and first-order rules fitted on each
# cluster's rows extrapolate wildly between them (scikit-learn's diabetes
# data, 5-fold R^2: -7.8 from the grid; about 0.4 from four constant rules).
_GRID_INPUTS = 4
_WIDE_RULES = 4


def _valid_names(given, default, taken=()):
    """Names valid for a System and its files, from the data's: each
    character other than a letter, digit or underscore becomes an
    underscore, a name that does not start with a letter or underscore (or
    is empty) gets a leading `default`, a keyword or hedge of the rules a
    trailing underscore, and a name already used (or in `taken`) a suffix
    _2, _3, ...  Returns the names and {given: made} of those changed."""
    from . import rules as _rules

    used, made, changed = set(taken), [], {}
    for name in given:
        text = str(name)
        new = re.sub(r"\W", "_", text, flags=re.ASCII)
        if not new or not (new[0].isalpha() or new[0] == "_"):
            new = default + new
        if new.lower() in _rules.KEYWORDS or new.lower() in _rules.HEDGES:
            new += "_"
        base, count = new, 1
        while new in used:
            count += 1
            new = f"{base}_{count}"
        used.add(new)
        made.append(new)
        if new != text:
            changed[text] = new
    return made, changed


def _warn_renamed(changed, what, depth):
    """Says which names were made valid, as a warning of the caller
    `depth` frames out of the caller of this."""
    if changed:
        import warnings

        pairs = ", ".join(f"{old!r} as {new!r}" for old, new in changed.items())
        warnings.warn(f"the {what} names are not all valid for a System: {pairs}", UserWarning, stacklevel=depth + 2)


class _Anfis:
    """What the regressor and the classifier share: the parameters, the
    first System, the training and the evaluation."""

    # `validation` is the training's own, not data for metadata routing.
    __metadata_request__fit = {"validation": _unused()}
    _parameter_constraints = _constraints()

    def __init__(self, terms=2, shape="bell", order="auto", epochs=100, step_size=0.01, method="hybrid",
                 init="auto", threads=None, verbose=False, max_rules=None, radius=0.5, early_stopping=False,
                 validation_fraction=0.1, n_iter_no_change=None, tol=0.0, random_state=None):
        self.terms = terms
        self.shape = shape
        self.order = order
        self.epochs = epochs
        self.step_size = step_size
        self.method = method
        self.init = init
        self.threads = threads
        self.verbose = verbose
        self.max_rules = max_rules
        self.radius = radius
        self.early_stopping = early_stopping
        self.validation_fraction = validation_fraction
        self.n_iter_no_change = n_iter_no_change
        self.tol = tol
        self.random_state = random_state

    def _inputs(self, k):
        """The System's inputs: the DataFrame's column names where fit()
        had them (made valid), otherwise x1, x2, ..."""
        given = getattr(self, "feature_names_in_", None)
        if given is None:
            return [f"x{i + 1}" for i in range(k)]
        names, changed = _valid_names(given, "x")
        _warn_renamed(changed, "feature", 2)
        return names

    def _start(self, X, Y, names, outputs):
        """The System that training starts from, as `init` and the data
        say; warns where it has more rules than there are rows."""
        k, rows = X.shape[1], X.shape[0]
        init, order = self.init, self.order
        if init == "auto":
            grid = self.terms ** k if k <= _GRID_INPUTS else math.inf
            init = "grid" if grid <= rows and grid <= (self.max_rules or math.inf) else "cluster"
            if order == "auto":
                order = 1 if init == "grid" else 0
            most = self.max_rules or (_WIDE_RULES if init == "cluster" else None)
        else:
            most = self.max_rules
        order = 1 if order == "auto" else order
        if init == "grid":
            s = grid_system(X, Y, terms=self.terms, shape=self.shape, order=order, names=names, outputs=outputs)
        else:
            s = cluster_system(X, Y, radius=self.radius, order=order, names=names, outputs=outputs, max_rules=most)
        if most is not None and len(s.rules) > most:
            raise ValueError(f"init={self.init!r} makes {len(s.rules):,} rules, more than max_rules={most}: "
                             f"give fewer terms, or init='cluster'")
        if len(s.rules) > rows:
            import warnings

            warnings.warn(f"the System has {len(s.rules):,} rules, more than the {rows:,} rows to learn them "
                          f"from: give fewer terms, or init='cluster' or 'auto'", UserWarning, stacklevel=3)
        return s

    def _train(self, X, Y, validation, names, outputs):
        from sklearn.model_selection import train_test_split  # type: ignore[import-untyped]
        from sklearn.utils import check_random_state  # type: ignore[import-untyped]

        rng = check_random_state(self.random_state)
        if validation is None and self.early_stopping:
            stratify = self._stratify(Y)
            X, Xv, Y, Yv = train_test_split(X, Y, test_size=self.validation_fraction, random_state=rng,
                                            stratify=stratify)
            validation = (Xv, Yv)
        s = self._start(X, Y, names, outputs)
        # The swarm's seed, drawn only where there is a swarm.
        seed = int(rng.randint(2 ** 31 - 1)) if self.method == "pso" else None
        self.system_, self.history_ = tune(s, X, Y, epochs=self.epochs, validation=validation,
                                           step_size=self.step_size, method=self.method, threads=self.threads,
                                           verbose=self.verbose, n_iter_no_change=self.n_iter_no_change,
                                           tol=self.tol, random_state=seed)
        self.n_iter_ = len(self.history_["train_rmse"])

    def _stratify(self, Y):
        return None

    def _inputs_of(self, X):
        """The rows X as the learned System's input columns, once it is
        fitted."""
        validation = _sklearn()
        validation.check_is_fitted(self, "system_")
        X = validation.validate_data(self, X, dtype=np.float64, reset=False)
        return {name: X[:, i] for i, name in enumerate(self.system_.inputs)}

    def _outputs_of(self, X):
        """The learned System's outputs for each row, (N, outputs)."""
        columns = self._inputs_of(X)  # checks that it is fitted, before system_ is read
        values = self.system_.evaluate(columns, threads=self.threads)
        return np.column_stack([values[name] for name in self.system_.outputs])

    def explain(self, X):
        """What each rule of the learned System contributed to its outputs
        for the rows ``X`` (array_like, shape (N, features)): System.explain
        of them, a quorinlogic.Explanation of arrays of shape (N,) whose
        ``values`` are the System's outputs (a classifier's: its class
        scores)."""
        columns = self._inputs_of(X)
        return self.system_.explain(**columns)


_ESTIMATOR_PARAMETERS = """
    terms : int, optional
        Terms per feature, for ``init="grid"``.
    shape : {"bell", "gaussian", "triangle", "trapezoid"}, optional
        Their shape.
    order : {"auto", 0, 1}, optional
        Constant or linear consequents; "auto" is 0 where ``init="auto"``
        starts from clusters, 1 otherwise.
    epochs : int, optional
        Epochs of :func:`tune`, at most.
    step_size : float, optional
        As for :func:`tune`.
    method : {"hybrid", "gradient"}, optional
        As for :func:`tune`.
    init : {"auto", "grid", "cluster"}, optional
        Start from :func:`grid_system`, from :func:`cluster_system`, or
        ("auto") from the grid for at most four features where it has no
        more rules than there are rows (nor than ``max_rules``), from at
        most ``max_rules`` clusters (4 by default) otherwise.
    threads : int, optional
        As for :func:`tune`.
    verbose : bool, optional
        Show the training's progress bar.
    max_rules : int, optional
        The most rules: the clusters kept, or the most a grid may have
        (more is a ValueError).
    radius : float, optional
        The clusters' radius, as for :func:`cluster_system`.
    early_stopping : bool, optional
        Set ``validation_fraction`` of the rows aside (stratified, for the
        classifier) and keep the epoch of least error on them, stopping
        after ``n_iter_no_change`` epochs without improvement where it is
        given; ``fit(validation=)`` rows are used instead where given.
    validation_fraction : float, optional
        The part of the rows set aside, in (0, 1).
    n_iter_no_change : int, optional
        As for :func:`tune` (on the validation rows where there are any).
    tol : float, optional
        As for :func:`tune`.
    random_state : int, RandomState or None, optional
        The split of ``early_stopping``, and the swarm of ``method="pso"``.
"""


def _parameters_in(cls):
    """Puts the estimators' parameters where the docstring says
    {parameters} (nothing under python -OO)."""
    if cls.__doc__:
        cls.__doc__ = cls.__doc__.replace("    {parameters}\n", _ESTIMATOR_PARAMETERS.strip("\n") + "\n\n")
    return cls


@_parameters_in
@_docs.examples_from(_DATA)
class AnfisRegressor(_Anfis, _estimator_base("RegressorMixin")):  # type: ignore[misc]
    """A scikit-learn regressor that learns a Takagi-Sugeno System.

    It works in ``Pipeline``, ``GridSearchCV`` and ``cross_val_score``,
    and pickles.  Needs scikit-learn (``pip install ".[learn]"`` in a clone of
    the project).  A two-dimensional ``y`` gives one output per column,
    which share the premise (:func:`tune`).

    The System's names come from the data where it has them: a DataFrame's
    columns name its inputs, a Series' name its output, a DataFrame's
    columns of ``y`` its outputs (x1, x2, ... and y, or y1, y2, ...,
    otherwise).  A name that is not valid for a System and its files is
    made valid, with a UserWarning that says how: characters other than
    letters, digits and underscores become underscores, a name that starts
    otherwise gets a leading x (inputs) or y (outputs), a keyword of the
    rules a trailing underscore, and a name used twice a suffix _2, ...

    Parameters
    ----------
    {parameters}
    Attributes
    ----------
    system_ : System
        The learned System.
    history_ : dict
        The training's history, as :func:`tune` gives it.
    n_iter_ : int
        The epochs run.
    feature_names_in_ : numpy.ndarray
        The DataFrame's column names, where ``X`` was one.

    Examples
    --------
    >>> model = learn.AnfisRegressor(epochs=20).fit(X, y)
    >>> model.predict(X[:3]).shape
    (3,)
    """

    def fit(self, X, y, validation=None):
        """Learns a System from the data.

        Parameters
        ----------
        X : array_like, shape (N, features)
            The rows.
        y : array_like, shape (N,) or (N, outputs)
            The targets.
        validation : tuple of (X, y), optional
            Keep the epoch of least error on these rows.

        Returns
        -------
        AnfisRegressor
            The estimator itself.
        """
        validate_data = _sklearn().validate_data
        self._validate_params()
        columns = getattr(y, "columns", None)
        name = getattr(y, "name", None) if columns is None else None
        X, y = validate_data(self, X, y, dtype=np.float64, y_numeric=True, multi_output=True)
        names = self._inputs(X.shape[1])
        if y.ndim == 2:
            given = [f"y{j + 1}" for j in range(y.shape[1])] if columns is None else list(columns)
        else:
            given = ["y"] if name is None else [name]
        outputs, changed = _valid_names(given, "y", taken=names)
        _warn_renamed(changed, "output", 1)
        self._train(X, y, validation, names, outputs)
        self._columns = y.ndim == 2
        return self

    def predict(self, X):
        """The learned System's output for each row.

        Parameters
        ----------
        X : array_like, shape (N, features)
            The rows.

        Returns
        -------
        numpy.ndarray, shape (N,) or (N, outputs)
            As ``y`` was in fit().
        """
        values = self._outputs_of(X)
        return values if self._columns else values[:, 0]

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.target_tags.multi_output = True
        return tags


@_parameters_in
@_docs.examples_from(_DATA)
class AnfisClassifier(_Anfis, _estimator_base("ClassifierMixin")):  # type: ignore[misc]
    """A scikit-learn classifier that learns a Takagi-Sugeno System.

    One output for each class, trained towards 1 on the class's rows and
    0 on the others (one-vs-rest, with the premise shared), and one output
    for two classes, trained towards 1 on the second's rows; the class
    predicted is that of the highest score.  ``decision_function`` gives
    the scores (for two classes, twice the output less 1: positive for
    the second class), ``predict_proba`` the softmax of the scores times a
    factor fitted to the training rows' log-loss, whose rows add up to 1
    and rank the classes as the scores do.  It works in ``Pipeline`` and
    ``GridSearchCV``, and pickles.  Needs scikit-learn.

    The System's inputs are named as :class:`AnfisRegressor` names them,
    its outputs after the classes (made valid in the same way, with a
    leading ``y`` where a class's name does not start with a letter:
    ``y0``, ``y1``, ... for classes 0, 1, ...).

    Parameters
    ----------
    {parameters}
    Attributes
    ----------
    classes_ : numpy.ndarray
        The classes, in the order of the scores.
    system_ : System
        The learned System.
    history_ : dict
        The training's history, as :func:`tune` gives it (the error of
        the scores against the 0/1 targets).
    n_iter_ : int
        The epochs run.
    scale_ : float
        The factor of the scores in ``predict_proba``.

    Examples
    --------
    >>> labels = np.where(y > np.median(y), "high", "low")
    >>> model = learn.AnfisClassifier(epochs=5).fit(X, labels)
    >>> model.classes_.tolist(), model.predict_proba(X[:2]).sum(axis=1).round(6).tolist()
    (['high', 'low'], [1.0, 1.0])
    """

    def fit(self, X, y, validation=None):
        """Learns a System from the data.

        Parameters
        ----------
        X : array_like, shape (N, features)
            The rows.
        y : array_like, shape (N,)
            The classes, at least two.
        validation : tuple of (X, y), optional
            Keep the epoch of least error on these rows.

        Returns
        -------
        AnfisClassifier
            The estimator itself.
        """
        validate_data = _sklearn().validate_data
        from sklearn.utils.multiclass import check_classification_targets  # type: ignore[import-untyped]

        self._validate_params()
        X, y = validate_data(self, X, y, dtype=np.float64)
        check_classification_targets(y)
        self.classes_, codes = np.unique(y, return_inverse=True)
        if len(self.classes_) < 2:
            raise ValueError(f"AnfisClassifier needs the rows of at least two classes, not one class "
                             f"({self.classes_[0]!r})")
        names = self._inputs(X.shape[1])
        # Classes are often numbers, given a leading y as the docstring says.
        outputs, _ = _valid_names(self.classes_[1:] if len(self.classes_) == 2 else self.classes_, "y",
                                  taken=names)
        if validation is not None:
            Xv, yv = validation
            validation = (Xv, self._targets(np.searchsorted(self.classes_, self._known(yv))))
        self._train(X, self._targets(codes), validation, names, outputs)
        self.scale_ = _softmax_scale(self._scores(self._outputs_of(X)), codes)
        return self

    def _known(self, y):
        y = np.asarray(y)
        unknown = ~np.isin(y, self.classes_)
        if unknown.any():
            raise ValueError(f"validation classes not in the training rows: {np.unique(y[unknown]).tolist()!r}")
        return y

    def _targets(self, codes):
        """The 0/1 targets of the outputs: (N,) for two classes, (N,
        classes) otherwise."""
        if len(self.classes_) == 2:
            return codes.astype(np.float64)
        return (codes[:, None] == np.arange(len(self.classes_))[None, :]).astype(np.float64)

    def _stratify(self, Y):
        return Y if Y.ndim == 1 else Y.argmax(axis=1)

    def _scores(self, values):
        return 2.0 * values[:, 0] - 1.0 if len(self.classes_) == 2 else values

    def decision_function(self, X):
        """Each row's score for each class.

        Parameters
        ----------
        X : array_like, shape (N, features)

        Returns
        -------
        numpy.ndarray, shape (N,) for two classes, (N, classes) otherwise
        """
        return self._scores(self._outputs_of(X))

    def predict(self, X):
        """The class of the highest score of each row.

        Parameters
        ----------
        X : array_like, shape (N, features)

        Returns
        -------
        numpy.ndarray, shape (N,)
        """
        scores = self.decision_function(X)
        if scores.ndim == 1:
            return self.classes_[(scores > 0).astype(np.intp)]
        return self.classes_[np.argmax(scores, axis=1)]

    def predict_proba(self, X):
        """Each row's probabilities of the classes, adding up to 1.

        Parameters
        ----------
        X : array_like, shape (N, features)

        Returns
        -------
        numpy.ndarray, shape (N, classes)
        """
        return _softmax(_two_sided(self.decision_function(X)) * self.scale_)

    def predict_log_proba(self, X):
        """The logarithms of :meth:`predict_proba`."""
        return _log_softmax(_two_sided(self.decision_function(X)) * self.scale_)


def _two_sided(scores):
    """Scores of (N,) for two classes as (N, 2): -s/2 and s/2."""
    return np.column_stack([-0.5 * scores, 0.5 * scores]) if scores.ndim == 1 else scores


def _log_softmax(z):
    z = z - z.max(axis=1, keepdims=True)
    return z - np.log(np.exp(z).sum(axis=1, keepdims=True))


def _softmax(z):
    z = np.exp(z - z.max(axis=1, keepdims=True))
    return z / z.sum(axis=1, keepdims=True)


# The factor of predict_proba's scores is sought in this interval: scores
# near 0 and 1 need a factor of some units to give probabilities near 0 and
# 1, and a larger one would make all but the surest probabilities 0 or 1.
_SCALES = (0.01, 30.0)


def _softmax_scale(scores, codes):
    """The factor of the scores whose softmax has the least log-loss on
    these rows' classes (codes)."""
    from scipy.optimize import minimize_scalar  # type: ignore[import-untyped]

    z = _two_sided(scores)
    rows = np.arange(len(codes))

    def loss(scale):
        return -float(np.mean(_log_softmax(z * scale)[rows, codes]))
    found = minimize_scalar(loss, bounds=_SCALES, method="bounded")
    return float(found.x)
