"""quorinlogic: fuzzy systems as users write them, and many inputs at once
for cQuorinLogic controllers.

``System`` is a fuzzy system of named variables, text rules and the usual
shapes and operators (``triangle``, ``gaussian``, ...): Mamdani,
Takagi-Sugeno and Tsukamoto outputs, rule blocks and chained rules,
evaluated natively.  ``load`` and ``save`` read and write it as FIS, FLL
and FCL files; ``quorinlogic.learn`` fits Takagi-Sugeno systems to data.

``evaluate(controller, inputs)`` gives one result per row of ``inputs``, bit
for bit what ``controller`` gives for that row alone.  A controller of the
module's own sets and defuzzifiers is evaluated natively, without the
interpreter lock, on several threads; any other is called row by row.
``strengths`` gives the firing strength of every rule for every row, and
``surface`` the results over a grid of two inputs.  The native half lives
in cQuorinLogic's own library and shares its core: what counts as the
module's own objects and as genuine NumPy is decided there, at every call.

Importing quorinlogic makes cQuorinLogic's own Controllers, sets and
MembershipFunctions (of picklable functions) picklable, bit for bit.
"""

import math
import numbers

import numpy as np

from ._library import native as _native

from . import _pickling
from . import _docs
from ._threads import workers as _threads
from .formats import FormatError, FormatWarning, dumps, load, loads, save
from .blocks import Block
from .system import System
from ._export_c import export_c
from .explanation import Explanation
from . import terms as _terms
from .terms import *  # noqa: F403  (Term and one function a shape)

__all__ = [
    "evaluate", "strengths", "surface", "System", "Explanation", "Block", "export_c", "FormatError", "FormatWarning", "load", "loads", "save", "dumps",
    *_terms.__all__,
]

_pickling.register()

def _check_controller(function, controller):
    # The native type itself, not the name cQuorinLogic.Controller, which
    # users can rebind; and the object's real type, which __class__ cannot
    # disguise.
    if not issubclass(type(controller), _native.controller_type):
        raise TypeError(
            f"{function}() argument 'controller' must be a cQuorinLogic.Controller, not {type(controller).__name__}"
        )


def _rows(function, controller, inputs):
    """The inputs as a new 2-D float64 array that only this call holds (one
    column in the bare form), and whether the rows are bare values."""
    try:
        owned = _native.owned_rows(inputs)
    except (TypeError, ValueError) as error:
        raise type(error)(f"{function}() argument 'inputs' cannot be read as float64 numbers: {error}") from error
    form, width = _native.rule_form(controller)
    if form == "tuple" and owned.ndim != 2:
        raise ValueError(
            f"{function}() argument 'inputs' must have shape (N, k) for a controller of tuple-form rules, "
            f"not {owned.shape}"
        )
    if form == "bare" and owned.ndim != 1:
        raise ValueError(
            f"{function}() argument 'inputs' must have shape (N,) for a controller of bare-form rules, "
            f"not {owned.shape}"
        )
    if owned.ndim not in (1, 2):
        raise ValueError(f"{function}() argument 'inputs' must have one or two dimensions, not {owned.ndim}")
    if form == "tuple" and width >= 0 and owned.shape[1] != width:
        raise ValueError(
            f"{function}() argument 'inputs' must have {width} column{'' if width == 1 else 's'} for this "
            f"controller, one per antecedent of its longest rule, not {owned.shape[1]}"
        )
    bare = owned.ndim == 1
    return (owned.reshape(-1, 1) if bare else owned), bare


def _policy(function, when_no_rule_fires):
    if when_no_rule_fires is None or when_no_rule_fires in ("nan", "raise"):
        return when_no_rule_fires
    if isinstance(when_no_rule_fires, numbers.Real) and not isinstance(when_no_rule_fires, bool):
        return float(when_no_rule_fires)
    raise ValueError(
        f"{function}() argument 'when_no_rule_fires' must be None, 'nan', 'raise' or a float, "
        f"not {when_no_rule_fires!r}"
    )


