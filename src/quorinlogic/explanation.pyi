"""Type stubs of quorinlogic.explanation: a System's answers explained."""

from collections.abc import Iterator, Mapping
from typing import Any

import numpy as np
import numpy.typing as npt

__all__ = ["Explanation"]

class Explanation(Mapping[str, float | npt.NDArray[np.float64]]):
    """A System's answers explained (see System.explain): a mapping of each
    rule to its strength, with the degrees, strengths, shares, merged sets
    and values of every row."""

    def __init__(self, system: Any, plan: Any, columns: tuple[npt.NDArray[np.float64], ...],
                 shape: tuple[int, ...]) -> None: ...
    def __getitem__(self, rule: str) -> float | npt.NDArray[np.float64]: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    @property
    def strengths(self) -> dict[str, float | npt.NDArray[np.float64]]:
        """Each rule's strength, after its weight and its block's activation."""
    # The outputs' values by name, in place of the mapping's values().
    @property
    def values(self) -> dict[str, npt.NDArray[np.float64]]:  # type: ignore[override]
        """Each output's values: the bits of System.evaluate's."""
    @property
    def contributions(self) -> dict[str, dict[str, float | npt.NDArray[np.float64]]]:
        """For each output, each rule's share of its value."""
    @property
    def degrees(self) -> dict[tuple[str, str], float | npt.NDArray[np.float64]]:
        """Each input term's degree, before hedges, by (input, term)."""
    @property
    def aggregated(self) -> dict[str, npt.NDArray[np.float64]]:
        """Each output's merged set over its samples."""
    def summary(self, row: int = 0) -> str:
        """The explanation of one row in words."""
    def to_frame(self) -> Any:
        """The explanation in long form, a pandas DataFrame (needs pandas)."""
