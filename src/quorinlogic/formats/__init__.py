"""Systems in the files users have: MATLAB's and Octave's FIS, fuzzylite's
FLL, IEC 61131-7 FCL.  ``load(path)`` and ``loads(text, format)`` give a System;
``save(system, path)`` and ``dumps(system, format)`` write one.  A file
that asks for what a System cannot do is a FormatError (a ValueError)
naming the file, the line and the construct; nothing is skipped or
approximated silently."""

import os

from . import fcl, fis, fll
from .errors import FormatError, FormatWarning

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


def dumps(system, format):
    """The text of ``system`` in ``format``; a ValueError when the format
    cannot express it."""
    return _format(format).dumps(system)


def save(system, path, format=None):
    """Writes ``system`` to ``path``; the format from its suffix unless given."""
    text = _format(format, path).dumps(system)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
