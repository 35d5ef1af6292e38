"""Systems in the files users have: MATLAB's and Octave's FIS, fuzzylite's
FLL, IEC 61131-7 FCL, and IEEE 1855 FML.  ``load(path)`` and
``loads(text, format)`` give a System; ``save(system, path)`` and
``dumps(system, format)`` write one.  A file
that asks for what a System cannot do is a FormatError (a ValueError)
naming the file, the line and the construct; nothing is skipped or
approximated silently."""

import contextlib
import copy
import gc
import os
import warnings

from . import fcl, fis, fll, fml
from .errors import FormatError, FormatWarning
from .interface import Format
from .writing import refused, warning_text

__all__ = ["FormatError", "FormatWarning", "Format", "load", "loads", "save", "dumps", "FORMATS"]

# Declared as Format, so that mypy checks each module against it.
_REGISTERED: tuple[Format, ...] = (fis, fll, fcl, fml)
FORMATS = {module.SUFFIX: module for module in _REGISTERED}
# Other suffixes a format's files have (most FML files are .xml).
_SUFFIXES = {**FORMATS, **{alias: module for module in _REGISTERED for alias in getattr(module, "ALIASES", ())}}


def _format(format, path=None):
    if format is None:
        if path is None:
            raise ValueError("loads() and dumps() need a format: 'fis', 'fll', 'fcl' or 'fml'")
        suffix = os.path.splitext(os.fspath(path))[1].lstrip(".").lower()
        if suffix not in _SUFFIXES:
            raise ValueError(f"cannot tell the format of {os.fspath(path)!r} from its suffix; "
                             f"give format= one of {', '.join(FORMATS)}")
        format = _SUFFIXES[suffix].SUFFIX
    if not isinstance(format, str) or format.lower() not in FORMATS:
        raise ValueError(f"unknown format {format!r}; known: {', '.join(FORMATS)}")
    return FORMATS[format.lower()]


def loads(text, format):
    """The System of a file's text.

    Each format keeps its own engine's numbers: FIS MATLAB's (fuzzylite's
    for a FIS file that fuzzylite wrote, with a FormatWarning for each of
    its departures from MATLAB's format), FLL fuzzylite's, FCL fuzzylite's
    reading of IEC 61131-7, FML JFML's (within 2.5e-4 of an output's range
    on its examples).  Reading is strict: what the format's own engine
    would refuse is refused.

    Parameters
    ----------
    text : str
        The file's text.
    format : {"fis", "fll", "fcl", "fml"}
        Its format.

    Returns
    -------
    System

    Raises
    ------
    FormatError
        If the text is not a system of that format, or asks for what a
        System cannot do; the message names the line and the closest
        known word.
    ValueError
        If the format is none of the four.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> text = "\\n".join([
    ...     "Engine: dimmer",
    ...     "InputVariable: ambient",
    ...     "  range: 0 1",
    ...     "  term: dark Ramp 0.5 0",
    ...     "  term: bright Ramp 0.5 1",
    ...     "OutputVariable: power",
    ...     "  range: 0 1",
    ...     "  defuzzifier: Centroid 100",
    ...     "  default: nan",
    ...     "  term: low Triangle 0 0.25 0.5",
    ...     "  term: high Triangle 0.5 0.75 1",
    ...     "RuleBlock:",
    ...     "  conjunction: Minimum",
    ...     "  implication: Minimum",
    ...     "  activation: General",
    ...     "  rule: if ambient is dark then power is high",
    ...     "  rule: if ambient is bright then power is low",
    ... ])
    >>> s = ql.loads(text, "fll")
    >>> round(s(ambient=0.25)["power"], 4)
    0.75
    """
    module = _format(format)
    with _collector_paused():
        return module.loads(text)


