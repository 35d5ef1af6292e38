"""Files: FIS, FLL, FCL and FML
=============================

``ql.load(path)`` reads MATLAB's and Octave's ``.fis``, fuzzylite's
``.fll``, IEC 61131-7's ``.fcl`` and IEEE 1855's FML (``.fml`` or
``.xml``) into a System, the format told by the suffix (or ``format=``); ``ql.loads(text, format)``, ``s.save(path)``
and ``s.dumps(format)`` do the rest.  Each format keeps its own engine's
numbers, and a System written and read back within a format gives the
same bits.
"""

# %%
# Reading a file
# --------------
# A small FIS file, as MATLAB writes it.  Its rules are index lists: one
# term index per input, then the output's, the weight and the connective
# (1 AND, 2 OR).
import warnings
from pathlib import Path

import matplotlib.pyplot as plt
import numpy as np

import quorinlogic as ql
from quorinlogic import plot

FIS = """\
[System]
Name='tipper'
Type='mamdani'
NumInputs=2
NumOutputs=1
NumRules=3
AndMethod='min'
OrMethod='max'
ImpMethod='min'
AggMethod='max'
DefuzzMethod='centroid'

[Input1]
Name='service'
Range=[0 10]
NumMFs=3
MF1='poor':'gaussmf',[1.5 0]
MF2='good':'gaussmf',[1.5 5]
MF3='excellent':'gaussmf',[1.5 10]

[Input2]
Name='food'
Range=[0 10]
NumMFs=2
MF1='rancid':'trapmf',[0 0 1 3]
MF2='delicious':'trapmf',[7 9 10 10]

[Output1]
Name='tip'
Range=[0 30]
NumMFs=3
MF1='cheap':'trimf',[0 5 10]
MF2='average':'trimf',[10 15 20]
MF3='generous':'trimf',[20 25 30]

[Rules]
1 1, 1 (1) : 2
2 0, 2 (1) : 1
3 2, 3 (1) : 2
"""
Path("tipper.fis").write_text(FIS)
s = ql.load("tipper.fis")
print(s)
print(s(service=3.0, food=8.0))
fig, axes = plt.subplots(1, 3, figsize=(12, 3), layout="constrained")
for ax, name in zip(axes, s.inputs + s.outputs):
    plot.terms(s, name, ax=ax)

# %%
# Each format's conventions
# -------------------------
# The engines disagree about what "centroid" means, so a file keeps its
# own engine's:
#
# - from ``.fis``, MATLAB's: the weighted mean of the output's 101 samples
#   from end to end (``defuzzifier="weighted_mean"``);
# - from ``.fll``, fuzzylite's: the weighted mean over the midpoints of
#   ``resolution`` cells (``sampling="midpoints"``);
# - from ``.fcl``, fuzzylite's centroid over ``RESOLUTION`` cells (100
#   when the file gives none).
#
# Hedges, rule blocks, activation methods, chained rules, Takagi-Sugeno
# and Tsukamoto outputs are read where the format has them.
for name in s.outputs:
    v = s.variable(name)
    print(name, v.defuzzifier, v.samples, v.sampling)

# %%
# Converting, and what it changes
# -------------------------------
# Writing does not keep every system as it is.  A setting the target
# format cannot hold exactly is written as the nearest it can hold, with a
# ``ql.FormatWarning`` that names each change and the largest change of
# the outputs, measured on rows it names (the terms' breakpoints, random
# rows, rows outside the ranges).  ``strict=True`` makes it a
# ``ql.FormatError`` instead.  Here the System's 101 points from end to
# end become fuzzylite's midpoints of cells.
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    s.save("tipper.fll")
for warning in caught:
    print(type(warning.message).__name__, warning.message)
print(Path("tipper.fll").read_text()[:400])

try:
    s.dumps("fll", strict=True)
except ql.FormatError as error:
    print("strict:", error)

# %%
# What a format cannot say at all is a ``ql.FormatError``, and nothing is
# written:
#
# - FIS: the terms ``binary`` and ``function``, Tsukamoto outputs, Mamdani
#   and Takagi-Sugeno outputs in one system, rule blocks with connectives
#   or an activation of their own, rules that are not one flat AND or OR
#   of inputs (an AND inside an OR, ``any``, an output read by a chained
#   rule, an input read twice), hedges other than Octave's ``somewhat``,
#   ``very``, ``cubed`` and ``very very`` (under an optional ``not``),
#   consequent hedges except Octave's roots on a Sugeno output, and names
#   holding ``'``, ``%`` or ``#``;
# - FLL and FCL: the hedges ``cubed`` and ``cube_root``, consequents whose
#   hedges fuzzylite cannot say (it carries each consequent's hedges on
#   to the later ones), and names that fuzzylite reads alike (or as
#   nothing);
# - FCL also: ``weighted_sum`` outputs, activation methods other than
#   ``general``, and names that are FCL's keywords.
#
# Here a hedge of Octave's, which fuzzylite lacks.
cubed = ql.loads(FIS, "fis").rule("if service is cubed excellent then tip is generous")
print(cubed.dumps("fis").splitlines()[-1])
try:
    cubed.dumps("fll")
except ql.FormatError as error:
    print("FLL:", error)

