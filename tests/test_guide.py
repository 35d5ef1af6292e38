"""Every page of the site's user guide (tutorials/) and of its gallery
(examples/) runs top to bottom as the site's build runs it: in a folder of
its own, drawing off screen, with any warning an error."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
OPTIONAL = {"matplotlib", "dask", "sklearn", "skfuzzy", "simpful"}


def page(path):
    """A page, with the optional packages it imports as what it needs."""
    imported = set(re.findall(r"^(?:import|from) (\w+)", path.read_text(), flags=re.M))
    return pytest.param(path, marks=pytest.mark.needs(*sorted(imported & OPTIONAL)),
                        id=f"{path.parent.name}/{path.stem}")


GUIDE = [page(p) for p in sorted((ROOT / "tutorials").glob("*.py")) + sorted((ROOT / "examples").glob("*.py"))]


@pytest.mark.parametrize("page", GUIDE)
def test_guide_page_runs(page, tmp_path):
    env = {**os.environ, "MPLBACKEND": "Agg"}
    run = subprocess.run([sys.executable, "-W", "error", str(page)], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-3000:]
    assert not run.stderr
