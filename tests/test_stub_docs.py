"""Every public class, method and function of the stub has a docstring, so
that editors show them."""

import ast
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[1] / "src"
STUBS = [SOURCE / "cQuorinLogic.pyi", SOURCE / "quorinlogic" / "__init__.pyi"]


def public_definitions(tree):
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and not node.name.startswith("_"):
            yield node.name, node
            if isinstance(node, ast.ClassDef):
                for item in node.body:
                    if isinstance(item, ast.FunctionDef) and (item.name in ("__init__", "__call__")
                                                              or not item.name.startswith("_")):
                        yield f"{node.name}.{item.name}", item


@pytest.mark.parametrize("stub", STUBS, ids=lambda p: p.parent.name + "/" + p.name)
def test_every_public_definition_has_a_docstring(stub):
    if not stub.is_file():
        pytest.skip("needs the source tree")
    tree = ast.parse(stub.read_text())
    missing = [name for name, node in public_definitions(tree) if not ast.get_docstring(node)]
    assert missing == []
