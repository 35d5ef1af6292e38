"""The plain C++ unit tests (no interpreter inside), built and run when a
compiler is present."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import compiler_env

ROOT = Path(__file__).resolve().parents[1]
UNITS = {
    "buffer_format_test": ["src/module/buffer_format.cpp", "tests/native/buffer_format_test.cpp"],
    "version_compare_test": ["tests/native/version_compare_test.cpp"],
    "numeric_core_test": ["tests/native/numeric_core_test.cpp"],
}
# The floating-point flags of the module's own build.
FLAGS = ["-ffp-contract=off", "-fno-fast-math", "-fno-trapping-math", "-Wno-psabi"]


@pytest.mark.parametrize("name", UNITS)
def test_native_unit(name, tmp_path):
    compiler = shutil.which(os.environ.get("CXX", "g++")) or shutil.which("c++")
    if compiler is None or not (ROOT / "src").is_dir():
        pytest.skip("needs a C++ compiler and the source tree")
    out = tmp_path / name
    build = subprocess.run(
        [compiler, "-std=c++20", "-O2", "-Wall", *FLAGS, "-I", str(ROOT / "src"), *(str(ROOT / f) for f in UNITS[name]),
         "-o", str(out)],
        capture_output=True, text=True, env=compiler_env(),
    )
    assert build.returncode == 0, build.stderr
    run = subprocess.run([str(out)], capture_output=True, text=True, env=compiler_env())
    assert run.returncode == 0, run.stdout
    assert run.stdout.strip().endswith(" 0 failed")
