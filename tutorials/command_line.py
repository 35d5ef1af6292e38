"""The command line
=================

``python -m quorinlogic`` works on systems in their files (``.fis``,
``.fll``, ``.fcl``, told by the suffix) without a line of Python::

    python -m quorinlogic convert IN OUT [--strict]
    python -m quorinlogic evaluate SYSTEM INPUTS.csv [-o OUT.csv]
    python -m quorinlogic plot SYSTEM OUT.png
    python -m quorinlogic describe SYSTEM
    python -m quorinlogic explain SYSTEM NAME=VALUE ...

Warnings go to standard error; an error exits with status 1 and its
message.  This page runs each command on a small system and shows what
it prints.
"""

# %%
# A system to work on, written from Python as an FLL file.
import subprocess
import sys
from pathlib import Path

import matplotlib.image
import matplotlib.pyplot as plt

import quorinlogic as ql

s = ql.System("tipper")
s.input("service", 0, 10, poor=ql.gaussian(0, 1.5), good=ql.gaussian(5, 1.5),
        excellent=ql.gaussian(10, 1.5))
s.input("food", 0, 10, rancid=ql.trapezoid(0, 0, 1, 3),
        delicious=ql.trapezoid(7, 9, 10, 10))
s.output("tip", 0, 30, cheap=ql.triangle(0, 5, 10),
         average=ql.triangle(10, 15, 20), generous=ql.triangle(20, 25, 30),
         defuzzifier="weighted_mean",
         sampling="midpoints", samples=100)
s.rule("if service is poor or food is rancid then tip is cheap")
s.rule("if service is good then tip is average")
s.rule("if service is excellent or food is delicious then tip is generous")
s.save("tipper.fll")


def run(*args):
    """Runs ``python -m quorinlogic ARGS`` and shows what it prints."""
    print("$ python -m quorinlogic", " ".join(args))
    done = subprocess.run([sys.executable, "-m", "quorinlogic", *args],
                          capture_output=True, text=True)
    print(done.stdout + done.stderr, end="")
    if done.returncode:
        print(f"(exit status {done.returncode})")


# %%
# describe
# --------
# The variables, the rules and each rule block's kind.
run("describe", "tipper.fll")

# %%
# explain
# -------
# One evaluation, rule by rule: each consequent's height (and, for a
# Takagi-Sugeno output, the value it weighs), then each fired rule's share
# of each output in words (see the page "Why this answer"); a name given
# twice is an error.
run("explain", "tipper.fll", "service=3", "food=8")

# %%
# evaluate
# --------
# Rows from a CSV file whose header names the inputs, in any order; other
# columns are copied through, and a column per output is added.
Path("inputs.csv").write_text("table,food,service\n1,8,3\n2,2,9\n3,5,5\n")
run("evaluate", "tipper.fll", "inputs.csv")

# %%
# convert
# -------
# From one format to another.  What the target cannot hold exactly is
# written as the nearest it can, with a warning that says by how much the
# outputs move; ``--strict`` refuses instead.  What the target cannot say
# at all (an Octave hedge in FLL, a chained rule in FIS: the page on files
# lists them) is refused either way, and nothing is written.
run("convert", "tipper.fll", "tipper.fis")
run("convert", "--strict", "tipper.fll", "tipper.fis")

# %%
# Errors name the file, the line and the closest known word.
text = Path("tipper.fll").read_text()
Path("broken.fll").write_text(text.replace("range:", "rnage:", 1))
run("describe", "broken.fll")

# %%
# plot
# ----
# The terms of every variable, and the surface of each output over the
# first two inputs, in one picture.
run("plot", "tipper.fll", "tipper.png")
fig, ax = plt.subplots(figsize=(12, 8), layout="constrained")
ax.imshow(matplotlib.image.imread("tipper.png"))
ax.set_axis_off()
plt.show()
