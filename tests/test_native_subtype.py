"""A native subtype replaces an entry of the Controller's operation table."""

import importlib.util
import subprocess
import sysconfig
from pathlib import Path

import numpy as np
import pytest

import cQuorinLogic as q
from conftest import cxx_compiler, program_env, require

ROOT = Path(__file__).resolve().parents[1]


@pytest.fixture(scope="module")
def subtype(tmp_path_factory):
    require("c++")
    compiler = cxx_compiler()
    if not (ROOT / "include/cQuorinLogic/controller.h").is_file():
        pytest.skip("needs the source tree's include/ folder")
    out = tmp_path_factory.mktemp("native") / ("ql_subtype" + sysconfig.get_config_var("EXT_SUFFIX"))
    build = subprocess.run(
        [compiler, "-std=c++20", "-shared", "-fPIC", "-O1",
         "-I", sysconfig.get_paths()["include"], "-I", str(ROOT / "include"),
         str(ROOT / "tests/native/controller_subtype.cpp"), "-o", str(out)],
        capture_output=True, text=True, env=program_env(),
    )
    assert build.returncode == 0, build.stderr
    spec = importlib.util.spec_from_file_location("ql_subtype", out)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def never(x):
    raise AssertionError("the replaced EvaluateRule calls no membership function")


def test_call_and_evaluate_all_use_the_replaced_entry(subtype):
    out = np.array([0.0, 1.0, 2.0])
    c = subtype.Sub(out, q.Centroid)
    assert isinstance(c, q.Controller)
    c.AddRule(((never, never), lambda r: np.array([0.0, 1.0, 0.0])))
    before = subtype.calls()
    assert c((0.0, 0.0)) == 1.0
    assert subtype.evaluate_all(c, (0.0, 0.0)).tolist() == [0.0, 1.0, 0.0]
    assert subtype.calls() == before + 2


def test_table_add_rule_honours_python_overrides(subtype):
    seen = []

    class Py(q.Controller):
        def AddRule(self, rule):
            seen.append(rule)
            return "override"

    c = Py(np.array([0.0, 1.0]), q.Centroid)
    rule = ((None, None), lambda r: np.ones(2))
    assert subtype.table_add_rule(c, rule, 0) == "override"
    assert seen == [rule]
    assert subtype.table_add_rule(c, rule, 1) is None
    assert seen == [rule]

    plain = q.Controller(np.array([0.0, 1.0]), q.Centroid)
    assert subtype.table_add_rule(plain, rule, 0) is None


def test_the_companion_calls_a_subtype_with_a_replaced_entry(subtype):
    """Its rule evaluation is not the module's own: rows are called, and
    strengths cannot be known."""
    import quorinlogic

    c = subtype.Sub(np.array([0.0, 1.0, 2.0]), q.Centroid)
    c.AddRule(((never, never), lambda r: np.array([0.0, 1.0, 0.0])))
    before = subtype.calls()
    assert quorinlogic.evaluate(c, np.zeros((3, 2))).tolist() == [1.0, 1.0, 1.0]
    assert subtype.calls() == before + 3
    with pytest.raises(TypeError, match="replaces the rule evaluation"):
        quorinlogic.strengths(c, np.zeros((3, 2)))
