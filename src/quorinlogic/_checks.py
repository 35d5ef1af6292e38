"""Checks of arguments that several of the package's doors share."""

import math
import numbers


def finite(what, value):
    """``value`` as a finite float; a TypeError or ValueError that starts
    with ``what`` otherwise."""
    if not isinstance(value, numbers.Real) or isinstance(value, bool):
        raise TypeError(f"{what} must be a real number, not {type(value).__name__}")
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{what} must be finite, not {value!r}")
    return value
