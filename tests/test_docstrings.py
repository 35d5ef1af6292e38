"""The examples of the public docstrings run and print what they show."""

import doctest
import importlib

import pytest

MODULES = ["quorinlogic", "quorinlogic.system", "quorinlogic.formats", "quorinlogic.terms", "quorinlogic.rules",
           "quorinlogic.blocks", "quorinlogic.functions", "quorinlogic.learn", "quorinlogic.plot"]


@pytest.mark.parametrize("name", MODULES)
def test_docstring_examples(name, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # for an example that writes a file
    module = importlib.import_module(name)
    result = doctest.testmod(module, optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE, verbose=False)
    assert result.failed == 0
