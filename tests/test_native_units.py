"""The plain C++ unit tests (no interpreter inside), built and run by meson
from the project's own build definition, so that they are compiled with
exactly the module's flags; skipped without meson, ninja or the source tree."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import program_env, require

ROOT = Path(__file__).resolve().parents[1]
# meson test name -> executable
UNITS = {"buffer_format": "buffer_format_test", "version_compare": "version_compare_test", "numeric_core": "numeric_core_test"}


@pytest.fixture(scope="module")
def build(tmp_path_factory):
    require("meson")
    if not (ROOT / "meson.build").is_file():
        pytest.skip("needs the source tree")
    meson = shutil.which("meson")
    where = tmp_path_factory.mktemp("native") / "build"
    setup = subprocess.run(
        [meson, "setup", str(where), str(ROOT), f"--native-file={native_file(where)}"],
        capture_output=True, text=True, env=program_env(),
    )
    assert setup.returncode == 0, setup.stdout + setup.stderr
    made = subprocess.run(["ninja", "-C", str(where), *UNITS.values()], capture_output=True, text=True, env=program_env())
    assert made.returncode == 0, made.stdout + made.stderr
    return meson, where


def native_file(where):
    """Points meson at this interpreter, whose NumPy the tests run with."""
    where.parent.mkdir(parents=True, exist_ok=True)
    path = where.parent / "native.ini"
    path.write_text(f"[binaries]\npython = '{sys.executable}'\n")
    return path


@pytest.mark.parametrize("name", UNITS)
def test_native_unit(build, name):
    meson, where = build
    run = subprocess.run([meson, "test", "-C", str(where), "--suite", "native", "--no-rebuild", "--print-errorlogs", name],
                         capture_output=True, text=True, env=program_env())
    assert run.returncode == 0, run.stdout + run.stderr
