"""The table of names on the guide's page for users of the other tools
(tutorials/coming_from.py) says what each tool does: each shape's names,
with the parameters in the order the table gives, have the degrees of the
System's term in scikit-fuzzy, in Octave and in the fuzzylite command
(each skipped where it is not installed) and in the FIS and FLL readers;
and the readers take each operator's name in the table as its row says."""

import re
import subprocess
from pathlib import Path

import numpy as np
import pytest

import quorinlogic as ql
from conftest import needs_octave, program_env, require

PAGE = Path(__file__).resolve().parents[1] / "tutorials" / "coming_from.py"
X = np.linspace(0.0, 10.0, 201)
# A value for every parameter name of the table, within each shape's
# constraints (a <= b <= c <= d, positive widths, f1 >= f2 for dsigmf).
VALUES = {"a": 1.0, "b": 3.5, "c": 6.0, "d": 8.5, "mean": 5.0, "sigma": 1.5, "mean1": 3.0, "sigma1": 1.0,
          "mean2": 6.5, "sigma2": 1.5, "center": 5.0, "width": 2.0, "slope": 3.0, "inflection": 4.0,
          "inflection1": 3.0, "slope1": 2.0, "inflection2": 7.0, "slope2": 2.5, "start": 2.0, "end": 7.0,
          "direction": 10.0, "x1": 1.0, "y1": 0.2, "x2": 4.0, "y2": 1.0, "x3": 8.0, "y3": 0.5}


def table(caption):
    """The rows of the page's list-table of that caption: each a list of
    its cells' text."""
    text = "\n".join(line[2:] if line.startswith("# ") else line[1:] for line in PAGE.read_text().splitlines()
                     if line.startswith("#"))
    body = text.split(f".. list-table:: {caption}\n", 1)[1].split("\n\n", 2)[1]
    rows = []
    for row in body.split("   * - ")[1:]:
        rows.append([" ".join(cell.split()) for cell in row.split("\n     - ")])
    return rows[1:]


def literals(cell):
    return re.findall(r"``(.+?)``", cell)


def shapes():
    """(our call, the FIS file's, Octave's, scikit-fuzzy's, fuzzylite's) of
    every set in the table; None where the tool has none.  A FIS name
    after a dash is fuzzylite's, which Octave does not have."""
    found = []
    for ours, matlab, skfuzzy, fuzzylite in table("Shapes"):
        call = literals(ours)[0]
        if call.split("(")[0] in ("constant", "linear", "function"):
            continue  # the values of Takagi-Sugeno outputs, which have no degrees
        names = [None if not literals(c) else literals(c)[0] for c in (matlab, matlab, skfuzzy, fuzzylite)]
        for k, cell in ((1, matlab), (2, skfuzzy), (3, fuzzylite)):
            if cell.startswith("---"):
                names[k] = None
        found.append(pytest.param(call, *names, id=call.split("(")[0]))
    return found


def ours(call):
    return getattr(ql, call.split("(")[0])(*eval(call.split("(", 1)[1][:-1] + ",", {}, VALUES))(X)


def matlab_params(cell):
    name, params = re.fullmatch(r"(\w+) \[(.*)\]", cell).groups()
    return name, [VALUES[p] for p in params.split()]


def fis_text(name, params):
    return "\n".join(["[System]", "Name='t'", "Type='mamdani'", "NumInputs=1", "NumOutputs=1", "NumRules=1",
                      "AndMethod='min'", "OrMethod='max'", "ImpMethod='min'", "AggMethod='max'",
                      "DefuzzMethod='centroid'", "", "[Input1]", "Name='x'", "Range=[0 10]", "NumMFs=1",
                      f"MF1='t':'{name}',[{' '.join(repr(p) for p in params)}]", "", "[Output1]", "Name='y'",
                      "Range=[0 1]", "NumMFs=1", "MF1='y':'trimf',[0 0.5 1]", "", "[Rules]", "1, 1 (1) : 1", ""])


def fll_term(cell):
    name, *params = cell.split()
    return " ".join([name] + [repr(VALUES[p]) for p in params])


