"""Ten million tipping decisions with Dask: one quorinlogic.evaluate per block.

Every task builds its own controller from a small factory function, so
that Dask ships the function, not the controller (controllers pickle too
once quorinlogic is imported, for process-based schedulers).  On one
machine the threaded scheduler runs the blocks in parallel threads, and each
block's evaluation releases the interpreter lock; on a cluster the same code
runs on the workers.

    pip install ".[dask]"
    python examples/dask_batch.py [--inputs 10000000] [--scheduler threads|synchronous]
"""

import argparse
import sys
import time

import numpy as np

import cQuorinLogic as q
import quorinlogic


def tipping_controller():
    """The factory: the tipping system of examples/tipping.py."""
    poor, average, good = q.DecreasingRamp(0, 5), q.Triangle(0, 5, 10), q.IncreasingRamp(5, 10)
    controller = q.Controller(np.linspace(0.0, 25.0, 101), q.Centroid)
    controller.AddRule(((poor, poor), q.DecreasingRamp(0, 13)))
    controller.AddRule(((average, average), q.Triangle(0, 13, 25)))
    controller.AddRule(((good, good), q.IncreasingRamp(13, 25)))
    return controller


def evaluate_block(block, factory=tipping_controller):
    # One thread per task: Dask's scheduler already runs the blocks in parallel.
    return quorinlogic.evaluate(factory(), block, threads=1)


def tips(inputs, chunk_rows=1_000_000):
    """The tip of every row of `inputs`, a dask array of shape (N, 2)."""
    import dask.array as da

    inputs = da.asarray(inputs).rechunk((chunk_rows, 2))
    return inputs.map_blocks(evaluate_block, drop_axis=1, dtype=np.float64)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inputs", type=int, default=10_000_000)
    parser.add_argument("--scheduler", choices=["threads", "synchronous"], default="threads")
    args = parser.parse_args(argv)
    try:
        import dask.array as da
    except ImportError:
        print('this example needs dask: pip install ".[dask]"', file=sys.stderr)
        return 2
    inputs = da.random.default_rng(0).uniform(0.0, 10.0, size=(args.inputs, 2), chunks=(1_000_000, 2))
    start = time.perf_counter()
    result = tips(inputs).compute(scheduler=args.scheduler)
    elapsed = time.perf_counter() - start
    print(f"{args.inputs:,} tips in {elapsed:.2f} s ({elapsed / args.inputs * 1e9:.0f} ns per input), "
          f"mean {np.nanmean(result):.3f}%, {np.isnan(result).sum():,} inputs where no rule fires")
    return 0


if __name__ == "__main__":
    sys.exit(main())
