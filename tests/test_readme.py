"""Every Python block of the README and of the documentation's pages runs
as written, each on its own, in a folder of its own."""

import re
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
README = ROOT / "README.md"
PAGES = [README, *sorted((ROOT / "docs").glob("*.md"))]


def blocks():
    found = []
    for page in PAGES:
        if page.is_file():
            found += re.findall(r"```python\n(.*?)```", page.read_text(), flags=re.S)
    return found


@pytest.mark.parametrize("code", blocks(), ids=lambda code: code.strip().splitlines()[-1][:40])
def test_readme_block_runs(code, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # for the files a block writes
    # A block in a list item is indented with it.
    exec(compile(textwrap.dedent(code), str(README), "exec"), {"__name__": "readme"})
