"""Coming from scikit-fuzzy, simpful, MATLAB or fuzzylite
=======================================================

Each shape and operator by its name in MATLAB, Octave, scikit-fuzzy and
fuzzylite, with the parameters in each one's order; then the same tipping
system in each library, evaluated at the same inputs, and the conventions
that make their numbers differ.  This page runs
scikit-fuzzy and simpful (``pip install scikit-fuzzy simpful networkx
packaging``), and Octave's ``evalfis`` and the ``fuzzylite`` command
where they are installed (Debian: ``octave-fuzzy-logic-toolkit``,
``fuzzylite``).

The food's terms are written as trapezoids reaching past the range,
``trapezoid(-1, 0, 1, 3)`` rather than the shoulder ``(0, 0, 1, 3)``:
the same degrees over [0, 10], and Octave's toolkit refuses a ``trapmf``
whose first two (or last two) parameters are equal, which MATLAB
accepts.
"""

# %%
# The names in each tool
# ----------------------
# Each shape with its parameters in each tool's order: MATLAB's
# ``gaussmf`` takes ``[sigma mean]``, so ``gaussmf [1.5 5]`` is
# ``ql.gaussian(5, 1.5)``.  The MATLAB column is what a ``.fis`` file
# holds (``'poor':'gaussmf',[1.5 5]``), with MATLAB's names, which Octave's
# fuzzy-logic-toolkit shares; fuzzylite's is a ``term:`` line of an
# ``.fll`` file; scikit-fuzzy's is a call of ``skfuzzy.membership`` over
# the universe ``x``.  A dash: the tool has no such shape.
#
# .. list-table:: Shapes
#    :header-rows: 1
#
#    * - quorinlogic
#      - MATLAB, Octave (``.fis``)
#      - scikit-fuzzy
#      - fuzzylite (``.fll``)
#    * - ``triangle(a, b, c)``
#      - ``trimf [a b c]``
#      - ``trimf(x, [a, b, c])``
#      - ``Triangle a b c``
#    * - ``trapezoid(a, b, c, d)``
#      - ``trapmf [a b c d]``
#      - ``trapmf(x, [a, b, c, d])``
#      - ``Trapezoid a b c d``
#    * - ``gaussian(mean, sigma)``
#      - ``gaussmf [sigma mean]``
#      - ``gaussmf(x, mean, sigma)``
#      - ``Gaussian mean sigma``
#    * - ``gaussian2(mean1, sigma1, mean2, sigma2)``
#      - ``gauss2mf [sigma1 mean1 sigma2 mean2]``
#      - ``gauss2mf(x, mean1, sigma1, mean2, sigma2)``
#      - ``GaussianProduct mean1 sigma1 mean2 sigma2``
#    * - ``bell(center, width, slope)``
#      - ``gbellmf [width slope center]``
#      - ``gbellmf(x, width, slope, center)``
#      - ``Bell center width slope``
#    * - ``sigmoid(inflection, slope)``
#      - ``sigmf [slope inflection]``
#      - ``sigmf(x, inflection, slope)``
#      - ``Sigmoid inflection slope``
#    * - ``dsigmoid(inflection1, slope1, inflection2, slope2)``
#      - ``dsigmf [slope1 inflection1 slope2 inflection2]``
#      - ``dsigmf(x, inflection1, slope1, inflection2, slope2)``
#      - ``SigmoidDifference inflection1 slope1 slope2 inflection2``
#    * - ``psigmoid(inflection1, slope1, inflection2, slope2)``
#      - ``psigmf [slope1 inflection1 slope2 inflection2]``
#      - ``psigmf(x, inflection1, slope1, inflection2, slope2)``
#      - ``SigmoidProduct inflection1 slope1 slope2 inflection2``
#    * - ``s_shape(a, b)``
#      - ``smf [a b]``
#      - ``smf(x, a, b)``
#      - ``SShape a b``
#    * - ``z_shape(a, b)``
#      - ``zmf [a b]``
#      - ``zmf(x, a, b)``
#      - ``ZShape a b``
#    * - ``pi_shape(a, b, c, d)``
#      - ``pimf [a b c d]``
#      - ``pimf(x, a, b, c, d)``
#      - ``PiShape a b c d``
#    * - ``ramp(start, end)``
#      - --- (fuzzylite's FIS: ``rampmf [start end]``)
#      - ---
#      - ``Ramp start end``
#    * - ``rectangle(start, end)``
#      - --- (fuzzylite's FIS: ``rectmf [start end]``)
#      - ---
#      - ``Rectangle start end``
#    * - ``cosine(center, width)``
#      - --- (fuzzylite's FIS: ``cosinemf [center width]``)
#      - ---
#      - ``Cosine center width``
#    * - ``concave(inflection, end)``
#      - --- (fuzzylite's FIS: ``concavemf [inflection end]``)
#      - ---
#      - ``Concave inflection end``
#    * - ``spike(center, width)``
#      - --- (fuzzylite's FIS: ``spikemf [center width]``)
#      - ---
#      - ``Spike center width``
#    * - ``piecewise([(x1, y1), (x2, y2), (x3, y3)])``
#      - --- (fuzzylite's FIS: ``discretemf [x1 y1 x2 y2 x3 y3]``)
#      - --- (``piecemf(x, [a, b, c])`` is
#        ``piecewise([(a, 0), (b, b / c), (c, 1)])``)
#      - ``Discrete x1 y1 x2 y2 x3 y3``
#    * - ``binary(start, direction)``
#      - ---
#      - ---
#      - ``Binary start direction``
#    * - ``constant(value)``
#      - ``constant [value]`` (a Sugeno output's)
#      - ---
#      - ``Constant value``
#    * - ``linear(c1, c2, c0)``
#      - ``linear [c1 c2 c0]`` (a Sugeno output's)
#      - ---
#      - ``Linear c1 c2 c0``
#    * - ``function(text)``
#      - ---
#      - ---
#      - ``Function text``
#
# Of the eighteen sets, MATLAB, Octave and scikit-fuzzy evaluate the same
# eleven, from the triangle to the pi-shape (and scikit-fuzzy's ``piecemf``
# is a piecewise term); fuzzylite evaluates all eighteen.  A ``.fis`` file
# that fuzzylite wrote may hold fuzzylite's additions to the format
# (``rampmf`` and the rest): ``ql.load`` reads them, and neither MATLAB nor
# Octave has them.  ``dsigmoid`` is ``|f1 - f2|``, where MATLAB's and
# scikit-fuzzy's ``dsigmf`` is ``f1 - f2``: the same wherever ``f1 >= f2``,
# as with the usual parameters.  ``linear`` takes one coefficient for each
# input, in input order, then the constant, as MATLAB and fuzzylite do (two
# inputs here).
#
# The operators, with the setting that names them in each tool:
#
# .. list-table:: Conjunction and implication (t-norms)
#    :header-rows: 1
#
#    * - quorinlogic
#      - MATLAB, Octave: ``AndMethod``, ``ImpMethod``
#      - scikit-fuzzy: ``Rule(..., and_func=)``; its implication is always
#        the minimum
#      - fuzzylite: ``conjunction:``, ``implication:``
#    * - ``minimum``
#      - ``min``
#      - ``np.fmin``, the default
#      - ``Minimum``
#    * - ``product``
#      - ``prod``
#      - ``np.multiply``
#      - ``AlgebraicProduct``
#    * - ``bounded_difference``
#      - Octave: ``bounded_difference``
#      - ---
#      - ``BoundedDifference``
#    * - ``drastic_product``
#      - Octave: ``drastic_product``
#      - ---
#      - ``DrasticProduct``
#    * - ``einstein_product``
#      - Octave: ``einstein_product``
#      - ---
#      - ``EinsteinProduct``
#    * - ``hamacher_product``
#      - Octave: ``hamacher_product``
#      - ---
#      - ``HamacherProduct``
#    * - ``nilpotent_minimum``
#      - ---
#      - ---
#      - ``NilpotentMinimum``
#
# .. list-table:: Disjunction and aggregation (s-norms)
#    :header-rows: 1
#
#    * - quorinlogic
#      - MATLAB, Octave: ``OrMethod``, ``AggMethod``
#      - scikit-fuzzy: ``Rule(..., or_func=)``, a Consequent's
#        ``accumulation_method``
#      - fuzzylite: ``disjunction:``, ``aggregation:``
#    * - ``maximum``
#      - ``max``
#      - ``np.fmax``, the default (``accumulation_max``)
#      - ``Maximum``
#    * - ``probabilistic_sum``
#      - ``probor`` (Octave: ``algebraic_sum``)
#      - ---
#      - ``AlgebraicSum``
#    * - ``bounded_sum``
#      - Octave: ``bounded_sum``
#      - ---
#      - ``BoundedSum``
#    * - ``drastic_sum``
#      - Octave: ``drastic_sum``
#      - ---
#      - ``DrasticSum``
#    * - ``einstein_sum``
#      - Octave: ``einstein_sum``
#      - ---
#      - ``EinsteinSum``
#    * - ``hamacher_sum``
#      - Octave: ``hamacher_sum``
#      - ---
#      - ``HamacherSum``
#    * - ``nilpotent_maximum``
#      - ---
#      - ---
#      - ``NilpotentMaximum``
#    * - ``sum`` (unbounded)
#      - ``sum``
#      - ---
#      - ``UnboundedSum``
#
# .. list-table:: Hedges
#    :header-rows: 1
#
#    * - quorinlogic: in a rule's text
#      - MATLAB: a minus sign on a rule's index; Octave: its fraction too
#        (``1.2`` is ``very`` of the first term)
#      - scikit-fuzzy: ``~term``
#      - fuzzylite: in a rule's text
#    * - ``not``
#      - ``-1``
#      - ``~``
#      - ``not``
#    * - ``very``
#      - Octave: ``1.2`` (x²)
#      - ---
#      - ``very``
#    * - ``somewhat``
#      - Octave: ``1.05`` (√x)
#      - ---
#      - ``somewhat``
#    * - ``very very``
#      - Octave: ``1.4`` (x⁴)
#      - ---
#      - ``very very``
#    * - ``cubed``
#      - Octave: ``1.3`` (its "extremely", x³)
#      - ---
#      - ---
#    * - ``extremely``
#      - ---
#      - ---
#      - ``extremely``
#    * - ``seldom``
#      - ---
#      - ---
#      - ``seldom``
#    * - ``any``
#      - ---
#      - ---
#      - ``any``
#    * - ``very``, ``somewhat``, ``cube_root`` on a Takagi-Sugeno consequent
#      - Octave: ``1.05``, ``1.2``, ``1.3`` on a Sugeno consequent (the
#        height to the power 1 / p)
#      - ---
#      - ---
#
# .. list-table:: Defuzzifiers
#    :header-rows: 1
#
#    * - quorinlogic: an output's ``defuzzifier=``
#      - MATLAB, Octave: ``DefuzzMethod``
#      - scikit-fuzzy: a Consequent's ``defuzzify_method``
#      - fuzzylite: ``defuzzifier:``
#    * - ``centroid``: the trapezoidal rule over the samples
#      - Octave's ``centroid``
#      - ``centroid`` is of the piecewise-linear set: close
#      - ---
#    * - ``weighted_mean``: Σ x m / Σ m over the samples
#      - MATLAB's ``centroid``
#      - ---
#      - ``Centroid``, with ``sampling="midpoints"``
#    * - ``bisector``
#      - --- (its ``bisector`` has no counterpart here)
#      - --- (its ``bisector`` is of the piecewise-linear set)
#      - --- (its ``Bisector`` has no counterpart here)
#    * - ``som``
#      - ``som``
#      - ``som``
#      - ``SmallestOfMaximum``, with ``sampling="midpoints"``
#    * - ``mom``
#      - ``mom``
#      - ``mom``
#      - ---
#    * - ``lom``
#      - ``lom``
#      - ``lom``
#      - ``LargestOfMaximum``, with ``sampling="midpoints"``
#    * - ``first_plateau``
#      - ---
#      - ---
#      - ``MeanOfMaximum``, with ``sampling="midpoints"``
#    * - ``weighted_average`` (Takagi-Sugeno)
#      - ``wtaver``
#      - ---
#      - ``WeightedAverage``
#    * - ``weighted_sum`` (Takagi-Sugeno)
#      - ``wtsum``
#      - ---
#      - ``WeightedSum``
#
# .. list-table:: Activation and weights
#    :header-rows: 1
#
#    * - quorinlogic
#      - MATLAB, Octave
#      - scikit-fuzzy
#      - fuzzylite
#    * - ``s.block(activation=...)``: ``general``, ``first``, ``last``,
#        ``highest``, ``lowest``, ``proportional``, ``threshold``
#      - --- (every rule fires)
#      - --- (every rule fires)
#      - ``activation:`` ``General``, ``First``, ``Last``, ``Highest``,
#        ``Lowest``, ``Proportional``, ``Threshold``
#    * - a rule's weight: ``with 0.5``
#      - ``(0.5)`` in the rule's row
#      - ``term % 0.5`` on a consequent
#      - ``with 0.5``
#
# The test suite checks these names (``tests/test_coming_from.py``): each
# shape's other names, with the parameters in the order shown, give its
# degrees in scikit-fuzzy, in Octave and in the ``fuzzylite`` command, and
# the readers of ``.fis`` and ``.fll`` files read each norm's names as its
# row says.

