"""Ten million tipping decisions with Dask
========================================

One native batch per block of a Dask array (``pip install ".[dask]"``).
Each task builds its own controller from a small factory function, so
that Dask ships the function, not the controller; on one machine the
threaded scheduler runs the blocks in parallel threads, and each block's
evaluation releases the interpreter lock.  A ``quorinlogic.System`` of the
same rules pickles, so Dask can also ship it into the tasks: that is what
Dask's process scheduler and a cluster of ``dask.distributed`` need (the
tests run it on the process scheduler; a script that starts processes
needs the ``if __name__ == "__main__":`` guard of Python's
multiprocessing, which a page of this gallery does not have).  Drawing
needs matplotlib (``pip install ".[plot]"``).
"""

# %%
# One batch per block
# -------------------
import time

import dask.array as da
import matplotlib.pyplot as plt
import numpy as np

import cQuorinLogic as q
import quorinlogic


def tipping_controller():
    """The factory: the tipping system of the classic tipping example."""
    poor, average = q.DecreasingRamp(0, 5), q.Triangle(0, 5, 10)
    good = q.IncreasingRamp(5, 10)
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
    sets = dict(poor=quorinlogic.ramp(5, 0), average=quorinlogic.triangle(0, 5, 10),
                good=quorinlogic.ramp(5, 10))
    s.input("service", 0, 10, **sets)
    s.input("food", 0, 10, **sets)
    s.output("tip", 0, 25, low=quorinlogic.ramp(13, 0),
             medium=quorinlogic.triangle(0, 13, 25), high=quorinlogic.ramp(13, 25))
    s.rule("if service is poor and food is poor then tip is low")
    s.rule("if service is average and food is average then tip is medium")
    s.rule("if service is good and food is good then tip is high")
    return s


def evaluate_system_block(block, system):
    columns = {"service": block[:, 0], "food": block[:, 1]}
    return system.evaluate(columns, threads=1)["tip"]


def tips(inputs, chunk_rows=1_000_000, system=None):
    """The tip of every row of `inputs`, a dask array of shape (N, 2); with
    a System, that System (pickled into the tasks) evaluates the blocks."""
    inputs = da.asarray(inputs).rechunk((chunk_rows, 2))
    if system is not None:
        return inputs.map_blocks(evaluate_system_block, system, drop_axis=1,
                                 dtype=np.float64)
    return inputs.map_blocks(evaluate_block, drop_axis=1, dtype=np.float64)


# %%
# Ten million rows on the threaded scheduler
# ------------------------------------------
# The times are those of the machine that built this page.
n = 10_000_000
inputs = da.random.default_rng(0).uniform(0.0, 10.0, size=(n, 2), chunks=(1_000_000, 2))
results = {}
for label, system in [("controller factory", None),
                      ("pickled System", tipping_system())]:
    start = time.perf_counter()
    results[label] = tips(inputs, system=system).compute(scheduler="threads")
    elapsed = time.perf_counter() - start
    print(f"{label}: {n:,} tips in {elapsed:.2f} s "
          f"({elapsed / n * 1e9:.0f} ns per input)")
a, b = results.values()
print("the same bits:", np.array_equal(a.view(np.uint64), b.view(np.uint64)))

# %%
# The tips of the first 100,000 rows
# ----------------------------------
rows = inputs[:100_000].compute()
fig, ax = plt.subplots(figsize=(7, 5), layout="constrained")
dots = ax.scatter(rows[:, 0], rows[:, 1], c=a[:100_000], s=1, cmap="viridis")
ax.set(xlabel="service", ylabel="food", title="the tip of 100,000 random inputs")
fig.colorbar(dots, label="tip (%)")
plt.show()
