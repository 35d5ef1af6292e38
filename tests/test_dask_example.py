"""The Dask example, on Dask's synchronous and threaded schedulers."""

import runpy
from pathlib import Path

import numpy as np
import pytest

pytestmark = pytest.mark.needs("dask")

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "dask_batch.py"


@pytest.fixture(scope="module")
def example():
    import matplotlib

    matplotlib.use("Agg")  # the example draws
    return runpy.run_path(str(EXAMPLE))


@pytest.mark.parametrize("system", [False, True], ids=["controller", "system"])
@pytest.mark.parametrize("scheduler", ["synchronous", "threads", "processes"])
def test_dask_blocks_give_the_controllers_results(example, scheduler, system):
    import dask.array as da

    inputs = np.random.default_rng(2).uniform(0.0, 10.0, (10_000, 2))
    if scheduler == "processes" and not system:
        pytest.skip("a factory function defined by runpy does not pickle by reference")
    tips = example["tips"](da.from_array(inputs), chunk_rows=1_500,
                           system=example["tipping_system"]() if system else None)
    got = tips.compute(scheduler=scheduler)
    controller = example["tipping_controller"]()
    expected = np.array([controller(tuple(row)) for row in inputs])
    assert np.array_equal(got.view(np.uint64), expected.view(np.uint64))
