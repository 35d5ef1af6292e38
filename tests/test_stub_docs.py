"""Every public class, method and function of the stub has a docstring, so
that editors show them."""

import ast
from pathlib import Path

import pytest

STUB = Path(__file__).resolve().parents[1] / "src" / "cQuorinLogic.pyi"


def public_definitions(tree):
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and not node.name.startswith("_"):
            yield node.name, node
            if isinstance(node, ast.ClassDef):
                for item in node.body:
                    if isinstance(item, ast.FunctionDef) and (item.name in ("__init__", "__call__")
                                                              or not item.name.startswith("_")):
                        yield f"{node.name}.{item.name}", item


def test_every_public_definition_has_a_docstring():
    if not STUB.is_file():
        pytest.skip("needs the source tree")
    tree = ast.parse(STUB.read_text())
    missing = [name for name, node in public_definitions(tree) if not ast.get_docstring(node)]
    assert missing == []