def load(path, format=None):
    """The System of a file.

    Parameters
    ----------
    path : str or os.PathLike
        The file, read as UTF-8.
    format : {"fis", "fll", "fcl", "fml"}, optional
        Its format; by default told by the file's suffix.

    Returns
    -------
    System

    Raises
    ------
    FormatError
        As for :func:`loads`, naming the file.
    ValueError
        If the format is not given and the suffix is none of the four (.xml is FML).
    OSError
        If the file cannot be read.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> s = ql.load("tipper.fis")  # doctest: +SKIP
    """
    module = _format(format, path)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    with _collector_paused():
        return module.loads(text, os.fspath(path))


@contextlib.contextmanager
def _collector_paused():
    """Reading makes a few objects a rule and keeps them all in the System:
    the cyclic collector's full passes over them, which find nothing to
    free, made a file of 30,000 rules cost more than ten times one of
    3,000.  Whatever garbage a reading leaves is collected after it."""
    paused = gc.isenabled()
    if paused:
        gc.disable()
    try:
        yield
    finally:
        if paused:
            gc.enable()


def dumps(system, format, *, strict=False, _caller=0):
    """The text of a System in a file format.

    A setting the format cannot hold exactly (a sampling convention, a
    NaN policy, clamping) is written as the nearest it can hold, with a
    :class:`FormatWarning` that names each change and the largest change
    of the outputs, measured where systems change (each input at its
    terms' breakpoints and between them, random rows, rows outside the
    ranges, NaN inputs; the warning says which).  A file the format holds
    exactly but another engine refuses (Octave's limits on MATLAB's
    functions) is warned of too, and not refused by ``strict``.  What no
    nearest setting can stand for (a rule the format cannot say) is a
    :class:`FormatError`.

    Parameters
    ----------
    system : System
        The system to write.
    format : {"fis", "fll", "fcl", "fml"}
        The format.
    strict : bool, optional
        Refuse what needs a nearest setting, with a FormatError, instead
        of warning.

    Returns
    -------
    str
        Text that reads back as the same system: the same bits within the
        format.

    Raises
    ------
    FormatError
        If the format cannot say the system, or (``strict``) not exactly.

    Warns
    -----
    FormatWarning
        For each setting written as the nearest the format holds.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> s = ql.System("dimmer").input("ambient", 0, 1, dark=ql.ramp(0.5, 0))
    >>> s = s.output("power", 0, 1, high=ql.triangle(0.5, 0.75, 1), samples=100,
    ...              sampling="midpoints", defuzzifier="weighted_mean")
    >>> s = s.rule("if ambient is dark then power is high")
    >>> print(ql.dumps(s, "fll").splitlines()[0])
    Engine: dimmer
    >>> ql.loads(ql.dumps(s, "fll"), "fll")(ambient=0.3) == s(ambient=0.3)
    True
    """
    return _written(system, _format(format), strict, 3 + _caller)


def save(system, path, format=None, *, strict=False, _caller=0):
    """Writes a System to a file.

    Parameters
    ----------
    system : System
        The system to write.
    path : str or os.PathLike
        The file, written as UTF-8.
    format : {"fis", "fll", "fcl", "fml"}, optional
        The format; by default told by the file's suffix.
    strict : bool, optional
        As for :func:`dumps`.

    Raises
    ------
    FormatError, ValueError
        As for :func:`dumps`; nothing is written then.

    Warns
    -----
    FormatWarning
        As for :func:`dumps`.

    Examples
    --------
    >>> s.save("dimmer.fll")  # doctest: +SKIP
    """
    text = _written(system, _format(format, path), strict, 3 + _caller)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def _written(system, module, strict, stacklevel):
    """The text ``module`` writes of ``system``, with the FormatWarning (or,
    ``strict``, the FormatError) of the settings it changed."""
    # The writer reads the public view many times: a copy, which shares the
    # definition, reads as one state throughout, whatever another thread
    # changes in the original meanwhile.
    system = copy.copy(system)
    text, changes, renamed = module.write(system)
    if not changes:
        return text
    name = module.SUFFIX.upper()
    strict = strict and refused(changes)
    message = warning_text(name, system, changes, lambda: module.loads(text, f"<{name} written>"), renamed, strict)
    if strict:
        raise FormatError(message)
    warnings.warn(message, FormatWarning, stacklevel=stacklevel)
    return text
