"""The type stubs describe the module as it is at run time."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import cQuorinLogic

pytestmark = pytest.mark.needs("mypy")


@pytest.mark.parametrize("module", ["cQuorinLogic", "quorinlogic"])
def test_stubtest_passes(module):
    env = dict(os.environ)
    beside = Path(cQuorinLogic.__file__).with_name("cQuorinLogic.pyi")
    if not beside.is_file():
        # An editable install keeps the stub in the source tree.
        source = Path(__file__).resolve().parents[1] / "src"
        if not (source / "cQuorinLogic.pyi").is_file():
            pytest.skip("no installed stub and no source tree")
        env["MYPYPATH"] = str(source)
    allowlist = Path(__file__).with_name("stubtest_allowlist.txt")
    result = subprocess.run(
        # The allowlist names what scikit-learn adds, if it is installed.
        [sys.executable, "-m", "mypy.stubtest", module, "--allowlist", str(allowlist), "--ignore-unused-allowlist"],
        capture_output=True, text=True, env=env, timeout=600,
    )
    assert result.returncode == 0, result.stdout + result.stderr
