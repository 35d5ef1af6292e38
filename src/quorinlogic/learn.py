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
import sys

import numpy as np

from . import _docs
from . import terms as _terms
from ._checks import is_real
from ._library import native
from .system import System

__all__ = ["AnfisRegressor", "cluster_system", "grid_system", "mackey_glass", "tune"]

# The shapes that grid_system lays out (_partition); tune() learns every
# kind whose row is learnable.
SHAPES = ("bell", "gaussian", "triangle", "trapezoid")
LEARNABLE = tuple(kind.name for kind in _terms.KIND.values() if kind.learnable)
METHODS = ("hybrid", "gradient")
# The smallest width a bell or gaussian keeps, relative to its input's range.
_NARROWEST = 1e-6


# The data that the examples of this module's docstrings start from.
_DATA = """
>>> import numpy as np
>>> from quorinlogic import learn
>>> X = np.column_stack([np.linspace(0, 1, 30), np.linspace(1, 0, 30) ** 2])
>>> y = np.sin(3 * X[:, 0]) + X[:, 1]
"""


def _data(X, y, function):
    X = np.asarray(X, dtype=np.float64)
    y = np.asarray(y, dtype=np.float64)
    if X.ndim != 2 or X.shape[1] < 1:
        raise ValueError(f"{function}() needs X of shape (rows, inputs), not {X.shape}")
    if y.shape != (X.shape[0],):
        raise ValueError(f"{function}() needs y of shape ({X.shape[0]},), one target per row of X, not {y.shape}")
    if len(y) < 1:
        raise ValueError(f"{function}() needs at least one row")
    if not (np.isfinite(X).all() and np.isfinite(y).all()):
        raise ValueError(f"{function}() needs finite numbers in X and y")
    return X, y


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
def grid_system(X, y, terms=2, shape="bell", order=1, names=None):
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
    y : array_like, shape (N,)
        The targets.
    terms : int, optional
        Terms per input, at least 2.
    shape : {"bell", "gaussian", "triangle", "trapezoid"}, optional
        Their shape.
    order : {0, 1}, optional
        Constant (0) or linear (1) consequents.
    names : sequence of str, optional
        The inputs' names (default x1, x2, ...); the output is ``y``.

    Returns
    -------
    System

    Raises
    ------
    ValueError
        For data of the wrong shape, NaN or infinite values, a setting out
        of range, or more than 65,536 rules.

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
    names = [f"x{i + 1}" for i in range(k)] if names is None else list(names)
    if len(names) != k or len(set(names)) != k or "y" in names:
        raise ValueError(f"names must be {k} distinct input names other than 'y', not {names!r}")
    s = System("anfis", conjunction="product")
    for i, name in enumerate(names):
        low, high = float(X[:, i].min()), float(X[:, i].max())
        if not low < high:
            # One value only: terms over the value and 1/2 on each side.
            low, high = low - 0.5, high + 0.5
        s.input(name, low, high, terms={f"mf{j + 1}": t for j, t in enumerate(_partition(shape, low, high, count))})
    low, high = float(y.min()), float(y.max())
    if not low < high:
        low, high = low - 1.0, high + 1.0
    rules = list(itertools.product(range(count), repeat=k))
    zero = _terms.linear(*([0.0] * (k + 1))) if order == 1 else _terms.constant(0.0)
    s.output("y", low, high, terms={f"r{n + 1}": zero for n in range(len(rules))}, defuzzifier="weighted_average",
             when_no_rule_fires=0.5 * (low + high))
    for n, combination in enumerate(rules):
        antecedent = " and ".join(f"{name} is mf{j + 1}" for name, j in zip(names, combination))
        s.rule(f"if {antecedent} then y is r{n + 1}")
    return s


