"""The built documentation site, looked at in a real browser: headless
Chromium renders the front page, the API pages, every page of the user
guide and of the gallery; each has its title and its figures, no code
block scrolls sideways at a laptop's width, and no internal link of the
site is broken.  QL_DOCS_SCREENSHOTS names a folder to keep each page's
screenshot in.

Runs where QL_DOCS_HTML names the built site (.ci/docs sets it), and
needs Chromium there; skipped where no site is named."""

import html.parser
import json
import os
import re
import shutil
import subprocess
from pathlib import Path
from urllib.parse import unquote, urlparse

import pytest

from conftest import browser

SITE = Path(os.environ.get("QL_DOCS_HTML", "")) if os.environ.get("QL_DOCS_HTML") else None
BROWSER = browser()
pytestmark = (pytest.mark.needs("chromium") if SITE else
              pytest.mark.skip(reason="needs a built site named in QL_DOCS_HTML (.ci/docs)"))

ROOT = Path(__file__).resolve().parents[1]


def gallery_pages(folder, built):
    """(page, title) of every script of a gallery folder: the title is the
    first line of its docstring."""
    pages = []
    for script in sorted((ROOT / folder).glob("*.py")):
        title = script.read_text().split('"""')[1].strip().splitlines()[0]
        pages.append((f"{built}/{script.stem}.html", title))
    return pages


PAGES = [
    ("index.html", "cQuorinLogic"),
    ("api.html", "API"),
    ("semantics.html", "Semantics reference"),
    ("autoapi/cQuorinLogic/index.html", "cQuorinLogic"),
    ("auto_tutorials/index.html", "User guide"),
    ("auto_examples/index.html", "Gallery"),
    *gallery_pages("tutorials", "auto_tutorials"),
    *gallery_pages("examples", "auto_examples"),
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
    uri = page if page.startswith("file:") else (SITE / page).as_uri()
    return subprocess.run([BROWSER, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", *flags,
                           uri], capture_output=True, text=True, timeout=120)


# A page of our own frames the site's page at 1280 pixels and writes, for
# every <pre> that scrolls sideways, its longest line, and for every one
# that scrolls up and down (a block cut to a fixed height, whose scroll
# bar a browser may not show), its last line, into its own DOM, which
# Chromium dumps.
PROBE = """<html><body><iframe id="page" src="%s" width="1280" height="1000"></iframe>
<pre id="overflow">not measured</pre><script>
document.getElementById("page").onload = function () {
  var wide = [], cut = [];
  this.contentDocument.querySelectorAll("pre").forEach(function (pre) {
    var lines = pre.textContent.trim().split("\\n");
    if (pre.scrollWidth > pre.clientWidth + 1) {
      wide.push(lines.reduce(function (a, b) { return b.length > a.length ? b : a; }));
    }
    if (pre.scrollHeight > pre.clientHeight + 1) {
      cut.push(lines[lines.length - 1]);
    }
  });
  document.getElementById("overflow").textContent = JSON.stringify({wide: wide, cut: cut});
};
</script></body></html>"""


@pytest.fixture(autouse=True, scope="module")
def site():
    assert (SITE / "index.html").is_file(), f"QL_DOCS_HTML names {SITE}, which holds no built site"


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
    probe = tmp_path / "probe.html"
    probe.write_text(PROBE % (SITE / page).as_uri())
    dom = browse(probe.as_uri(), "--dump-dom", "--allow-file-access-from-files", "--virtual-time-budget=10000")
    text = dom.stdout.split('<pre id="overflow">', 1)[1].split("</pre>", 1)[0]
    overflow = json.loads(html.unescape(text))
    assert overflow["wide"] == [], f"code blocks wider than the page: {overflow['wide']}"
    assert overflow["cut"] == [], f"blocks cut short, ending unseen with: {overflow['cut']}"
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


def test_no_page_shows_the_repr_of_a_plotting_object():
    shown = [f"{page.relative_to(SITE)}: {hit}" for page in sorted(SITE.rglob("*.html"))
             for hit in re.findall(r"&lt;(?:Axes|matplotlib\.[\w.]+|mpl_toolkits\.[\w.]+)[^&]{0,40}", page.read_text())]
    assert not shown, "\n".join(shown[:10])
