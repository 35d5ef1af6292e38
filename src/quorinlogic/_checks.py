"""Checks of arguments that several of the package's doors share."""

import math
import numbers


def is_real(value):
    """Whether ``value`` is a real number: a bool is not one here."""
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def finite(what, value):
    """``value`` as a finite float; a TypeError or ValueError that starts
    with ``what`` otherwise."""
    if not is_real(value):
        raise TypeError(f"{what} must be a real number, not {type(value).__name__}")
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{what} must be finite, not {value!r}")
    return value