def fll_text(term="Triangle 0 5 10"):
    return "\n".join(["Engine: t", "InputVariable: x", "  range: 0 10", f"  term: t {term}", "OutputVariable: y",
                      "  range: 0 1", "  defuzzifier: Centroid 100", "  default: nan", "  term: y Triangle 0 0.5 1",
                      "RuleBlock:", "  implication: Minimum", "  rule: if x is t then y is y"])


def test_the_table_has_every_shape_once():
    from quorinlogic._library import native

    named = [literals(row[0])[0].split("(")[0] for row in table("Shapes")]
    assert sorted(named) == sorted([row["name"] for row in native.kinds()] + ["function"])


@pytest.mark.parametrize("call, matlab, octave, skfuzzy, fuzzylite", shapes())
def test_each_readers_name_of_a_shape_gives_its_degrees(call, matlab, octave, skfuzzy, fuzzylite):
    want = ours(call)
    if matlab is not None:
        term = ql.loads(fis_text(*matlab_params(matlab)), "fis").variable("x").terms["t"]
        np.testing.assert_allclose(term(X), want, rtol=0, atol=1e-15)
    if fuzzylite is not None:
        term = ql.loads(fll_text(fll_term(fuzzylite)), "fll").variable("x").terms["t"]
        np.testing.assert_allclose(term(X), want, rtol=0, atol=1e-15)


@pytest.mark.parametrize("call, matlab, octave, skfuzzy, fuzzylite", [p for p in shapes() if p.values[3]])
def test_scikit_fuzzys_name_of_a_shape_gives_its_degrees(call, matlab, octave, skfuzzy, fuzzylite):
    require("skfuzzy")
    import skfuzzy.membership as membership
    got = eval(skfuzzy, {**vars(membership), **VALUES, "x": X})
    np.testing.assert_allclose(got, ours(call), rtol=0, atol=1e-12)


def test_scikit_fuzzys_piecemf_is_the_piecewise_the_table_gives():
    require("skfuzzy")
    import skfuzzy.membership as membership
    cell = next(row[2] for row in table("Shapes") if "piecemf" in row[2])
    theirs, equal = literals(cell)
    np.testing.assert_allclose(eval(theirs, {**vars(membership), **VALUES, "x": X}),
                               eval(equal, {"piecewise": ql.piecewise, **VALUES})(X), rtol=0, atol=1e-12)


@needs_octave
def test_octaves_functions_give_each_shapes_degrees(tmp_path):
    rows = [(p.values[0], p.values[2]) for p in shapes() if p.values[2]]
    script = ["pkg load fuzzy-logic-toolkit;", f"x = load('{tmp_path / 'x.txt'}');"]
    np.savetxt(tmp_path / "x.txt", X, fmt="%.17g")
    for k, (_, matlab) in enumerate(rows):
        name, params = matlab_params(matlab)
        script.append(f"dlmwrite('{tmp_path / f'{k}.txt'}', {name}(x', [{' '.join(repr(p) for p in params)}]), "
                      "'precision', '%.17g');")
    subprocess.run(["octave", "--no-gui", "--quiet", "--norc", "--eval", "\n".join(script)], check=True,
                   capture_output=True, timeout=300, env=program_env())
    for k, (call, matlab) in enumerate(rows):
        got = np.loadtxt(tmp_path / f"{k}.txt", delimiter=",")
        np.testing.assert_allclose(got, ours(call), rtol=0, atol=1e-12, err_msg=matlab)


