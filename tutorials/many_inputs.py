"""Many inputs: batches, threads, Dask
====================================

A System evaluates arrays of inputs natively, without the interpreter
lock, on worker threads, and each result is the same bits as a call with
that row alone.  This page evaluates a grid, a million rows on one thread
and on all of them, a batch of a ``cQuorinLogic.Controller``, and a Dask
array ten times larger than one batch (``pip install ".[dask]"``).
"""

# %%
# Arrays broadcast
# ----------------
# ``s.evaluate`` takes a mapping of input names to arrays, which
# broadcast against each other as NumPy's do, and gives a mapping of
# output names to arrays of their broadcast shape.
import os
import pickle
import time

import matplotlib.pyplot as plt
import numpy as np

import quorinlogic as ql


def tipping():
    s = ql.System("tipping")
    s.input("service", 0, 10, poor=ql.gaussian(0, 1.5),
            good=ql.gaussian(5, 1.5), excellent=ql.gaussian(10, 1.5))
    s.input("food", 0, 10, rancid=ql.trapezoid(0, 0, 1, 3),
            delicious=ql.trapezoid(7, 9, 10, 10))
    s.output("tip", 0, 30, cheap=ql.triangle(0, 5, 10),
             average=ql.triangle(10, 15, 20), generous=ql.triangle(20, 25, 30))
    s.rule("if service is poor or food is rancid then tip is cheap")
    s.rule("if service is good then tip is average")
    s.rule("if service is excellent or food is delicious then tip is generous")
    return s


s = tipping()
service = np.linspace(0, 10, 5)[:, None]     # a column ...
food = np.linspace(0, 10, 3)                 # ... and a row: a 5 x 3 grid
grid = s.evaluate({"service": service, "food": food})["tip"]
print(grid.round(3))
assert grid[1, 2] == s(service=2.5, food=10.0)["tip"]   # the same bits

# %%
# A fine grid is one call: 401 x 401 inputs.
service, food = np.linspace(0, 10, 401)[:, None], np.linspace(0, 10, 401)
tip = s.evaluate({"service": service, "food": food})["tip"]
fig, ax = plt.subplots(figsize=(6, 4.5), layout="constrained")
image = ax.imshow(tip, origin="lower", extent=(0, 10, 0, 10), cmap="viridis")
ax.set(xlabel="food", ylabel="service", title="the tip over 160,801 inputs")
fig.colorbar(image, label="tip")

# %%
# Threads
# -------
# ``threads=None`` (the default) uses the usable cores; ``threads=1`` one.
# Rows are shared out in blocks, and the result does not depend on the
# number of threads.  The times are this page's build machine's.
rng = np.random.default_rng(0)
n = 1_000_000
rows = {"service": rng.uniform(0, 10, n), "food": rng.uniform(0, 10, n)}


def best_of(threads, repeats=3):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        out = s.evaluate(rows, threads=threads)["tip"]
        times.append(time.perf_counter() - start)
    return min(times), out


one, tips_one = best_of(1)
every, tips_all = best_of(None)
if hasattr(os, "sched_getaffinity"):
    cores = len(os.sched_getaffinity(0))
else:
    cores = os.cpu_count()
print(f"one thread: {one * 1e3:6.1f} ms, {one * 1e9 / n:5.0f} ns a row")
print(f"{cores} cores: {every * 1e3:7.1f} ms")
assert np.array_equal(tips_one, tips_all)

# %%
# Inputs that are not numbers
# ---------------------------
# A NaN input gives NaN outputs, or an error naming its row with
# ``when_input_is_nan="raise"``; each output has a value for when no
# rule fires (``when_no_rule_fires``: NaN, a number or ``"raise"``).
holes = {"service": np.array([3.0, np.nan]), "food": np.array([8.0, 8.0])}
print(s.evaluate(holes)["tip"])
strict = ql.System("strict", when_input_is_nan="raise")
strict.input("x", 0, 1, on=ql.ramp(0, 1))
strict.output("y", 0, 1, on=ql.ramp(0, 1))
strict.rule("if x is on then y is on")
try:
    strict.evaluate({"x": np.array([0.5, 0.25, np.nan])})
except ValueError as error:
    print(error)

# %%
# Controllers of the exact module
# -------------------------------
# ``quorinlogic.evaluate(controller, inputs)`` is the batch of a
# ``cQuorinLogic.Controller``: inputs of shape (N, k), one result per row,
# each the bits of ``controller(row)``.  ``s.controller`` gives one from a
# System where the rules can be written as one.
m = ql.System("module")
sets = dict(poor=ql.ramp(5, 0), average=ql.triangle(0, 5, 10),
            good=ql.ramp(5, 10))
m.input("service", 0, 10, **sets)
m.input("food", 0, 10, **sets)
m.output("tip", 0, 25, low=ql.ramp(13, 0), medium=ql.triangle(0, 13, 25),
         high=ql.ramp(13, 25))
m.rule("if service is poor and food is poor then tip is low")
m.rule("if service is average and food is average then tip is medium")
m.rule("if service is good and food is good then tip is high")
controller = m.controller("tip")
inputs = np.column_stack([rows["service"][:10], rows["food"][:10]])
batch = ql.evaluate(controller, inputs)
assert batch[3] == controller(tuple(inputs[3]))
print(batch.round(3))

# %%
# Dask
# ----
# A System pickles, so Dask can ship it into its tasks: each block of a
# Dask array is one native batch.  With several threads per block and
# Dask's threaded scheduler, the two would compete for the cores: one
# thread per block lets Dask run the blocks side by side.
import dask.array as da

print(len(pickle.dumps(s)), "bytes pickled")


def tips_of(block, system):
    columns = {"service": block[:, 0], "food": block[:, 1]}
    return system.evaluate(columns, threads=1)["tip"]


n = 10_000_000
pairs = da.random.default_rng(1).uniform(0, 10, size=(n, 2),
                                         chunks=(1_000_000, 2))
lazy = pairs.map_blocks(tips_of, s, drop_axis=1, dtype=np.float64)
start = time.perf_counter()
tips = lazy.compute(scheduler="threads")
seconds = time.perf_counter() - start
print(f"{n:,} rows in {seconds:.2f} s; mean tip {tips.mean():.3f}")
first = pairs[:5].compute()
assert np.array_equal(tips[:5], tips_of(first, s))
