"""A system read from a FIS file
==============================

``quorinlogic.load`` reads MATLAB's and Octave's ``.fis`` files, with
MATLAB's numbers.  This one, ``data/fan.fis``, sets a fan's speed from
the temperature and the humidity, with a NOT (a negative index in its
rule list), don't-cares (0) and weights.  The script prints what it read,
evaluates it, explains one evaluation rule by rule, draws it, and writes
it for fuzzylite.  Drawing needs matplotlib (``pip install ".[plot]"``).
"""

# %%
# Reading the file
# ----------------
# Its rules are index lists; here they are read as text rules.
import warnings
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np

import quorinlogic as ql
from quorinlogic import plot

# The gallery runs a page without __file__; the data sits beside the script.
here = Path(globals().get("__file__", "fan.fis")).resolve().parent
s = ql.load(here / "data" / "fan.fis")
print(s)

# %%
# Evaluating it
# -------------
# MATLAB's centroid is the weighted mean of 101 samples of the output.
# Octave's ``evalfis`` integrates by the trapezoidal rule instead, which
# differs where the merged set is not 0 at the ends of the range: it gives
# 13.3 for the first row (a System's default ``"centroid"`` is Octave's).
for temperature, humidity in [(18, 30), (26, 20), (26, 90), (36, 50)]:
    speed = s(temperature=temperature, humidity=humidity)["speed"]
    print(f"{temperature} C, {humidity} % -> speed {speed:.1f} %")

# %%
# What each rule did at 26 C and 90 %
# -----------------------------------
outputs, rules = s.locations(temperature=26, humidity=90)
for text, height, consequents in rules:
    print(f"{height:.3f}  {text}")

# %%
# The terms and the surface
# -------------------------
fig = plt.figure(figsize=(12, 7), layout="constrained")
for k, name in enumerate(s.inputs + s.outputs):
    plot.terms(s, name, ax=fig.add_subplot(2, 3, k + 1))
plot.surface(s, "speed", "temperature", "humidity",
             ax=fig.add_subplot(2, 3, (4, 5), projection="3d"))
plot.output(s, "speed", ax=fig.add_subplot(2, 3, 6), temperature=26, humidity=90)

# %%
# Writing it for fuzzylite
# ------------------------
# FLL has no MATLAB centroid: it is written as fuzzylite's, with a
# warning that says how much the outputs move.
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    text = s.dumps("fll")
print(caught[0].message)
fll = ql.loads(text, "fll")
grid = {"temperature": np.linspace(15, 40, 26)[:, None],
        "humidity": np.linspace(0, 100, 11)}
moved = np.abs(fll.evaluate(grid)["speed"] - s.evaluate(grid)["speed"])
print(f"largest change over a 26 x 11 grid: {np.nanmax(moved):.4f}")
plt.show()
