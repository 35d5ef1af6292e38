"""What a file format's module provides: one interface that FIS, FLL and
FCL implement, and that any format to come implements to be registered in
``quorinlogic.formats.FORMATS``.  mypy checks each registered module
against it (``formats/__init__.py`` declares them as ``Format``); a test
checks them at run time too."""

from __future__ import annotations

from typing import TYPE_CHECKING, Callable, Protocol, runtime_checkable

if TYPE_CHECKING:
    from ..system import System


@runtime_checkable
class Format(Protocol):
    """A module that reads and writes one file format."""

    #: The file suffix without its dot, lower case: also the format's name
    #: in ``load``, ``loads``, ``save`` and ``dumps``.
    SUFFIX: str

    def loads(self, text: str, source: str = ...) -> System:
        """The System of a file's text; ``source`` names the file in a
        FormatError."""
        ...

    def write(self, system: System) -> tuple[str, list[str], Callable[[str], str]]:
        """The text of ``system``, the settings written as the nearest the
        format holds (each a message), and how a variable's or term's name
        was written."""
        ...
