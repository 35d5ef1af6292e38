"""Type stubs of quorinlogic: many inputs at once for cQuorinLogic controllers, and
System, its named-variable systems (typed in their own modules)."""

import os
from pathlib import Path
from typing import Literal

import numpy as np
import numpy.typing as npt

import cQuorinLogic

from .formats import FormatError as FormatError
from .formats import FormatWarning as FormatWarning
from .formats import dumps as dumps
from .formats import load as load
from .formats import loads as loads
from .formats import save as save
from .blocks import Block as Block
from .system import System as System
from .explanation import Explanation as Explanation
from .terms import (
    Term as Term,
    bell as bell,
    binary as binary,
    concave as concave,
    constant as constant,
    cosine as cosine,
    dsigmoid as dsigmoid,
    function as function,
    gaussian as gaussian,
    gaussian2 as gaussian2,
    linear as linear,
    pi_shape as pi_shape,
    piecewise as piecewise,
    psigmoid as psigmoid,
    ramp as ramp,
    rectangle as rectangle,
    s_shape as s_shape,
    sigmoid as sigmoid,
    spike as spike,
    trapezoid as trapezoid,
    triangle as triangle,
    z_shape as z_shape,
)

__all__ = [
    "evaluate", "strengths", "surface", "System", "Explanation", "Block", "export_c", "FormatError", "FormatWarning", "load", "loads", "save", "dumps", "Term", "bell", "binary", "concave", "constant", "cosine", "dsigmoid", "function",
    "gaussian", "gaussian2", "linear", "pi_shape", "piecewise", "psigmoid", "ramp", "rectangle", "s_shape", "sigmoid",
    "spike", "trapezoid", "triangle", "z_shape",
]

def export_c(
    system: System,
    directory: str | os.PathLike[str],
    prefix: str | None = None,
    numeric: Literal["double", "float", "q16.16"] = "double",
) -> tuple[Path, Path]:
    """Writes ``system`` as dependency-free C99, ``<prefix>.h`` and
    ``<prefix>.c``, whose ``<prefix>_evaluate`` gives the bits of
    ``System.evaluate`` (in double)."""

def evaluate(
    controller: cQuorinLogic.Controller,
    inputs: npt.ArrayLike,
    *,
    threads: int | None = None,
    when_no_rule_fires: Literal["nan", "raise"] | float | None = None,
    when_input_is_nan: Literal["nan", "raise"] | None = None,
) -> npt.NDArray[np.float64]:
    """One result per row of ``inputs`` ((N, k) for tuple-form rules, (N,) for
    the bare form), bit for bit what the controller gives for that row; native
    and multi-threaded for the module's own sets and defuzzifiers.
    ``when_no_rule_fires``: None keeps the defuzzifier's result; "nan",
    "raise" or a float replace it where every strength is zero.
    ``when_input_is_nan``: None keeps the result of rows holding NaN; "nan"
    makes it NaN; "raise" names the first such row."""

def strengths(
    controller: cQuorinLogic.Controller,
    inputs: npt.ArrayLike,
    *,
    when_input_is_nan: Literal["nan", "raise"] | None = None,
) -> npt.NDArray[np.float64]:
    """The (N, rules) firing strengths; only for natively evaluated controllers."""

def surface(
    controller: cQuorinLogic.Controller,
    x: npt.ArrayLike,
    y: npt.ArrayLike,
    *,
    threads: int | None = None,
    when_no_rule_fires: Literal["nan", "raise"] | float | None = None,
    when_input_is_nan: Literal["nan", "raise"] | None = None,
) -> npt.NDArray[np.float64]:
    """Results over the grid of ``x`` by ``y``, shaped ``(len(y), len(x))``
    as ``np.meshgrid(x, y)`` lays it out."""