def _nan_policy(function, when_input_is_nan):
    if when_input_is_nan is None or (isinstance(when_input_is_nan, str) and when_input_is_nan in ("nan", "raise")):
        return when_input_is_nan
    raise ValueError(
        f"{function}() argument 'when_input_is_nan' must be None, 'nan' or 'raise', not {when_input_is_nan!r}"
    )


def _note(error, row):
    note = f"while evaluating row {row} of the inputs"
    if hasattr(error, "add_note"):
        error.add_note(note)
    else:  # Python 3.10: kept where 3.11 keeps it, though not printed
        error.__notes__ = [*getattr(error, "__notes__", []), note]


def _nan_rows(function, rows, policy):
    """The rows holding a NaN input, or None when the policy keeps them."""
    if policy is None:
        return None
    nan_rows = np.isnan(rows).any(axis=1)
    if policy == "raise" and nan_rows.any():
        row = int(np.argmax(nan_rows))
        error = ValueError(f"{function}(): input row {row} holds NaN")
        _note(error, row)
        raise error
    return nan_rows


def _row_by_row(controller, rows, bare):
    results = np.empty(len(rows))
    for i, row in enumerate(rows):
        try:
            results[i] = controller(float(row[0]) if bare else tuple(row.tolist()))
        except Exception as error:
            _note(error, i)
            raise
    return results


# The controller that the examples of the batch functions start from.
_CONTROLLER = """
>>> import numpy as np
>>> import cQuorinLogic as q
>>> import quorinlogic
>>> poor, average = q.DecreasingRamp(0, 5), q.Triangle(0, 5, 10)
>>> c = q.Controller(np.linspace(0.0, 25.0, 101), q.Centroid)
>>> c.AddRule(((poor, poor), q.DecreasingRamp(0, 13)))
>>> c.AddRule(((average, average), q.Triangle(0, 13, 25)))
"""


@_docs.examples_from(_CONTROLLER)
def evaluate(controller, inputs, *, threads=None, when_no_rule_fires=None, when_input_is_nan=None):
    """One result per row of ``inputs``, bit for bit what the controller
    gives for that row alone.

    A controller of the module's own sets and defuzzifiers is evaluated
    natively, without the interpreter lock, on worker threads; any other
    is called row by row.  The inputs are copied first, so the batch never
    reads memory that other code can change.

    Parameters
    ----------
    controller : cQuorinLogic.Controller
        The controller to evaluate.
    inputs : array_like
        Anything ``np.asarray(inputs, dtype=np.float64)`` accepts: (N, k)
        for a controller of tuple-form rules, k being the length of its
        longest rule's antecedents (row i is evaluated as
        ``controller(tuple(inputs[i]))``), or (N,) for bare-form rules
        (``controller(float(inputs[i]))``).
    threads : int, optional
        The most worker threads; by default the usable cores, fewer for
        small batches.  The results do not depend on it.  The helper
        threads are kept in a pool between calls, so small batches in a
        loop pay no thread start-up.
    when_no_rule_fires : None, "nan", "raise" or float, optional
        For rows where every firing strength is zero: None keeps the
        defuzzifier's own result (NaN for Centroid, the first sample for
        the others); "nan", "raise" or a number replace it.  Needs a
        natively evaluated controller.
    when_input_is_nan : None, "nan" or "raise", optional
        For rows holding a NaN input: None keeps the controller's result,
        "nan" makes it NaN, "raise" raises.

    Returns
    -------
    numpy.ndarray
        One float64 result per row.

    Raises
    ------
    TypeError
        If ``controller`` is not a Controller, the inputs are not numbers,
        or ``when_no_rule_fires`` is given for a controller that is not
        evaluated natively.
    ValueError
        If the inputs have the wrong shape, or a policy of "raise" meets
        its row; the error's note names the row.  An error of the
        controller's own in row i carries the same note.

    Examples
    --------
    >>> quorinlogic.evaluate(c, [[5.0, 5.0], [6.5, 4.0]]).round(3)
    array([12.667, 12.644])
    >>> quorinlogic.evaluate(c, [[10.0, 10.0]], when_no_rule_fires=0.0)
    array([0.])
    """
    _check_controller("evaluate", controller)
    rows, bare = _rows("evaluate", controller, inputs)
    workers = _threads("evaluate", threads, len(rows))
    policy = _policy("evaluate", when_no_rule_fires)
    nan_rows = _nan_rows("evaluate", rows, _nan_policy("evaluate", when_input_is_nan))
    native = _native.evaluate_rows(controller, rows, bare, workers, False, policy is not None)
    if isinstance(native, str):
        if policy is not None:
            raise TypeError(
                f"evaluate() cannot apply when_no_rule_fires={when_no_rule_fires!r} to this controller: {native}"
            )
        results = _row_by_row(controller, rows, bare)
    else:
        results, _, fired, first_unfired = native
        if policy is not None and first_unfired >= 0:
            if policy == "raise":
                error = ValueError("no rule fires for this input")
                _note(error, first_unfired)
                raise error
            results[~fired] = math.nan if policy == "nan" else policy
    if nan_rows is not None:
        results[nan_rows] = math.nan
    return results


