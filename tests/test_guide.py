"""Every page of the site's user guide (tutorials/) and of its gallery
(examples/) runs top to bottom as the site's build runs it: in a folder of
its own, drawing off screen, with any warning an error."""

import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
GUIDE = sorted((ROOT / "tutorials").glob("*.py")) + sorted((ROOT / "examples").glob("*.py"))


@pytest.mark.parametrize("page", GUIDE, ids=lambda p: f"{p.parent.name}/{p.stem}")
def test_guide_page_runs(page, tmp_path):
    needs = set(re.findall(r"^(?:import|from) (\w+)", page.read_text(), flags=re.M))
    for module in sorted(needs & {"matplotlib", "dask", "sklearn", "skfuzzy", "simpful"}):
        if importlib.util.find_spec(module) is None:
            pytest.skip(f"needs {module}")
    env = {**os.environ, "MPLBACKEND": "Agg"}
    run = subprocess.run([sys.executable, "-W", "error", str(page)], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-3000:]
    assert not run.stderr
