"""The built documentation site, looked at in a real browser: headless
Chromium renders the front page, an API page, two gallery pages and the
tutorial; each has its title and its figures, and no internal link of the
site is broken.

Runs where QL_DOCS_HTML names the built site (.ci/docs sets it) and
Chromium is installed; skipped elsewhere."""

import html.parser
import os
import shutil
import subprocess
from pathlib import Path
from urllib.parse import unquote, urlparse

import pytest

SITE = Path(os.environ.get("QL_DOCS_HTML", "")) if os.environ.get("QL_DOCS_HTML") else None
BROWSER = shutil.which("chromium") or shutil.which("chromium-browser")
pytestmark = pytest.mark.skipif(not (SITE and (SITE / "index.html").is_file() and BROWSER),
                                reason="needs a built site in QL_DOCS_HTML and Chromium")

PAGES = [
    ("index.html", "cQuorinLogic"),
    ("autoapi/cQuorinLogic/index.html", "cQuorinLogic"),
    ("auto_examples/pendulum.html", "Balancing an inverted pendulum"),
    ("auto_examples/learn_mackey_glass.html", "Predicting the Mackey-Glass series"),
    ("auto_tutorials/first_system.html", "A fuzzy system, step by step"),
]


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.links, self.images, self.ids, self.title, self._in_title = [], [], set(), "", False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            self.ids.add(attrs["id"])
        if tag == "a" and attrs.get("href"):
            self.links.append(attrs["href"])
        if tag == "img" and attrs.get("src"):
            self.images.append(attrs["src"])
        self._in_title = tag == "title"

    def handle_data(self, data):
        if self._in_title:
            self.title += data

    def handle_endtag(self, tag):
        self._in_title = False


def parse(path):
    p = Links()
    p.feed(path.read_text(encoding="utf-8"))
    return p


def browse(page, *flags):
    return subprocess.run([BROWSER, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", *flags,
                           (SITE / page).as_uri()], capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("page, title", PAGES)
def test_pages_render_with_their_title_and_figures(page, title, tmp_path):
    dom = browse(page, "--dump-dom")
    assert dom.returncode == 0, dom.stderr
    rendered = Links()
    rendered.feed(dom.stdout)
    assert title in rendered.title
    for image in rendered.images:
        if not urlparse(image).scheme:
            target = (SITE / page).parent / unquote(image)
            assert target.is_file() and target.stat().st_size > 1000, image
    shot = tmp_path / "page.png"
    assert browse(page, f"--screenshot={shot}", "--window-size=1280,1000").returncode == 0
    import matplotlib.image

    pixels = matplotlib.image.imread(shot)
    assert pixels.shape[:2] == (1000, 1280) and pixels.std() > 0.05  # not a blank page
    keep = os.environ.get("QL_DOCS_SCREENSHOTS")
    if keep:
        shutil.copy(shot, Path(keep) / (page.replace("/", "_") + ".png"))


def test_the_gallery_page_shows_its_figure():
    images = [i for i in parse(SITE / "auto_examples/pendulum.html").images if "sphx_glr_pendulum" in i]
    assert images, "the pendulum page shows no figure of its own"


def test_no_internal_link_is_broken():
    broken = []
    pages = sorted(SITE.rglob("*.html"))
    parsed = {p: parse(p) for p in pages}
    for page, links in parsed.items():
        for href in links.links + links.images:
            url = urlparse(href)
            if url.scheme or href.startswith("//") or href.startswith("mailto:"):
                continue
            target = (page.parent / unquote(url.path)).resolve() if url.path else page
            if not target.exists():
                broken.append(f"{page.relative_to(SITE)} -> {href}")
            elif url.fragment and target.suffix == ".html" and target in parsed:
                if url.fragment not in parsed[target].ids:
                    broken.append(f"{page.relative_to(SITE)} -> {href} (no such anchor)")
    assert not broken, "\n".join(broken[:20])


def test_the_api_page_documents_each_public_name_once_under_its_import_name():
    import quorinlogic

    ids = parse(SITE / "api.html").ids
    assert [n for n in quorinlogic.__all__ if f"quorinlogic.{n}" not in ids] == []
    assert not [i for i in ids if i.startswith(("quorinlogic.system.System", "quorinlogic.terms."))]