# %%
# FML, the IEEE 1855 standard
# ---------------------------
# FML is XML, and the one format not tied to an engine; JFML, its
# reference engine, is what the tests check it against.  Its rule bases
# are blocks (``mamdaniRuleBase``, ``tskRuleBase`` of order 0 and 1,
# ``tsukamotoRuleBase``); a Mamdani output is sampled at 2,001 points from
# end to end, within 1.2e-4 of the range of JFML's centroid on its
# examples.  Its shapes are the System's (left and right Gaussians,
# linear shapes, pi, S, Z, singletons, point sets among them), and its
# modifiers act on a clause's degree m as the standard defines them:
#
# - ``not`` 1 - m, ``very`` m², ``extremely`` m³ (the hedge ``cubed``),
#   ``somewhat`` m^(1/2), ``more_or_less`` m^(1/3) (``cube_root``);
# - ``intensify`` 2m² up to 0.5, 1 - 2(1 - m)² above (the hedge
#   ``extremely``), ``seldom`` its inverse, √(m/2) up to 0.5 and
#   1 - √((1 - m)/2) above; ``any`` 1.
#
# ``above``, ``below``, ``norm``, ``plus``, ``slightly``, AnYa rule bases,
# custom shapes and circular definitions are refused by element and line;
# so is any DOCTYPE, so that no entity is expanded or fetched.  Every file
# written validates against the standard's schema: names become
# identifiers unique in the file, as its ``xs:ID`` needs, with a warning
# (the numbers are the same).
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    s.save("tipper.xml")
for warning in caught:
    print(type(warning.message).__name__, warning.message)
text = Path("tipper.xml").read_text()
print(text[text.index("<mamdaniRuleBase"):][:420])
fml = ql.load("tipper.xml")
print(fml(service=3.0, food=8.0))
intensified = text.replace('<clause><variable>service',
                           '<clause modifier="intensify"><variable>service', 1)
print(ql.loads(intensified, "fml").rules[0])

# %%
# Reading is strict too: a key, section or value that the file's own
# engine would refuse is a ``ql.FormatError`` (a ``ValueError``) naming
# the line and the closest known word.
try:
    ql.loads(FIS.replace("ImpMethod", "ImpMthod"), "fis")
except ql.FormatError as error:
    print(error)

# %%
# What the other engines' files give here
# ---------------------------------------
# Every example file of Debian's ``fuzzylite`` package and of Octave's
# ``octave-fuzzy-logic-toolkit``, where they are installed on the machine
# that built this page: how many load, and for fuzzylite's ``.fll`` files
# that ship fuzzylite's own outputs (its ``.fld`` datasets, 1,024 inputs
# each), the largest difference from them, relative to each output's
# range.  All 84 load: 78 of fuzzylite's and 6 of Octave's.  Twelve of
# fuzzylite's FIS files use its own additions to the format (the types
# ``hybrid`` and ``tsukamoto``, rules that read no input, keys such as
# ``Enabled``, a formula as a term): fuzzylite reads them, Octave does
# not.  Octave's ``evalfis`` agrees to 1e-9 of the output's range with
# the readings of its Sugeno files, and with those of its Mamdani files once
# their centroid is Octave's trapezoidal one (the reader keeps MATLAB's
# weighted mean, which is a little off Octave's where the merged set is not
# 0 at the range's ends); the test suite checks each of Octave's files.
FUZZYLITE = Path("/usr/share/doc/fuzzylite/examples")
OCTAVE = sorted(
    Path("/usr/share/octave/packages").glob("fuzzy-logic-toolkit-*"))


def fld_difference(system, path):
    with open(path) as f:
        header = f.readline().split()
        data = np.loadtxt(f, ndmin=2)
    k = len(system.inputs)
    got = system.evaluate({n: data[:, i] for i, n in enumerate(system.inputs)})
    largest = 0.0
    for name in system.outputs:
        v = system.variable(name)
        want = data[:, k + header[k:].index(name)]
        diff = np.abs(got[name] - want) / (v.high - v.low)
        both_nan = np.isnan(got[name]) & np.isnan(want)
        largest = max(largest, float(np.max(np.where(both_nan, 0, diff))))
    return largest


rows = {}
sources = []
if FUZZYLITE.is_dir():
    sources += [(p, "fuzzylite " + p.relative_to(FUZZYLITE).parts[0])
                for p in sorted(FUZZYLITE.rglob("*"))
                if p.suffix in (".fll", ".fis", ".fcl")]
if OCTAVE:
    sources += [(p, "Octave toolkit")
                for p in sorted(OCTAVE[-1].glob("*.fis"))]
for path, folder in sources:
    row = rows.setdefault((folder, path.suffix), [0, 0, []])
    row[0] += 1
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ql.FormatWarning)
        try:
            system = ql.load(path)
        except ql.FormatError:
            continue
    row[1] += 1
    if path.suffix == ".fll" and path.with_suffix(".fld").is_file():
        row[2].append(fld_difference(system, path.with_suffix(".fld")))
if not rows:
    print("Neither package is installed where this page was built.")
print(f"{'folder':24} {'format':6} {'files':>5} {'load':>5}  from .fld")
for (folder, suffix), (count, loaded, differences) in sorted(rows.items()):
    largest = ""
    if differences:
        largest = f"{max(differences):.1e} ({len(differences)} files)"
    print(f"{folder:24} {suffix:6} {count:5} {loaded:5}  {largest}")
total = sum(r[0] for r in rows.values())
print(f"{sum(r[1] for r in rows.values())} of {total} files load.")

# %%
# Every ``.fld`` dataset is matched within 1e-6 of the output's range but
# fuzzylite's Tsukamoto example.  fuzzylite 6.0's values for its S-shape,
# Z-shape and concave terms are not where the term's degree equals the
# rule's height (its ``Concave 0.5 0.7`` gives 0.1 at the height 0.1,
# where the term's degree is 0.25); here they are.  Where a rule's value
# runs past the output's range, as its sigmoids' and concave terms' do at
# small heights, it is held here to the range's end.
#
# The command line converts, evaluates, plots, describes and explains
# files too: see the page on the command line.
plt.show()
