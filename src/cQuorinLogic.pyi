"""Type stubs of the native module cQuorinLogic."""

from typing import Any, Callable

import numpy as np
from typing_extensions import disjoint_base
import numpy.typing as npt

__test__: dict[str, Any]

_FloatArray = npt.NDArray[np.float64]

@disjoint_base
class MembershipFunction:
    """Maps an array of crisp values to an array of membership degrees."""

    def __init__(self, Function: Callable[[Any], Any]) -> None: ...
    def __call__(self, Input: npt.NDArray[Any] | None) -> npt.NDArray[Any]: ...

@disjoint_base
class DecreasingRamp(MembershipFunction):
    def __init__(self, LowEndpoint: float, HighEndpoint: float) -> None: ...  # type: ignore[override]
    def __call__(self, Input: _FloatArray) -> _FloatArray: ...  # type: ignore[override]

@disjoint_base
class IncreasingRamp(MembershipFunction):
    def __init__(self, LowEndpoint: float, HighEndpoint: float) -> None: ...  # type: ignore[override]
    def __call__(self, Input: _FloatArray) -> _FloatArray: ...  # type: ignore[override]

@disjoint_base
class Triangle(MembershipFunction):
    def __init__(self, LowEndpoint: float, Midpoint: float, HighEndpoint: float) -> None: ...  # type: ignore[override]
    def __call__(self, Input: _FloatArray) -> _FloatArray: ...  # type: ignore[override]

_Antecedent = Callable[[Any], Any]
_Rule = tuple[tuple[_Antecedent | None, ...] | _Antecedent, Callable[[_FloatArray], _FloatArray | None]]

@disjoint_base
class Controller:
    """A Mamdani inference system for one output variable."""

    def __init__(self, OutputRange: _FloatArray | None, Deffuzification: Callable[[_FloatArray, _FloatArray], Any]) -> None: ...
    def AddRule(self, InRule: _Rule | None, /) -> None: ...
    def __call__(self, InputVariables: Any) -> Any: ...

def Centroid(Memberships: _FloatArray, OutputArray: _FloatArray) -> float: ...
def Bisector(Memberships: _FloatArray, OutputArray: _FloatArray) -> float: ...
def SmallestOfMaxima(Memberships: _FloatArray | None, OutputArray: _FloatArray | None) -> float: ...
