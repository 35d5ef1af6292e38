"""Systems in the files users have: MATLAB's and Octave's FIS, fuzzylite's
FLL, IEC 61131-7 FCL.  ``load(path)`` and ``loads(text, format)`` give a System;
``save(system, path)`` and ``dumps(system, format)`` write one.  A file
that asks for what a System cannot do is a FormatError (a ValueError)
naming the file, the line and the construct; nothing is skipped or
approximated silently."""

import os
import warnings

from . import fcl, fis, fll
from .errors import FormatError, FormatWarning
from .writing import largest_changes

__all__ = ["FormatError", "FormatWarning", "load", "loads", "save", "dumps", "FORMATS"]

FORMATS = {"fis": fis, "fll": fll, "fcl": fcl}


def _format(format, path=None):
    if format is None:
        if path is None:
            raise ValueError("loads() and dumps() need a format: 'fis', 'fll' or 'fcl'")
        format = os.path.splitext(os.fspath(path))[1].lstrip(".").lower()
        if format not in FORMATS:
            raise ValueError(f"cannot tell the format of {os.fspath(path)!r} from its suffix; "
                             f"give format= one of {', '.join(FORMATS)}")
    if not isinstance(format, str) or format.lower() not in FORMATS:
        raise ValueError(f"unknown format {format!r}; known: {', '.join(FORMATS)}")
    return FORMATS[format.lower()]


def loads(text, format):
    """The System of ``text`` in ``format`` ("fis", "fll" or "fcl")."""
    return _format(format).loads(text)


def load(path, format=None):
    """The System of the file at ``path``; the format from its suffix unless
    given."""
    module = _format(format, path)
    with open(path, encoding="utf-8") as f:
        return module.loads(f.read(), os.fspath(path))


def dumps(system, format, *, strict=False, _caller=0):
    """The text of ``system`` in ``format``.  Settings the format cannot
    hold exactly are written as the nearest it can, with a FormatWarning
    naming each change and the largest change of the outputs over a grid
    of inputs; ``strict=True`` makes that a FormatError."""
    return _written(system, _format(format), strict, 3 + _caller)


def save(system, path, format=None, *, strict=False, _caller=0):
    """Writes ``system`` to ``path``; the format from its suffix unless
    given.  ``strict`` as for ``dumps``."""
    text = _written(system, _format(format, path), strict, 3 + _caller)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def _written(system, module, strict, stacklevel):
    """The text ``module`` writes of ``system``, with the FormatWarning (or,
    ``strict``, the FormatError) of the settings it changed."""
    text, changes, renamed = module.write(system)
    if not changes:
        return text
    name = module.__name__.rpartition(".")[2].upper()
    measured = largest_changes(system, module.loads(text, f"<{name} written>"), renamed)
    effects = []
    for output, (largest, nans) in measured.items():
        v = system.variable(output)
        effect = f"{output} by {largest:.6g} (its range is {v.low:g} to {v.high:g})"
        if nans:
            effect += f", and NaN where the other is not at {nans} points"
        effects.append(effect)
    # Strict refuses: nothing was written, so the message says what would be.
    verb = "not written (strict); the nearest would be" if strict else "written as the nearest"
    message = (f"{name} cannot hold every setting of this system; {verb}: {'; '.join(changes)}. "
               f"Over a grid of the inputs the outputs {'would ' if strict else ''}change at most: "
               f"{'; '.join(effects)}")
    if strict:
        raise FormatError(message)
    warnings.warn(message, FormatWarning, stacklevel=stacklevel)
    return text
