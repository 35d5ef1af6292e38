"""Type stubs of the native module cQuorinLogic: Mamdani fuzzy inference on
one-dimensional float64 NumPy arrays."""

from typing import Any, Callable

import numpy as np
from typing_extensions import disjoint_base
import numpy.typing as npt

__test__: dict[str, Any]

_FloatArray = npt.NDArray[np.float64]

@disjoint_base
class MembershipFunction:
    """A fuzzy set from any scalar callable, applied element by element.

    ``MembershipFunction(f)(x)`` is ``np.array(np.vectorize(f)(x))``: any
    array shape and dtype, one Python call per element (far slower than the
    native sets).
    """

    def __init__(self, Function: Callable[[Any], Any]) -> None:
        """Wraps ``Function`` (one crisp value -> one degree) with np.vectorize."""
    def __call__(self, Input: npt.NDArray[Any] | None) -> npt.NDArray[Any]:
        """The degrees of every element of ``Input`` (an ndarray, or None)."""

@disjoint_base
class DecreasingRamp(MembershipFunction):
    """1 below ``LowEndpoint``, falling linearly to 0 at ``HighEndpoint``.

    NaN gives 0; -inf gives 1, +inf gives 0.  Equal or reversed endpoints
    make a step at ``LowEndpoint`` (1 below it, 0 from it on).
    """

    def __init__(self, LowEndpoint: float, HighEndpoint: float) -> None:  # type: ignore[override]
        """Sets the endpoints; any value with a float value, no ordering enforced."""
    def __call__(self, Input: _FloatArray) -> _FloatArray:  # type: ignore[override]
        """A new float64 array of the degrees of ``Input`` (1-D float64, any stride)."""

@disjoint_base
class IncreasingRamp(MembershipFunction):
    """0 below ``LowEndpoint``, rising linearly to 1 at ``HighEndpoint``.

    NaN gives 1 (so a NaN input is fully "high"); -inf gives 0, +inf gives 1.
    ``IncreasingRamp(-inf, -inf)`` is 1 for every input, NaN included.
    """

    def __init__(self, LowEndpoint: float, HighEndpoint: float) -> None:  # type: ignore[override]
        """Sets the endpoints; any value with a float value, no ordering enforced."""
    def __call__(self, Input: _FloatArray) -> _FloatArray:  # type: ignore[override]
        """A new float64 array of the degrees of ``Input`` (1-D float64, any stride)."""

@disjoint_base
class Triangle(MembershipFunction):
    """0 below ``LowEndpoint``, rising to its peak at ``Midpoint``, falling to 0
    at ``HighEndpoint``.  NaN and both infinities give 0."""

    def __init__(self, LowEndpoint: float, Midpoint: float, HighEndpoint: float) -> None:  # type: ignore[override]
        """Sets the three points; no ordering enforced (an empty side is skipped)."""
    def __call__(self, Input: _FloatArray) -> _FloatArray:  # type: ignore[override]
        """A new float64 array of the degrees of ``Input`` (1-D float64, any stride)."""

_Antecedent = Callable[[Any], Any]
_Rule = tuple[tuple[_Antecedent | None, ...] | _Antecedent, Callable[[_FloatArray], _FloatArray | None]]

@disjoint_base
class Controller:
    """A Mamdani inference system for one output variable.

    Calling it fuzzifies the inputs through each rule, takes the firing
    strength (a minimum; a tuple-form rule needs two evaluated antecedents to
    fire), clips each fired rule's output set at it, merges the clipped sets
    by maximum and returns ``Deffuzification(merged, OutputRange)``.
    """

    def __init__(self, OutputRange: _FloatArray | None, Deffuzification: Callable[[_FloatArray, _FloatArray], Any]) -> None:
        """``OutputRange``: the evenly spaced samples of the output (1-D float64).
        ``Deffuzification`` (spelled with "ff"): Centroid, Bisector,
        SmallestOfMaxima or any ``f(merged, OutputRange)``.  Empties the rules."""
    def AddRule(self, InRule: _Rule | None, /) -> None:
        """Adds ``(antecedents, output_set)``; ``output_set(OutputRange)`` is
        sampled once, now.  Antecedents: a tuple of sets (None skips an input)
        or one set (bare form, for one input)."""
    def __call__(self, InputVariables: Any) -> Any:
        """Evaluates the rules: a sequence of inputs paired with the tuple's
        antecedents as zip pairs them (extra inputs ignored), or one value in
        the bare form (only an exact float is wrapped in an array)."""

def Centroid(Memberships: _FloatArray, OutputArray: _FloatArray) -> float:
    """Centre of area (trapezoidal rule on the spacing of the first two samples).

    NaN when no rule fired (zero area); +-inf for a zero area with a non-zero
    moment.  Wrong, with no error, on an unevenly spaced ``OutputArray``.
    """
def Bisector(Memberships: _FloatArray, OutputArray: _FloatArray) -> float:
    """The first sample at which the area from the first sample reaches half.

    ``OutputArray[0]`` when no rule fired or the area is zero, negative or NaN.
    """
def SmallestOfMaxima(Memberships: _FloatArray | None, OutputArray: _FloatArray | None) -> float:
    """``OutputArray[np.argmax(Memberships)]``: the sample of the first largest degree.

    ``OutputArray[0]`` when no rule fired (all degrees equal).
    """
