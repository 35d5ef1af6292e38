"""The native rooms stand on floors: a room includes only rooms on lower
floors, so there is no circle and the shared core knows nothing above it.
Read from the source tree; skipped in an installed copy without it."""

import re
from pathlib import Path

import pytest

SRC = Path(__file__).resolve().parents[1] / "src"

# Room -> floor.  A new room gets a floor here; an include that goes sideways
# or up fails below.
FLOORS = {
    "numeric": 0,      # plain C++ loops and tables, no interpreter
    "cQuorinLogic": 0,  # the public C header (include/)
    "capi": 1,         # the owned reference, NumPy's API table, the genuine-NumPy check
    "core": 2,         # what both modules share: the rule plan, the kinds' registry, the set layouts
    "module": 2,       # binding, checks, array views, NumPy calls, tracebacks
    "membership": 3,
    "operators": 3,
    "defuzz": 3,
    "engine": 4,
    "companion": 4,    # quorinlogic._native: reads the core, no room's layout
    "init": 5,         # the composition root
}
INCLUDE = re.compile(r'^#include "([^/"]+)/', re.MULTILINE)


def include_graph():
    graph: dict[str, dict[str, list[str]]] = {}
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h"):
            continue
        room = path.parent.name
        for target in INCLUDE.findall(path.read_text()):
            if target != room:
                graph.setdefault(room, {}).setdefault(target, []).append(path.name)
    return graph


pytestmark = pytest.mark.skipif(not (SRC / "core").is_dir(), reason="needs the source tree")


def test_every_room_has_a_floor():
    rooms = {p.name for p in SRC.iterdir() if p.is_dir() and any(p.glob("*.[ch]pp"))}
    assert rooms <= FLOORS.keys(), f"rooms without a floor: {sorted(rooms - FLOORS.keys())}"


def test_rooms_include_only_lower_floors():
    wrong = [
        f"{room} ({', '.join(files)}) includes {target}"
        for room, targets in include_graph().items()
        for target, files in targets.items()
        if FLOORS.get(target, 99) >= FLOORS[room]
    ]
    assert not wrong, "\n".join(wrong)


@pytest.mark.parametrize("room, allowed", [
    ("core", {"numeric", "capi", "cQuorinLogic"}),
    ("module", {"numeric", "capi"}),
    ("companion", {"numeric", "capi", "core", "cQuorinLogic"}),
])
def test_the_shared_floors_include_nothing_above_them(room, allowed):
    assert set(include_graph().get(room, {})) <= allowed


PACKAGE = SRC / "quorinlogic"
# The package's own modules that build on System from outside it.
CLIENTS = sorted((PACKAGE / "formats").glob("*.py")) + [PACKAGE / n for n in ("plot.py", "_controller.py",
                                                                             "__main__.py")]


@pytest.mark.parametrize("path", CLIENTS, ids=lambda p: p.relative_to(PACKAGE).as_posix())
def test_readers_writers_plots_and_controllers_use_the_public_view(path):
    """No private attribute of another object (``system._inputs``,
    ``fll._fmt``); module aliases such as ``_terms.piecewise`` are names of
    their own and pass."""
    import ast

    reached = [
        f"line {node.lineno}: {node.value.id}.{node.attr}"
        for node in ast.walk(ast.parse(path.read_text()))
        if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name)
        and node.attr.startswith("_") and not node.attr.startswith("__")
        and not node.value.id.startswith("_") and node.value.id not in ("self", "cls")
    ]
    assert not reached
