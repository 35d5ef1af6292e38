"""Ten million tipping decisions with Dask: one quorinlogic.evaluate per block.

Every task builds its own controller from a small factory function, so
that Dask ships the function, not the controller.  On one machine the
threaded scheduler runs the blocks in parallel threads, and each block's
evaluation releases the interpreter lock.  With `--system`, the blocks are
evaluated by a quorinlogic.System of the same rules instead, which Dask
pickles into the tasks: that is what process schedulers and clusters need.
`--scheduler processes` uses Dask's process pool, `--scheduler distributed`
a LocalCluster of worker processes (pip install distributed).

    pip install ".[dask]"
    python examples/dask_batch.py [--inputs 10000000] [--scheduler threads|synchronous|processes|distributed]
                                  [--system]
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


def tipping_system():
    """The same system as text rules: the same bits as the controller."""
    s = quorinlogic.System("tipping")
    sets = dict(poor=quorinlogic.ramp(5, 0), average=quorinlogic.triangle(0, 5, 10), good=quorinlogic.ramp(5, 10))
    s.input("service", 0, 10, **sets)
    s.input("food", 0, 10, **sets)
    s.output("tip", 0, 25, low=quorinlogic.ramp(13, 0), medium=quorinlogic.triangle(0, 13, 25),
             high=quorinlogic.ramp(13, 25))
    s.rule("if service is poor and food is poor then tip is low")
    s.rule("if service is average and food is average then tip is medium")
    s.rule("if service is good and food is good then tip is high")
    return s


def evaluate_system_block(block, system):
    return system.evaluate({"service": block[:, 0], "food": block[:, 1]}, threads=1)["tip"]


def tips(inputs, chunk_rows=1_000_000, system=None):
    """The tip of every row of `inputs`, a dask array of shape (N, 2); with
    a System, that System (pickled into the tasks) evaluates the blocks."""
    import dask.array as da

    inputs = da.asarray(inputs).rechunk((chunk_rows, 2))
    if system is not None:
        return inputs.map_blocks(evaluate_system_block, system, drop_axis=1, dtype=np.float64)
    return inputs.map_blocks(evaluate_block, drop_axis=1, dtype=np.float64)


def main(argv=None):
    parser = argparse.ArgumentParser(description=(__doc__ or "").strip().partition("\n")[0])
    parser.add_argument("--inputs", type=int, default=10_000_000)
    parser.add_argument("--scheduler", choices=["threads", "synchronous", "processes", "distributed"],
                        default="threads")
    parser.add_argument("--system", action="store_true", help="evaluate with a quorinlogic.System")
    args = parser.parse_args(argv)
    try:
        import dask.array as da
    except ImportError:
        print('this example needs dask: pip install ".[dask]"', file=sys.stderr)
        return 2
    inputs = da.random.default_rng(0).uniform(0.0, 10.0, size=(args.inputs, 2), chunks=(1_000_000, 2))
    system = tipping_system() if args.system else None
    if args.scheduler == "distributed":
        try:
            from dask.distributed import Client, LocalCluster
        except ImportError:
            print("--scheduler distributed needs distributed: pip install distributed", file=sys.stderr)
            return 2
        with LocalCluster(processes=True, n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            start = time.perf_counter()
            result = client.compute(tips(inputs, system=system)).result()
            elapsed = time.perf_counter() - start
    else:
        start = time.perf_counter()
        result = tips(inputs, system=system).compute(scheduler=args.scheduler)
        elapsed = time.perf_counter() - start
    print(f"{args.inputs:,} tips in {elapsed:.2f} s ({elapsed / args.inputs * 1e9:.0f} ns per input), "
          f"mean {np.nanmean(result):.3f}%, {np.isnan(result).sum():,} inputs where no rule fires")
    return 0


if __name__ == "__main__":
    # Exits only on failure, so that a gallery that runs the script goes on.
    if status := main():
        sys.exit(status)