# %%
# quorinlogic
# -----------
import shutil
import subprocess
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np

import quorinlogic as ql

s = ql.System("tipper")
s.input("service", 0, 10, poor=ql.gaussian(0, 1.5), good=ql.gaussian(5, 1.5),
        excellent=ql.gaussian(10, 1.5))
s.input("food", 0, 10, rancid=ql.trapezoid(-1, 0, 1, 3),
        delicious=ql.trapezoid(7, 9, 10, 11))
s.output("tip", 0, 30, cheap=ql.triangle(0, 5, 10),
         average=ql.triangle(10, 15, 20), generous=ql.triangle(20, 25, 30))
s.rule("if service is poor or food is rancid then tip is cheap")
s.rule("if service is good then tip is average")
s.rule("if service is excellent or food is delicious then tip is generous")

INPUTS = [(3.0, 8.0), (7.3, 2.2), (9.5, 5.0)]
results = {"quorinlogic": [s(service=a, food=b)["tip"] for a, b in INPUTS]}

# %%
# scikit-fuzzy
# ------------
# Terms are arrays over a sampled universe; an input's degree is
# interpolated between the samples.  ``|`` is OR, ``&`` AND.  (scikit-fuzzy
# 0.5.0 calls ``np.maximum`` in a way that NumPy 2.4 deprecates; the
# filter keeps its warning off this page.)
import warnings

