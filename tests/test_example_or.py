"""The OR tipping example against an independent model that writes each OR
as the maximum of its two degrees, which is what the pairs of rules of the
example must add up to."""

import os
import runpy
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import model

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "tipping_or.py"


def or_model_tip(service, food, samples):
    tip = np.linspace(0.0, 30.0, samples).tolist()
    poor = model.decreasing_ramp(0.0, 5.0, service)
    good = model.triangle(0.0, 5.0, 10.0, service)
    excellent = model.increasing_ramp(5.0, 10.0, service)
    rancid = model.decreasing_ramp(1.0, 3.0, food)
    delicious = model.increasing_ramp(7.0, 9.0, food)
    groups = [
        (max(poor, rancid), [model.triangle(0.0, 5.0, 10.0, t) for t in tip]),
        (good, [model.triangle(10.0, 15.0, 20.0, t) for t in tip]),
        (max(excellent, delicious), [model.triangle(20.0, 25.0, 30.0, t) for t in tip]),
    ]
    aggregated = [0.0] * samples
    for strength, consequent in groups:
        if strength != 0.0:
            aggregated = [max(a, min(c, strength)) for a, c in zip(aggregated, consequent)]
    return model.centroid(aggregated, tip)


@pytest.fixture(scope="module")
def tipping_or():
    import matplotlib

    matplotlib.use("Agg")  # the example draws, and ends with plt.show()
    return runpy.run_path(str(EXAMPLE))


@pytest.mark.parametrize("samples", [101, 301])
def test_or_rules_match_the_model(tipping_or, samples):
    controller = tipping_or["build"](samples)
    for service in [0.0, 2.0, 4.5, 5.0, 6.5, 10.0]:
        for food in [0.0, 2.0, 5.0, 8.0, 10.0]:
            got = controller((service, food))
            want = or_model_tip(service, food, samples)
            assert model.same_bits(got, want), (service, food, got, want)


def test_every_input_fires_a_rule(tipping_or):
    controller = tipping_or["build"]()
    grid = np.linspace(0.0, 10.0, 21)
    assert all(np.isfinite(controller((s, f))) for s in grid for f in grid)


def test_the_always_true_set_is_one_for_every_input(tipping_or):
    x = np.array([-np.inf, -1e308, 0.0, -0.0, 5.0, np.inf, np.nan])
    assert tipping_or["ANY"](x).tolist() == [1.0] * len(x)


def test_example_prints_its_table():
    # The example draws too: off screen here.
    result = subprocess.run([sys.executable, str(EXAMPLE)], capture_output=True, text=True, timeout=60,
                            env={**os.environ, "MPLBACKEND": "Agg"})
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[3].split() == ["5.0", "5.0", "15.000%"]
