"""Every Python block of the README and of the documentation's pages runs
as written, each on its own, in a folder of its own; a block followed by
"prints" and a text block prints that text."""

import contextlib
import io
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
            for code, printed in re.findall(r"```python\n(.*?)```(?:\n+prints\n+```text\n(.*?)```)?",
                                            page.read_text(), flags=re.S):
                found.append(pytest.param(code, printed or None, id=f"{page.name}:{code.strip().splitlines()[-1][:40]}"))
    return found


@pytest.mark.parametrize("code, printed", blocks())
def test_readme_block_runs(code, printed, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # for the files a block writes
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        # A block in a list item is indented with it.
        exec(compile(textwrap.dedent(code), str(README), "exec"), {"__name__": "readme"})
    if printed is not None:
        assert out.getvalue() == printed