import skfuzzy as fuzz
from skfuzzy import control as ctrl

service = ctrl.Antecedent(np.linspace(0, 10, 101), "service")
food = ctrl.Antecedent(np.linspace(0, 10, 101), "food")
tip = ctrl.Consequent(np.linspace(0, 30, 101), "tip")
service["poor"] = fuzz.gaussmf(service.universe, 0, 1.5)
service["good"] = fuzz.gaussmf(service.universe, 5, 1.5)
service["excellent"] = fuzz.gaussmf(service.universe, 10, 1.5)
food["rancid"] = fuzz.trapmf(food.universe, [-1, 0, 1, 3])
food["delicious"] = fuzz.trapmf(food.universe, [7, 9, 10, 11])
tip["cheap"] = fuzz.trimf(tip.universe, [0, 5, 10])
tip["average"] = fuzz.trimf(tip.universe, [10, 15, 20])
tip["generous"] = fuzz.trimf(tip.universe, [20, 25, 30])
simulation = ctrl.ControlSystemSimulation(ctrl.ControlSystem([
    ctrl.Rule(service["poor"] | food["rancid"], tip["cheap"]),
    ctrl.Rule(service["good"], tip["average"]),
    ctrl.Rule(service["excellent"] | food["delicious"], tip["generous"]),
]))
results["scikit-fuzzy"] = []
warnings.filterwarnings("ignore", "Passing more than 2 positional",
                        DeprecationWarning)
