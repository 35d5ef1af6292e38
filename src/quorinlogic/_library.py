"""Loads the companion's native module from cQuorinLogic's own library.

The native half of quorinlogic is a second entry point of the library that
holds cQuorinLogic, so that both share one rule plan, one registry of the
module's own kinds and one capture of NumPy.  The library's file is found
by the import system's finders, never through an attribute of the
cQuorinLogic module (which users can rebind); the native entry point then
refuses to start unless that very library has imported cQuorinLogic.
"""

import importlib.machinery
import importlib.util
import sys

import cQuorinLogic  # noqa: F401  (the library's cQuorinLogic must be imported first)


def _library_file():
    for finder in sys.meta_path:
        find_spec = getattr(finder, "find_spec", None)
        if find_spec is None:
            continue
        spec = find_spec("cQuorinLogic", None)
        if spec is not None and isinstance(spec.loader, importlib.machinery.ExtensionFileLoader):
            return spec.origin
    raise ImportError("quorinlogic cannot find the library of the cQuorinLogic extension module")


def _load():
    name = __name__.rpartition(".")[0] + "._native"
    path = _library_file()
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    spec = importlib.util.spec_from_file_location(name, path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


native = _load()