@_docs.examples_from(_CONTROLLER)
def strengths(controller, inputs, *, when_input_is_nan=None):
    """The firing strength of every rule for every row.

    Parameters
    ----------
    controller : cQuorinLogic.Controller
        A controller evaluated natively: a Python antecedent's degrees
        come only from calling it.
    inputs : array_like
        As for :func:`evaluate`.
    when_input_is_nan : None, "nan" or "raise", optional
        As for :func:`evaluate`, applied to every strength of the row.

    Returns
    -------
    numpy.ndarray
        An (N, rules) float64 array: 0.0 where a rule does not fire, NaN
        where the degrees make NaN.

    Raises
    ------
    TypeError
        If the controller is not evaluated natively (the message says
        why), or is not a Controller.
    ValueError
        As for :func:`evaluate`.

    Examples
    --------
    >>> quorinlogic.strengths(c, [[5.0, 5.0], [2.0, 4.0]])
    array([[0. , 1. ],
           [0.2, 0.4]])
    """
    _check_controller("strengths", controller)
    rows, bare = _rows("strengths", controller, inputs)
    nan_rows = _nan_rows("strengths", rows, _nan_policy("strengths", when_input_is_nan))
    native = _native.evaluate_rows(controller, rows, bare, _threads("strengths", None, len(rows)), True, False)
    if isinstance(native, str):
        raise TypeError(f"strengths() cannot compute the firing strengths of this controller: {native}")
    result = native[1]
    if nan_rows is not None:
        result[nan_rows] = math.nan
    return result


@_docs.examples_from(_CONTROLLER)
def surface(controller, x, y, **options):
    """The results of a two-input controller over a grid, for plots.

    Parameters
    ----------
    controller : cQuorinLogic.Controller
        A controller of two inputs.
    x, y : array_like
        The values of the first and of the second input.
    **options
        Passed to :func:`evaluate`.

    Returns
    -------
    numpy.ndarray
        Shape ``(len(y), len(x))``: element ``[j, i]`` is the result for
        ``(x[i], y[j])``, the layout of ``np.meshgrid(x, y)``.

    Examples
    --------
    >>> quorinlogic.surface(c, [2.0, 5.0, 8.0], [5.0, 6.0]).shape
    (2, 3)
    """
    _check_controller("surface", controller)
    grid_x, grid_y = np.meshgrid(np.asarray(x, dtype=np.float64), np.asarray(y, dtype=np.float64))
    inputs = np.column_stack([grid_x.ravel(), grid_y.ravel()])
    return evaluate(controller, inputs, **options).reshape(grid_x.shape)
