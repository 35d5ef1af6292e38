"""The test matrix: every supported Python with the newest NumPy that pip
resolves for it, and the oldest supported NumPy.

Each session builds and installs the package from this checkout as a user's
`pip install .` does (in pip's isolated build environment), checks that the
import is silent with warnings turned into errors, and runs the README's test
command.  `nox` runs them all; `nox -s tests-3.12` one of them.
"""

import nox

PYTHONS = ["3.10", "3.11", "3.12", "3.13"]
# The NumPy floor, the same in pyproject.toml and meson.build.
OLDEST_NUMPY = "2.1"

nox.options.default_venv_backend = "venv"
nox.options.error_on_missing_interpreters = True


def install_and_test(session, *requirements):
    session.install(".[test]", *requirements)
    # The Tsukamoto oracle, which declares numpy<2 and runs with NumPy 2.
    session.install("--no-deps", "pyfuzzylite==8.0.6")
    session.run("python", "-c", "import numpy; print('NumPy', numpy.__version__)")
    session.run("python", "-W", "error", "-c", "import cQuorinLogic, quorinlogic")
    session.run("python", "-m", "pytest", *session.posargs)


@nox.session(python=PYTHONS)
def tests(session):
    install_and_test(session)


@nox.session(name="oldest-numpy", python="3.12")
def oldest_numpy(session):
    install_and_test(session, f"numpy=={OLDEST_NUMPY}.*")