@pytest.mark.needs("fuzzylite")
def test_the_fuzzylite_command_gives_each_shapes_degrees(tmp_path):
    # One input and one output for each shape: the output's weighted sum
    # of a constant 1 is the rule's strength, the term's degree.
    rows = [(p.values[0], p.values[4]) for p in shapes()]
    engine = ["Engine: names"]
    for k, (_, fuzzylite) in enumerate(rows):
        engine += [f"InputVariable: in{k}", "  enabled: true", "  range: 0 10", "  lock-range: false",
                   f"  term: t {fll_term(fuzzylite)}"]
    for k in range(len(rows)):
        engine += [f"OutputVariable: out{k}", "  enabled: true", "  range: 0 1", "  lock-range: false",
                   "  aggregation: none", "  defuzzifier: WeightedSum TakagiSugeno", "  default: nan",
                   "  lock-previous: false", "  term: one Constant 1"]
    engine += ["RuleBlock: ", "  enabled: true", "  conjunction: none", "  disjunction: none",
               "  implication: none", "  activation: General",
               *(f"  rule: if in{k} is t then out{k} is one" for k in range(len(rows)))]
    (tmp_path / "names.fll").write_text("\n".join(engine) + "\n")
    header = " ".join(f"in{k}" for k in range(len(rows)))
    lines = [" ".join([repr(float(v))] * len(rows)) for v in X]
    (tmp_path / "inputs.fld").write_text("\n".join([header, *lines]) + "\n")
    subprocess.run(["fuzzylite", "-i", tmp_path / "names.fll", "-of", "fld", "-d", tmp_path / "inputs.fld",
                    "-o", tmp_path / "outputs.fld", "-decimals", "12"], check=True, capture_output=True,
                   timeout=120, env=program_env())
    with open(tmp_path / "outputs.fld") as f:
        names = f.readline().split()
        data = np.loadtxt(f, ndmin=2)
    for k, (call, fuzzylite) in enumerate(rows):
        got, want = data[:, names.index(f"out{k}")], ours(call)
        # fuzzylite fires no rule of strength 1e-6 or less.
        fired = want > 1e-5
        np.testing.assert_allclose(got[fired], want[fired], rtol=0, atol=1e-9, err_msg=fuzzylite)
        assert np.all(np.isnan(got[want <= 1e-6]) | (got[want <= 1e-6] <= 1e-6)), fuzzylite


def norms():
    """(our name, MATLAB's and Octave's names, fuzzylite's, the setting) of
    each t-norm and s-norm of the table's operators."""
    return [pytest.param(literals(ours)[0], literals(matlab), literals(fuzzylite), setting, id=literals(ours)[0])
            for caption, setting in (("Conjunction and implication (t-norms)", "conjunction"),
                                     ("Disjunction and aggregation (s-norms)", "disjunction"))
            for ours, matlab, _, fuzzylite in table(caption)]


def test_the_table_has_every_norm_once():
    from quorinlogic._library import native

    connectives = native.connectives()
    named = [p.values[0] for p in norms()]
    assert sorted(named) == sorted(connectives["tnorm"] + connectives["snorm"])


@pytest.mark.parametrize("ours, matlab, fuzzylite, setting", norms())
def test_the_readers_take_each_norms_names_as_the_table_says(ours, matlab, fuzzylite, setting):
    key = {"conjunction": "AndMethod", "disjunction": "OrMethod"}[setting]
    for name in matlab:
        s = ql.loads(re.sub(rf"{key}='\w+'", f"{key}='{name}'", fis_text("trimf", [0, 5, 10])), "fis")
        assert getattr(s, setting) == ours, name
    for name in fuzzylite:
        s = ql.loads(fll_text().replace("RuleBlock:", f"RuleBlock:\n  {setting}: {name}"), "fll")
        assert getattr(s, setting) == ours, name


@needs_octave
def test_octave_has_each_norm_the_table_names_for_it():
    names = sorted({name for p in norms() for name in p.values[1] if name != "probor"})
    script = "pkg load fuzzy-logic-toolkit; " + " ".join(f"printf('%d\\n', exist('{n}'));" for n in names)
    done = subprocess.run(["octave", "--no-gui", "--quiet", "--norc", "--eval", script], capture_output=True,
                          text=True, timeout=300, env=program_env())
    # 2 a function's file, 5 a built-in function; 0 nothing of that name.
    assert [n for n, found in zip(names, done.stdout.split()) if found not in ("2", "5")] == []
    assert len(done.stdout.split()) == len(names)