for a, b in INPUTS:
    simulation.input["service"], simulation.input["food"] = a, b
    simulation.compute()
    results["scikit-fuzzy"].append(float(simulation.output["tip"]))

# %%
# simpful
# -------
# Rules are text, with each proposition in parentheses.
import simpful as sf

fs = sf.FuzzySystem(show_banner=False, verbose=False)
fs.add_linguistic_variable("service", sf.LinguisticVariable([
    sf.GaussianFuzzySet(mu=0, sigma=1.5, term="poor"),
    sf.GaussianFuzzySet(mu=5, sigma=1.5, term="good"),
    sf.GaussianFuzzySet(mu=10, sigma=1.5, term="excellent"),
], universe_of_discourse=[0, 10]))
fs.add_linguistic_variable("food", sf.LinguisticVariable([
    sf.TrapezoidFuzzySet(-1, 0, 1, 3, term="rancid"),
    sf.TrapezoidFuzzySet(7, 9, 10, 11, term="delicious"),
], universe_of_discourse=[0, 10]))
fs.add_linguistic_variable("tip", sf.LinguisticVariable([
    sf.TriangleFuzzySet(0, 5, 10, term="cheap"),
    sf.TriangleFuzzySet(10, 15, 20, term="average"),
    sf.TriangleFuzzySet(20, 25, 30, term="generous"),
], universe_of_discourse=[0, 30]))
fs.add_rules([
    "IF (service IS poor) OR (food IS rancid) THEN (tip IS cheap)",
    "IF (service IS good) THEN (tip IS average)",
    "IF (service IS excellent) OR (food IS delicious) THEN (tip IS generous)",
])
results["simpful"] = []
for a, b in INPUTS:
    fs.set_variable("service", a)
    fs.set_variable("food", b)
    results["simpful"].append(float(fs.Mamdani_inference(["tip"])["tip"]))