def _centres(points, radius, squash=1.25, accept=0.5, reject=0.15):
    """Chiu's subtractive clustering of points in the unit cube: the
    centres, in the order found."""
    alpha, beta = 4.0 / radius ** 2, 4.0 / (squash * radius) ** 2

    def distances(c):
        return np.sum((points - c) ** 2, axis=1)
    potential = np.array([np.sum(np.exp(-alpha * distances(p))) for p in points])
    first = float(potential.max())
    centres = []
    while True:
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
def cluster_system(X, y, radius=0.5, order=1):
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
    y : array_like, shape (N,)
        The targets.
    radius : float, optional
        The clusters' range of influence in the unit cube, in (0, 1].
    order : {0, 1}, optional
        Constant (0) or linear (1) consequents.

    Returns
    -------
    System

    Raises
    ------
    ValueError
        For data of the wrong shape, NaN or infinite values, or a radius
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
    data = np.column_stack([X, y])
    low, high = data.min(axis=0), data.max(axis=0)
    span = np.where(high > low, high - low, 1.0)
    centres = _centres((data - low) / span, float(radius))
    k = X.shape[1]
    names = [f"x{i + 1}" for i in range(k)]
    s = System("anfis", conjunction="product")
    for i, name in enumerate(names):
        lo, hi = float(low[i]), float(high[i])
        if not lo < hi:
            lo, hi = lo - 0.5, hi + 0.5
        sigma = float(radius) * (hi - lo) / math.sqrt(8.0)
        s.input(name, lo, hi, terms={f"c{n + 1}": _terms.gaussian(float(low[i] + c[i] * span[i]), sigma)
                                     for n, c in enumerate(centres)})
    ylo, yhi = float(low[k]), float(high[k])
    if not ylo < yhi:
        ylo, yhi = ylo - 1.0, yhi + 1.0
    zero = _terms.linear(*([0.0] * (k + 1))) if order == 1 else _terms.constant(0.0)
    s.output("y", ylo, yhi, terms={f"r{n + 1}": zero for n in range(len(centres))}, defuzzifier="weighted_average",
             when_no_rule_fires=0.5 * (ylo + yhi))
    for n in range(len(centres)):
        antecedent = " and ".join(f"{name} is c{n + 1}" for name in names)
        s.rule(f"if {antecedent} then y is r{n + 1}")
    return s


