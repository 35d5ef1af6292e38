"""The README's main command: the tipping example, checked against a pure
Python model of the whole inference."""

import os
import runpy
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import model

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "tipping.py"


def model_tip(service, food, samples, defuzzify):
    # The sample points themselves are NumPy's, as the example makes them.
    tip = np.linspace(0.0, 25.0, samples).tolist()
    poor = lambda v: model.decreasing_ramp(0.0, 5.0, v)
    average = lambda v: model.triangle(0.0, 5.0, 10.0, v)
    good = lambda v: model.increasing_ramp(5.0, 10.0, v)
    rules = [
        ((poor, poor), [model.decreasing_ramp(0.0, 13.0, t) for t in tip]),
        ((average, average), [model.triangle(0.0, 13.0, 25.0, t) for t in tip]),
        ((good, good), [model.increasing_ramp(13.0, 25.0, t) for t in tip]),
    ]
    aggregated = [0.0] * samples
    for (a, b), consequent in rules:
        s = model.firing_strength([a(service), b(food)])
        if s != 0.0:
            aggregated = model.aggregation(aggregated, model.implication(s, consequent))
    if defuzzify == "SmallestOfMaxima":
        best = max(range(samples), key=lambda i: (aggregated[i], -i))
        return tip[best]
    return getattr(model, defuzzify.lower())(aggregated, tip)


@pytest.fixture(scope="module")
def tipping(tmp_path_factory):
    import matplotlib

    matplotlib.use("Agg")  # the example draws, and saves its figures where there is no display
    here = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("tipping"))
    try:
        return runpy.run_path(str(EXAMPLE))
    finally:
        os.chdir(here)


@pytest.mark.parametrize("samples", [101, 1001])
@pytest.mark.parametrize("defuzzify", ["Centroid", "Bisector", "SmallestOfMaxima"])
def test_tipping_matches_the_model(tipping, samples, defuzzify):
    controller = tipping["build"](samples, tipping["DEFUZZIFIERS"][defuzzify])
    for service in [0.0, 1.5, 3.0, 5.0, 6.5, 8.0, 10.0]:
        for food in [0.0, 2.5, 5.0, 7.5, 9.0]:
            got = controller((service, food))
            want = model_tip(service, food, samples, defuzzify)
            assert model.same_bits(got, want), (service, food, got, want)


def test_example_prints_its_table_and_saves_its_figures_without_a_display(tmp_path):
    # No display, as the README's first command on a server: the figures
    # go to files in the current folder, and the example says so.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "MPLBACKEND")}
    result = subprocess.run([sys.executable, str(EXAMPLE)], capture_output=True, text=True, timeout=60, env=env,
                            cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    lines = result.stdout.splitlines()
    assert lines[0].split() == ["service", "food", "Centroid", "Bisector", "SmallestOfMaxima"]
    assert lines[2].split() == ["5.0", "5.0", "12.667%", "12.750%", "13.000%"]
    figures = ["tipping_1.png", "tipping_2.png", "tipping_3.png"]
    assert lines[-1] == "no display: the figures are in " + ", ".join(figures)
    assert sorted(p.name for p in tmp_path.iterdir()) == figures
    assert all((tmp_path / name).read_bytes().startswith(b"\x89PNG") for name in figures)