# %%
# MATLAB and Octave
# -----------------
# A ``.fis`` file, which ``s.save`` writes and ``ql.load`` reads; in
# MATLAB (or Octave, after ``pkg load fuzzy-logic-toolkit``)::
#
#     fis = readfis('tipper.fis');
#     tip = evalfis([3 8; 7.3 2.2; 9.5 5], fis)
#
# MATLAB's centroid is the weighted mean of 101 samples from end to end,
# which is what ``ql.load`` reads a ``.fis`` file as; Octave's is the
# trapezoidal rule over the same samples, which is a System's default.
# Writing the System as FIS says so, and by how much that moves the tip.
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    s.save("tipper.fis")
print(caught[0].message)
print("\n".join(Path("tipper.fis").read_text().splitlines()[:12]), "\n...")
matlab = ql.load("tipper.fis")
results["quorinlogic, .fis read (MATLAB's)"] = [
    matlab(service=a, food=b)["tip"] for a, b in INPUTS]
if shutil.which("octave"):
    rows = "; ".join(f"{a} {b}" for a, b in INPUTS)
    script = (f"pkg load fuzzy-logic-toolkit; fis = readfis('tipper.fis'); "
              f"printf('%.17g\\n', evalfis([{rows}], fis, 101))")
    done = subprocess.run(
        ["octave", "--no-gui", "--quiet", "--norc", "--eval", script],
        capture_output=True, text=True, timeout=120)
    results["Octave's evalfis"] = [float(v) for v in done.stdout.split()]