class _Layout:
    """What tune() trains, read from a System: its input terms as flat
    parameter arrays, each rule's term of each input, its consequents."""

    def __init__(self, s):
        if len(s.outputs) != 1:
            raise ValueError(f"tune() trains a system of one output, not {len(s.outputs)}")
        output = s.variable(s.outputs[0])
        if output.defuzzifier != "weighted_average" or not output.terms or any(
                t.kind not in ("constant", "linear") for t in output.terms.values()):
            raise ValueError("tune() trains a Takagi-Sugeno output with constant or linear terms and the "
                             "\"weighted_average\" defuzzifier")
        if len(s.blocks) > 1 or any(b.activation != "general" for b in s.blocks):
            raise ValueError("tune() trains one block of rules that fires every rule (activation \"general\")")
        block = s.blocks[0] if s.blocks else None
        conjunction = (block.conjunction if block and block.conjunction else None) or s.conjunction
        if conjunction != "product":
            raise ValueError(f"tune() trains rules joined by the product, as ANFIS does, not by {conjunction!r}")
        self.inputs = list(s.inputs)
        self.output = output
        self.system = s
        self.order = 1 if any(t.kind == "linear" for t in output.terms.values()) else 0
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
            if rule.weight != 1.0 or len(rule.consequents) != 1 or any(rule.consequent_hedges):
                raise ValueError(f"tune() trains rules of weight 1 with one consequent and no hedges: {rule.text!r}")
            rule_terms.append([term_index[(name, chosen[name])] for name in self.inputs])
            term = output.terms[rule.consequents[0][1]]
            c = list(term.params)
            if self.order == 1 and term.kind == "constant":
                c = [0.0] * k + c
            consequents.append(c)
        if not rule_terms:
            raise ValueError("tune() needs a system with rules")
        self.kinds = np.array(kinds, dtype=np.int64)
        self.params = np.array(params, dtype=np.float64)
        self.offsets = np.array(offsets, dtype=np.int64)
        self.input_of = input_of
        self.term_names = names
        self.rule_terms = np.array(rule_terms, dtype=np.int64)
        self.consequents = np.array(consequents, dtype=np.float64)
        self.spans = [s.variable(n).high - s.variable(n).low for n in self.inputs]
        # What the System's evaluation does that the passes must see too:
        # the inputs it clamps, and its output where no rule fires (NaN
        # for "raise", which gives no number either).
        self.clamped = np.array([i for i, n in enumerate(self.inputs) if s.variable(n).clamp], dtype=np.intp)
        self._lows = np.array([s.variable(self.inputs[i]).low for i in self.clamped], dtype=np.float64)
        self._highs = np.array([s.variable(self.inputs[i]).high for i in self.clamped], dtype=np.float64)
        self.when_no_rule_fires = output.when_no_rule_fires
        self.no_fire = math.nan if self.when_no_rule_fires == "raise" else float(self.when_no_rule_fires)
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

    def plan(self, X, y, threads):
        """The native plan of every pass over the rows X (as seen()) and
        targets y."""
        return native.LearningPlan(kinds=self.kinds, offsets=self.offsets, rule_terms=self.rule_terms, rows=X,
                                   targets=y, order=self.order, threads=threads, no_fire=self.no_fire)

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
        o = self.output
        outputs = {}
        for r, c in enumerate(consequents):
            outputs[f"r{r + 1}"] = _terms.linear(*c.tolist()) if self.order == 1 else _terms.constant(float(c[0]))
        new.output(o.name, o.low, o.high, terms=outputs, defuzzifier="weighted_average",
                   when_no_rule_fires=o.when_no_rule_fires)
        for r, terms_of in enumerate(self.rule_terms):
            antecedent = " and ".join(f"{self.term_names[t][0]} is {self.term_names[t][1]}" for t in terms_of)
            new.rule(f"if {antecedent} then {o.name} is r{r + 1}")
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
         callback=None):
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
        A single-output Takagi-Sugeno System of product rules with the
        weighted average, built by hand, read from a file, or made by
        :func:`grid_system` or :func:`cluster_system`.  It is left as it
        was.
    X : array_like, shape (N, k)
        The rows, one column per input in the System's order.
    y : array_like, shape (N,)
        The targets.
    epochs : int, optional
        The number of epochs.
    validation : tuple of (X, y), optional
        Data to choose the epoch by: the System returned is the one of
        least error on it, as MATLAB's ``anfis`` returns it; without it,
        the one of least training error.
    step_size : float, optional
        The first step of the gradient, normalised by its length.
    method : {"hybrid", "gradient"}, optional
        Solve the consequents by least squares, or move them by the
        gradient too.
    threads : int, optional
        As for :meth:`System.evaluate`.
    verbose : bool, optional
        Show a progress bar of the epochs and errors on stderr.
    callback : callable, optional
        Called after each epoch as ``callback(system, history)``: that
        epoch's System, and the history so far, whose last entries are
        its errors.

    Returns
    -------
    system : System
        The trained System.
    history : dict
        ``train_rmse``, ``validation_rmse`` (None without validation data)
        and ``step_size``, one entry per epoch.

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

    layout = _Layout(s)
    X, y = _data(X, y, "tune")
    if X.shape[1] != len(layout.inputs):
        raise ValueError(f"tune() needs one column of X per input of the system ({len(layout.inputs)}), "
                         f"not {X.shape[1]}")
    epochs = _positive_int(epochs, "epochs", 1)
    if method not in METHODS:
        raise ValueError(f"method must be one of {', '.join(METHODS)}, not {method!r}")
    step_size = _number(step_size, "step_size", positive=True)
    if callback is not None and not callable(callback):
        raise TypeError(f"callback must be callable, not {type(callback).__name__}")
    if validation is not None:
        try:
            Xv, yv = validation
        except (TypeError, ValueError):
            raise ValueError("validation must be a pair (X, y)") from None
        Xv, yv = _data(Xv, yv, "tune")
        if Xv.shape[1] != X.shape[1]:
            raise ValueError(f"validation X needs the {X.shape[1]} columns of X, not {Xv.shape[1]}")
        Xv = layout.seen(Xv)
    X = layout.seen(X)
    n = workers("tune", threads, len(X))
    params, consequents = layout.params.copy(), layout.consequents.copy()
    hybrid = method == "hybrid"
    history = {"train_rmse": [], "validation_rmse": [] if validation is not None else None, "step_size": []}
    size, best, best_error = step_size, None, math.inf
    steps = _StepSize(size)

    def guarded(pass_, *args):
        try:
            return pass_(*args)
        except MemoryError as e:
            detail = str(e) or "out of memory"
            raise MemoryError(f"tune(): {detail}; give fewer terms, or use cluster_system()") from None

    # The rows, targets and model go to the native side once; each epoch's
    # passes take the parameters and the consequents.
    plan = guarded(layout.plan, X, y, n)
    checking = guarded(layout.plan, Xv, yv, n) if validation is not None else None
    try:
        for _ in range(epochs):
            if hybrid:
                consequents, sse, g_params, _, unfired = guarded(plan.hybrid, params)
            else:
                sse, g_params, g_consequents, unfired = guarded(plan.gradient, params, consequents)
            error = math.sqrt(sse / len(y))
            judged = error
            unfired = [(unfired, len(y), "training")]
            if checking is not None:
                vsse, v_unfired = guarded(checking.error, params, consequents)
                judged = math.sqrt(vsse / len(yv))
                unfired.append((v_unfired, len(yv), "validation"))
            if not history["train_rmse"] and not math.isfinite(layout.no_fire):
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
            gradient = g_params if hybrid else np.concatenate([g_params, g_consequents.ravel()])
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


