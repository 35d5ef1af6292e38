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
    # quorinlogic._native, a tower of its own beside the module's: it reads
    # the core, never a room's layout, and no room of the module reads it.
    "pool": 2,         # the worker pool: helper threads, blocks of rows, owned arrays
    "plan": 3,         # the System plan: its fields, the tile, the term checks, the batches
    "learning": 4,     # the native plan of a tune() and its passes
    "companion": 5,    # the _native module's entry
    "init": 6,         # the composition root
}
# The companion's rooms, floor by floor, and what all of them may read.
COMPANION = ["pool", "plan", "learning", "companion"]
COMPANION_READS = {"numeric", "capi", "core", "cQuorinLogic"}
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
] + [(room, COMPANION_READS | set(COMPANION[:i])) for i, room in enumerate(COMPANION)])
def test_the_shared_floors_include_nothing_above_them(room, allowed):
    assert set(include_graph().get(room, {})) <= allowed


def test_no_room_of_the_module_reads_the_companion():
    wrong = [
        f"{room} ({', '.join(files)}) includes {target}"
        for room, targets in include_graph().items() if room not in COMPANION
        for target, files in targets.items() if target in COMPANION
    ]
    assert not wrong, "\n".join(wrong)


LIBRARY = re.compile(r"^(\w+)_lib = static_library\(", re.MULTILINE)
LINK_WITH = re.compile(r"^\s*link_with: \[([^\]]*)\]", re.MULTILINE)


def libraries():
    """Room -> (its library's name, the rooms its meson.build links with),
    for every room that builds a library."""
    linked = {}
    for build in sorted(SRC.glob("*/meson.build")):
        text = build.read_text()
        if library := LIBRARY.search(text):
            found = LINK_WITH.search(text)
            names = found.group(1).split(",") if found else []
            linked[build.parent.name] = (library.group(1), {n.strip().removesuffix("_lib") for n in names if n.strip()})
    return linked


def test_each_room_links_the_rooms_it_includes():
    """The build's graph is the include graph: a room's library links the
    library of every room it includes (a room of headers alone has none),
    and meson, which knows a library only once it is declared, keeps the
    links going down the floors in src/meson.build's order."""
    linked = libraries()
    wrong = [f"{room}'s library is {name}_lib" for room, (name, _) in linked.items() if name != room] + [
        f"{room} links {sorted(links)}, includes {sorted(wanted)}"
        for room, (_, links) in linked.items()
        if links != (wanted := set(include_graph().get(room, {})) & linked.keys())
    ]
    assert not wrong, "\n".join(wrong)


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


def include_graph_by_floor() -> str:
    """The include graph by room, top floor first: each room, then every
    room it includes with the number of its files that do."""
    graph = include_graph()
    lines = [f"{'floor':<7}{'room':<14}includes (room, how many of its files)"]
    for room in sorted(FLOORS, key=lambda r: (-FLOORS[r], r)):
        targets = graph.get(room, {})
        reads = ", ".join(f"{t} {len(set(targets[t]))}" for t in sorted(targets, key=lambda t: (-FLOORS[t], t)))
        lines.append(f"{FLOORS[room]:<7}{room:<14}{reads or '-'}")
    return "\n".join(lines)


if __name__ == "__main__":
    print(include_graph_by_floor())
