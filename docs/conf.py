"""The documentation site: getting started, the semantics reference, the
API of both modules (cQuorinLogic's from its stub, which holds its
docstrings), the gallery of examples/ (run at build time) and the benchmark
tables.  Build: sphinx-build -W -b html docs docs/_build/html"""

import shutil
import warnings
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]

project = "cQuorinLogic"
author = "The cQuorinLogic developers"
release = "2.1.0"
extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "sphinx.ext.napoleon",
    "autoapi.extension",
    "sphinx_gallery.gen_gallery",
]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
exclude_patterns = ["_build", "sg_execution_times.rst"] + [f"{g}/*.{s}" for g in ("auto_examples", "auto_tutorials")
                                                           for s in ("ipynb", "py", "zip", "json", "md5")]
myst_heading_anchors = 3
html_theme = "pydata_sphinx_theme"
html_title = "cQuorinLogic"
html_theme_options = {"navigation_with_keys": False, "show_toc_level": 2}
html_static_path = ["_static"]
html_css_files = ["wide.css"]
suppress_warnings = ["myst.header", "autoapi.python_import_resolution", "config.cache"]

# cQuorinLogic's docstrings live in its stub (the module itself has none, as
# its interface fixes); autoapi renders the stub.
autoapi_type = "python"
autoapi_dirs = [str(ROOT / "docs" / "_stub")]
autoapi_root = "autoapi"
autoapi_add_toctree_entry = False
autoapi_options = ["members", "undoc-members", "show-module-summary"]
autoapi_keep_files = False
stub_dir = ROOT / "docs" / "_stub"
stub_dir.mkdir(exist_ok=True)
(stub_dir / "cQuorinLogic.pyi").write_text((ROOT / "src" / "cQuorinLogic.pyi").read_text())

# The API page's tables of kinds, written from the native tables that the
# engine computes with, so that a kind cannot be missing from them.
def _kinds_tables():
    import quorinlogic  # noqa: F401  (the native tables load with it)
    from quorinlogic._library import native

    connectives = native.connectives()
    lines = ["| shape | parameters |", "|---|---|"]
    for row in native.kinds():
        names, count = row["parameters"], row["count"]
        params = ", ".join(names) if names else ("points (x, y), ..." if count == -1 else "coefficients, ...")
        lines.append(f"| {{py:func}}`~quorinlogic.{row['name']}` | {params} |")
    lines += ["", "| operator | names |", "|---|---|",
              "| conjunction, implication (t-norms) | " + ", ".join(f"`{n}`" for n in connectives["tnorm"]) + " |",
              "| disjunction, aggregation (s-norms) | " + ", ".join(f"`{n}`" for n in connectives["snorm"]) + " |",
              "| hedges | " + ", ".join(f"`{n}`" for n in connectives["hedge"]) + " |",
              "| defuzzifiers | " + ", ".join(f"`{n}`" for n in native.defuzzifiers) + " |",
              "| activation methods | " + ", ".join(f"`{n}`" for n in native.activations) + " |"]
    out = Path(__file__).resolve().parent / "_build" / "generated" / "kinds.md"
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text("\n".join(lines) + "\n")


_kinds_tables()

autodoc_member_order = "bysource"
autodoc_default_options = {"members": True}

# Each gallery's pages in reading order: the user guide's, then the
# gallery's; a page not listed comes after them, by file name.
ORDER = ["first_system", "shapes", "rules", "operators", "kinds", "files", "command_line", "many_inputs", "why_this_answer", "deploying",
         "learning", "coming_from",
         "tipping", "tipping_or", "pendulum", "washing_machine", "takagi_sugeno", "loaded_fis", "learn_mackey_glass",
         "learn_sinc", "dask_batch", "bare_form", "gaussian"]


def reading_order(filename):
    stem = Path(filename).stem
    return (ORDER.index(stem) if stem in ORDER else len(ORDER), stem)


SOURCES = [ROOT / "tutorials", ROOT / "examples"]
_present = {}


def keep_sources_clean(gallery_conf, fname, when):
    """The gallery runs each page in its source folder, where the pages
    that show files write them: what a page wrote there is removed once
    it has run, so that building leaves the sources as they were."""
    for folder in SOURCES:
        names = set(folder.iterdir())
        if when == "before":
            _present[folder] = names
            continue
        for path in names - _present.get(folder, names):
            shutil.rmtree(path) if path.is_dir() else path.unlink()


_strict = []


def warnings_are_errors(gallery_conf, fname, when):
    """A page runs with any warning an error, as tests/test_guide.py runs
    it: the build checks each page as that test does (CI runs it only
    here, not once more)."""
    if when == "before":
        _strict.append(warnings.catch_warnings())
        _strict[-1].__enter__()
        warnings.simplefilter("error")
    elif _strict:
        _strict.pop().__exit__(None, None, None)


# Both galleries run their scripts top to bottom; each figure a cell draws
# is shown under it.
sphinx_gallery_conf = {
    "examples_dirs": [str(folder) for folder in SOURCES],
    "gallery_dirs": ["auto_tutorials", "auto_examples"],
    "filename_pattern": r"\.py$",
    "matplotlib_animations": False,
    # A cell's last expression is shown only for a notebook's view of it
    # (a System's); the Axes and legends that plotting calls return are not.
    "capture_repr": ("_repr_html_",),
    "reset_modules": ("matplotlib", keep_sources_clean, warnings_are_errors),
    "reset_modules_order": "both",
    "download_all_examples": False,
    "remove_config_comments": True,
    "show_signature": False,
    "within_subsection_order": reading_order,
}