def _refuse_unfired(layout, unfired):
    """At the start, where the System's output is not a number: a
    ValueError for the rows where no rule fires, given as (count, rows,
    name) of each set of rows."""
    where = [f"{count:,} of the {rows:,} {name} rows" for count, rows, name in unfired if count]
    if where:
        raise ValueError(f"tune(): no rule fires on {' and '.join(where)}, where the System's output is "
                         f"when_no_rule_fires={layout.when_no_rule_fires!r}, so their error is not a number; "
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


def _estimator_base():
    try:
        from sklearn.base import BaseEstimator, RegressorMixin  # type: ignore[import-untyped]
    except ImportError:  # without scikit-learn the estimator still works on its own
        return object
    return type("_Base", (RegressorMixin, BaseEstimator), {})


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
        raise ImportError('AnfisRegressor needs scikit-learn: pip install ".[learn]" in a clone of the project, '
                          'or pip install scikit-learn') from None
    return validation


@_docs.examples_from(_DATA)
class AnfisRegressor(_estimator_base()):  # type: ignore[misc]
    """A scikit-learn regressor that learns a Takagi-Sugeno System.

    It works in ``Pipeline``, ``GridSearchCV`` and ``cross_val_score``,
    and pickles.  Needs scikit-learn (``pip install ".[learn]"`` in a clone of
    the project).

    Parameters
    ----------
    terms : int, optional
        Terms per feature, for ``init="grid"``.
    shape : {"bell", "gaussian", "triangle", "trapezoid"}, optional
        Their shape.
    order : {0, 1}, optional
        Constant or linear consequents.
    epochs : int, optional
        Epochs of :func:`tune`.
    step_size : float, optional
        As for :func:`tune`.
    method : {"hybrid", "gradient"}, optional
        As for :func:`tune`.
    init : {"grid", "cluster"}, optional
        Start from :func:`grid_system` or from :func:`cluster_system`
        (radius 0.5).
    threads : int, optional
        As for :func:`tune`.
    verbose : bool, optional
        Show the training's progress bar.

    Attributes
    ----------
    system_ : System
        The learned System.
    history_ : dict
        The training's history, as :func:`tune` gives it.

    Examples
    --------
    >>> model = learn.AnfisRegressor(epochs=20).fit(X, y)
    >>> model.predict(X[:3]).shape
    (3,)
    """

    # `validation` is the training's own, not data for metadata routing.
    __metadata_request__fit = {"validation": _unused()}

    def __init__(self, terms=2, shape="bell", order=1, epochs=100, step_size=0.01, method="hybrid", init="grid",
                 threads=None, verbose=False):
        self.terms = terms
        self.shape = shape
        self.order = order
        self.epochs = epochs
        self.step_size = step_size
        self.method = method
        self.init = init
        self.threads = threads
        self.verbose = verbose

    def fit(self, X, y, validation=None):
        """Learns a System from the data.

        Parameters
        ----------
        X : array_like, shape (N, features)
            The rows.
        y : array_like, shape (N,)
            The targets.
        validation : tuple of (X, y), optional
            Keep the epoch of least error on these rows.

        Returns
        -------
        AnfisRegressor
            The estimator itself.
        """
        validate_data = _sklearn().validate_data

        X, y = validate_data(self, X, y, dtype=np.float64, y_numeric=True)
        if self.init == "grid":
            s = grid_system(X, y, terms=self.terms, shape=self.shape, order=self.order)
        elif self.init == "cluster":
            s = cluster_system(X, y, order=self.order)
        else:
            raise ValueError(f"init must be 'grid' or 'cluster', not {self.init!r}")
        self.system_, self.history_ = tune(s, X, y, epochs=self.epochs, validation=validation,
                                           step_size=self.step_size, method=self.method, threads=self.threads,
                                           verbose=self.verbose)
        return self

    def predict(self, X):
        """The learned System's output for each row.

        Parameters
        ----------
        X : array_like, shape (N, features)
            The rows.

        Returns
        -------
        numpy.ndarray, shape (N,)
        """
        columns = self._columns(X)  # checks that it is fitted first
        return self.system_.evaluate(columns, threads=self.threads)[self.system_.outputs[0]]

    def explain(self, X):
        """What each rule of the learned System contributed to the
        prediction of each of the rows ``X`` (array_like, shape (N,
        features)): System.explain of them, a quorinlogic.Explanation of
        arrays of shape (N,) whose ``values`` are the predictions."""
        columns = self._columns(X)
        return self.system_.explain(**columns)

    def _columns(self, X):
        validation = _sklearn()
        validation.check_is_fitted(self, "system_")
        X = validation.validate_data(self, X, dtype=np.float64, reset=False)
        return {name: X[:, i] for i, name in enumerate(self.system_.inputs)}