else:
    print("Octave is not installed where this page was built.")

# %%
# fuzzylite
# ---------
# An ``.fll`` file, for fuzzylite's C++ library, its ``fuzzylite``
# command, pyfuzzylite and jfuzzylite.  fuzzylite's centroid integrates
# over the midpoints of ``resolution`` cells, which is what ``ql.load``
# reads an ``.fll`` file as; writing this System (101 samples from end
# to end) as FLL warns of that change and of how much the outputs move.
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    s.save("tipper.fll")
print(caught[0].message)
fll = ql.load("tipper.fll")
results["quorinlogic, .fll read (fuzzylite's)"] = [
    fll(service=a, food=b)["tip"] for a, b in INPUTS]
if shutil.which("fuzzylite"):
    rows = "".join(f"{a} {b}\n" for a, b in INPUTS)
    Path("inputs.fld").write_text("service food\n" + rows)
    subprocess.run(["fuzzylite", "-i", "tipper.fll", "-of", "fld", "-d",
                    "inputs.fld", "-o", "outputs.fld", "-decimals", "12"],
                   check=True, capture_output=True, timeout=120)
    lines = Path("outputs.fld").read_text().splitlines()[1:]
    results["the fuzzylite command"] = [float(ln.split()[-1]) for ln in lines]
else:
    print("fuzzylite is not installed where this page was built.")

# %%
# The numbers side by side
# ------------------------
for name, values in results.items():
    print(f"{name:38}" + "".join(f"{v:18.12f}" for v in values))

fig, ax = plt.subplots(figsize=(10, 3.5), layout="constrained")
ours = np.array(results["quorinlogic"])
others = [name for name in results if name != "quorinlogic"]
width = 0.8 / len(others)
for k, name in enumerate(others):
    difference = np.abs(np.array(results[name]) - ours)
    ax.bar(np.arange(len(INPUTS)) + k * width, np.maximum(difference, 1e-16),
           width, label=name)
ax.set_yscale("log")
ax.set_xticks(np.arange(len(INPUTS)) + 0.4 - width / 2,
              [f"service {a:g}, food {b:g}" for a, b in INPUTS])
ax.set(ylabel="|tip - quorinlogic's|", title="the same system, in each engine")
ax.legend(fontsize="small", loc="upper left", bbox_to_anchor=(1.01, 1))
plt.show()

# %%
# What makes them differ
# ----------------------
# Every engine computes the same degrees and the same merged set where
# they sample it; they differ in how the centroid integrates it:
#
# - quorinlogic: the trapezoidal rule over ``samples`` points (101) from
#   end to end, as ``cQuorinLogic.Centroid`` and Octave compute it;
#   ``defuzzifier="weighted_mean"`` is Σ x m / Σ m over the samples
#   (MATLAB's), and ``sampling="midpoints"`` takes fuzzylite's points.
# - scikit-fuzzy: the exact centroid of the piecewise-linear set through
#   its samples; it interpolates an input's degree between the samples
#   of its universe, and where no rule fires it gives no output at all
#   (its ``output`` has no entry for the variable).
# - simpful: its own integration of the merged set, over 1,000 points.
# - MATLAB: the weighted mean of 101 samples.  It equals the trapezoidal
#   rule (to rounding) wherever the merged set is 0 at both ends of the
#   range, as at these inputs.
# - fuzzylite: the weighted mean over the midpoints of ``resolution``
#   cells, and it does not fire a rule whose strength is at most 1e-6
#   (its tolerance): at service 9.5, "service is poor" is 2e-9, which
#   moves the third tip by 8e-8.
#
# Each file format keeps its own engine's convention when it is read, so
# that a file gives here what it gives in the engine that wrote it.  Where
# no rule fires, a System gives NaN, or a value of your own, or an error
# (``when_no_rule_fires``; an FLL file's ``default:`` is read as it).
