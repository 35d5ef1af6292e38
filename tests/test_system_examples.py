"""The System examples run and print what their docstrings promise."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


@pytest.mark.parametrize("name, header, check", [
    ("pendulum.py", ["time", "angle", "force"],
     lambda rows: abs(float(rows[0][1])) > 0.1 and all(abs(float(r[1])) < 1e-3 for r in rows[3:])),
    ("washing_machine.py", ["dirt", "grease", "time", "temperature"],
     lambda rows: [float(r[2].rstrip("m")) for r in rows] == sorted(float(r[2].rstrip("m")) for r in rows)),
])
def test_example_runs(name, header, check):
    run = subprocess.run([sys.executable, str(EXAMPLES / name)], capture_output=True, text=True, timeout=120,
                         env={**os.environ, "MPLBACKEND": "Agg"})  # they draw too
    assert run.returncode == 0, run.stderr
    lines = [line.split() for line in run.stdout.splitlines()]
    assert lines[0] == header
    assert check(lines[1:])
