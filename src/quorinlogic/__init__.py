"""quorinlogic: many inputs at once for cQuorinLogic controllers.

``evaluate(controller, inputs)`` gives one result per row of ``inputs``, bit
for bit what ``controller`` gives for that row alone.  A controller of the
module's own sets and defuzzifiers is evaluated natively, without the
interpreter lock, on several threads; any other is called row by row.
``strengths`` gives the firing strength of every rule for every row, and
``surface`` the results over a grid of two inputs.

Controllers cannot be pickled; to evaluate in other processes (Dask, for
instance), build the controller there from a small factory function
(``examples/dask_batch.py``).
"""

import math
import numbers
import os

import numpy as np

import cQuorinLogic

from . import _batch

__all__ = ["evaluate", "strengths", "surface"]

# Rows per thread below which another thread costs more than it saves.
_ROWS_PER_THREAD = 2048


def _usable_cores():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _check_controller(function, controller):
    if not isinstance(controller, cQuorinLogic.Controller):
        raise TypeError(
            f"{function}() argument 'controller' must be a cQuorinLogic.Controller, not {type(controller).__name__}"
        )


def _rows(function, controller, inputs):
    """The inputs as a 2-D float64 array (one column in the bare form), and
    whether the rows are bare values."""
    if not isinstance(inputs, np.ndarray):
        raise TypeError(f"{function}() argument 'inputs' must be a numpy.ndarray, not {type(inputs).__name__}")
    if inputs.dtype != np.float64:
        raise TypeError(f"{function}() argument 'inputs' must have dtype float64, not {inputs.dtype}")
    form = _batch.rule_form(controller)
    if form == "tuple" and inputs.ndim != 2:
        raise ValueError(
            f"{function}() argument 'inputs' must have shape (N, k) for a controller of tuple-form rules, "
            f"not {inputs.shape}"
        )
    if form == "bare" and inputs.ndim != 1:
        raise ValueError(
            f"{function}() argument 'inputs' must have shape (N,) for a controller of bare-form rules, "
            f"not {inputs.shape}"
        )
    if inputs.ndim not in (1, 2):
        raise ValueError(f"{function}() argument 'inputs' must have one or two dimensions, not {inputs.ndim}")
    bare = inputs.ndim == 1
    return (inputs.reshape(-1, 1) if bare else inputs), bare


def _threads(threads, rows):
    if threads is None:
        return max(1, min(_usable_cores(), rows // _ROWS_PER_THREAD))
    if not isinstance(threads, numbers.Integral) or isinstance(threads, bool):
        raise TypeError(f"evaluate() argument 'threads' must be an int or None, not {type(threads).__name__}")
    if threads < 1:
        raise ValueError(f"evaluate() argument 'threads' must be at least 1, not {threads}")
    return int(threads)


def _policy(when_no_rule_fires):
    if when_no_rule_fires is None or when_no_rule_fires in ("nan", "raise"):
        return when_no_rule_fires
    if isinstance(when_no_rule_fires, numbers.Real) and not isinstance(when_no_rule_fires, bool):
        return float(when_no_rule_fires)
    raise ValueError(
        "evaluate() argument 'when_no_rule_fires' must be None, 'nan', 'raise' or a float, "
        f"not {when_no_rule_fires!r}"
    )


def _note(error, row):
    note = f"while evaluating row {row} of the inputs"
    if hasattr(error, "add_note"):
        error.add_note(note)
    else:  # Python 3.10: kept where 3.11 keeps it, though not printed
        error.__notes__ = [*getattr(error, "__notes__", []), note]


def _row_by_row(controller, rows, bare):
    results = np.empty(len(rows))
    for i, row in enumerate(rows):
        try:
            results[i] = controller(float(row[0]) if bare else tuple(row))
        except Exception as error:
            _note(error, i)
            raise
    return results


def evaluate(controller, inputs, *, threads=None, when_no_rule_fires=None):
    """One result per row of ``inputs``: a float64 array.

    ``inputs`` is an (N, k) float64 array for a controller of tuple-form
    rules (row i is evaluated as ``controller(tuple(inputs[i]))``) or an (N,)
    array for bare-form rules (``controller(float(inputs[i]))``); the
    results are those, bit for bit.  ``threads``: the most worker threads
    (default: the usable cores, fewer for small batches); the results do not
    depend on it.  ``when_no_rule_fires``: None keeps the defuzzifier's own
    result for rows where every firing strength is zero (NaN for Centroid,
    the first sample for the others); ``"nan"``, ``"raise"`` or a float
    replace it.  The policy needs a natively evaluated controller.
    """
    _check_controller("evaluate", controller)
    rows, bare = _rows("evaluate", controller, inputs)
    workers = _threads(threads, len(rows))
    policy = _policy(when_no_rule_fires)
    native = _batch.evaluate_rows(controller, rows, bare, workers, policy is not None)
    if isinstance(native, str):
        if policy is not None:
            raise TypeError(
                f"evaluate() cannot apply when_no_rule_fires={when_no_rule_fires!r} to this controller: {native}"
            )
        return _row_by_row(controller, rows, bare)
    results, rule_strengths, first_unfired = native
    if policy is None or first_unfired < 0:
        return results
    if policy == "raise":
        error = ValueError("no rule fires for this input")
        _note(error, first_unfired)
        raise error
    # NaN strengths count as firing; both zeros do not.
    results[~rule_strengths.any(axis=1)] = math.nan if policy == "nan" else policy
    return results


def strengths(controller, inputs):
    """The firing strength of every rule for every row: an (N, rules) float64
    array (0.0 where a rule does not fire, NaN where the degrees make NaN).

    Only for a controller evaluated natively: a Python antecedent's degrees
    come only from calling it.
    """
    _check_controller("strengths", controller)
    rows, bare = _rows("strengths", controller, inputs)
    native = _batch.evaluate_rows(controller, rows, bare, _threads(None, len(rows)), True)
    if isinstance(native, str):
        raise TypeError(f"strengths() cannot compute the firing strengths of this controller: {native}")
    return native[1]


def surface(controller, x, y, **options):
    """The results of a two-input controller over the grid of ``x`` by ``y``:
    an array of shape ``(len(y), len(x))``, element ``[j, i]`` for the inputs
    ``(x[i], y[j])`` (the layout of ``np.meshgrid(x, y)``, for plots).
    ``options`` go to ``evaluate``.
    """
    _check_controller("surface", controller)
    grid_x, grid_y = np.meshgrid(np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64))
    inputs = np.column_stack([grid_x.ravel(), grid_y.ravel()])
    return evaluate(controller, inputs, **options).reshape(grid_x.shape)
