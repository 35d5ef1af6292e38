"""What the writers write: the figure of a FormatWarning against what users
see, files that the fuzzylite command and Octave read and compute alike,
and systems that the formats hold only in part."""

import glob
import re
import subprocess
import warnings
from pathlib import Path

import numpy as np
import pytest

import quorinlogic as ql
from conftest import evalfis, needs_octave, program_env

EXAMPLES = Path("/usr/share/doc/fuzzylite/examples")
TOOLKIT = sorted(glob.glob("/usr/share/octave/packages/fuzzy-logic-toolkit-*"))


def example_files():
    found = sorted(glob.glob(str(EXAMPLES / "**" / "*.f[ilc][sl]"), recursive=True))
    return found + (sorted(glob.glob(f"{TOOLKIT[-1]}/*.fis")) if TOOLKIT else [])


def loaded(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ql.FormatWarning)
        try:
            return ql.load(path)
        except ql.FormatError:
            return None


def conversions():
    """(path, format) of every example file and format where the writer
    warns of a nearest setting."""
    found = []
    for path in example_files():
        s = loaded(path)
        for fmt in ("fis", "fll", "fcl") if s is not None else ():
            with warnings.catch_warnings(record=True) as seen:
                warnings.simplefilter("always")
                try:
                    s.dumps(fmt)
                except ql.FormatError:
                    continue
            if any("Measured on" in str(w.message) for w in seen):
                found.append((path, fmt))
    return found


def check_rows(s, rng):
    """1,000 rows uniform over the inputs' ranges, then for each input 100
    rows with it outside its range (up to a range's width), and 100 with
    every input outside."""
    views = [s.variable(n) for n in s.inputs]
    inside = np.column_stack([rng.uniform(v.low, v.high, 1000) for v in views])

    def out(v, n):
        d = rng.uniform(0, v.high - v.low, n)
        return np.where(rng.integers(0, 2, n) == 0, v.low - d, v.high + d)

    blocks = [inside]
    for i, v in enumerate(views):
        block = np.column_stack([rng.uniform(w.low, w.high, 100) for w in views])
        block[:, i] = out(v, 100)
        blocks.append(block)
    blocks.append(np.column_stack([out(v, 100) for v in views]))
    rows = np.concatenate(blocks)
    return {n: rows[:, i] for i, n in enumerate(s.inputs)}


def stated(message, output):
    """The figures that a FormatWarning states for an output, and whether
    it says the output is NaN where the other is not."""
    effects = message.split("change at most: ", 1)[1].split("; ")
    said = next(e for e in effects if e.startswith(f"{output} by "))
    return [float(x) for x in re.findall(r"\bby ([-+0-9.e]+|inf|nan)", said)], "NaN where" in said


def name(path):
    return str(path).replace(f"{EXAMPLES}/", "").replace(f"{TOOLKIT[-1]}/" if TOOLKIT else "", "octave/")


@pytest.mark.parametrize("path, fmt", conversions(), ids=lambda p: name(p) if "/" in str(p) else p)
def test_a_format_warnings_figure_bounds_the_change_on_random_rows(path, fmt):
    """The largest change on random rows (and rows outside the ranges) is at
    most twice the stated one, and where an output turns NaN the warning
    says so."""
    s = loaded(path)
    with pytest.warns(ql.FormatWarning) as seen:
        text = s.dumps(fmt)
    message = next(str(w.message) for w in seen if "Measured on" in str(w.message))
    back = ql.loads(text, fmt)
    renamed = {re.sub(r"[^A-Za-z0-9_.]", "", n) if fmt != "fis" else n: n for n in s.inputs + s.outputs}
    columns = check_rows(s, np.random.default_rng(99))
    a = s.evaluate(columns)
    b = back.evaluate({n: columns[renamed[n]] for n in back.inputs})
    for name, output in zip(back.outputs, s.outputs):
        figures, nan_said = stated(message, output)
        both = ~(np.isnan(a[output]) | np.isnan(b[name]))
        measured = np.max(np.abs(a[output] - b[name])[both], initial=0.0)
        assert measured <= 2 * max(figures), (output, measured, message)
        assert nan_said or np.array_equal(np.isnan(a[output]), np.isnan(b[name])), (output, message)


# -- what the fuzzylite command reads ----------------------------------------------


def fuzzylite_on(path, rows, tmp_path):
    """The fuzzylite command's outputs of the file ``path`` on ``rows`` (a
    dict of input columns), and the inputs as it printed them."""
    names = list(rows)
    data = tmp_path / "inputs.fld"
    with open(data, "w") as f:
        f.write(" ".join(names) + "\n")
        np.savetxt(f, np.column_stack([rows[n] for n in names]), fmt="%.17g")
    out = tmp_path / "outputs.fld"
    run = subprocess.run(["fuzzylite", "-i", path, "-of", "fld", "-o", out, "-d", data, "-decimals", "17"],
                         capture_output=True, text=True, timeout=120, env=program_env())
    assert run.returncode == 0, run.stdout + run.stderr
    with open(out) as f:
        header = f.readline().split()
        values = np.loadtxt(f, ndmin=2)
    return {n: values[:, k] for k, n in enumerate(header)}


def every_name(fmt):
    """(what, name) of every norm, hedge and defuzzifier a System has, for
    the format's table."""
    from quorinlogic.formats.fuzzylite import HEDGES as FUZZYLITE_HEDGES
    from quorinlogic.system import DEFUZZIFIERS, SNORMS, TNORMS

    return ([("conjunction", t) for t in TNORMS] + [("disjunction", n) for n in SNORMS] +
            [("hedge", h) for h in FUZZYLITE_HEDGES] + [("defuzzifier", d) for d in DEFUZZIFIERS])


def named_system(what, name):
    """Two inputs and three rules that use the name: a t-norm as the
    conjunction and implication, an s-norm as the disjunction and
    aggregation, a hedge in two antecedents, a defuzzifier on the output."""
    norms = {"conjunction": dict(conjunction=name, implication=name),
             "disjunction": dict(disjunction=name, aggregation=name)}.get(what, {})
    s = ql.System("named", **norms)
    s.input("a", 0, 1, lo=ql.triangle(0, 0, 0.9), hi=ql.triangle(0.1, 1, 1))
    s.input("b", 0, 1, lo=ql.trapezoid(0, 0, 0.3, 0.8), hi=ql.trapezoid(0.2, 0.7, 1, 1))
    defuzzifier = name if what == "defuzzifier" else "weighted_mean"
    if defuzzifier in ("weighted_average", "weighted_sum"):
        s.output("y", 0, 1, small=ql.constant(0.2), mid=ql.linear(0.5, -0.25, 0.3), big=ql.constant(0.9),
                 defuzzifier=defuzzifier)
    else:
        s.output("y", 0, 1, small=ql.triangle(0, 0.2, 0.5), mid=ql.triangle(0.25, 0.5, 0.75),
                 big=ql.trapezoid(0.5, 0.8, 1, 1), sampling="midpoints", defuzzifier=defuzzifier, samples=100)
    hedged = "any" if name == "any" else f"{name} lo" if what == "hedge" else "lo"
    s.rule(f"if a is {hedged} and b is lo then y is small")
    s.rule(f"if a is hi or b is {hedged} then y is mid")
    s.rule("if a is hi and b is hi or a is lo and b is hi then y is big")
    return s


@pytest.mark.needs("fuzzylite")
@pytest.mark.parametrize("fmt, what, name", [(fmt, *n) for fmt in ("fll", "fcl") for n in every_name(fmt)])
def test_the_fuzzylite_command_reads_every_name_written_here(tmp_path, fmt, what, name):
    """And computes what the file reads back as here, to 1e-12 on random
    rows (where fuzzylite's tolerance of 1e-6 decides nothing): FCL wrote
    the unbounded sum as SUM, which fuzzylite refuses."""
    s = named_system(what, name)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ql.FormatWarning)  # centroid, bisector, mom: the nearest
        try:
            s.save(tmp_path / f"named.{fmt}")
        except ql.FormatError as error:
            assert (fmt, name) == ("fcl", "weighted_sum") and "FCL has no weighted sum" in str(error)
            return
    rng = np.random.default_rng(3)
    theirs = fuzzylite_on(tmp_path / f"named.{fmt}", {"a": rng.uniform(0, 1, 300), "b": rng.uniform(0, 1, 300)},
                          tmp_path)
    ours = ql.load(tmp_path / f"named.{fmt}").evaluate({"a": theirs["a"], "b": theirs["b"]})["y"]
    assert np.array_equal(np.isnan(ours), np.isnan(theirs["y"]))
    assert np.nanmax(np.abs(ours - theirs["y"])) < 1e-12


# -- what MATLAB and Octave evaluate -------------------------------------------------


def degree_probe(term):
    """A Sugeno system whose output is the degree of ``term`` (1 where it
    holds, 0 where it does not, averaged), on an input from -1 to 2."""
    s = ql.System("probe")
    s.input("x", -1, 2, t=term)
    s.output("y", 0, 1, one=ql.constant(1.0), zero=ql.constant(0.0), defuzzifier="weighted_average",
             aggregation="sum")
    return s.rule("if x is t then y is one").rule("if x is not t then y is zero")


def probe_rows(term):
    """301 values across the input's range, then each parameter and the
    doubles either side of it."""
    edges = np.array([p for p in (term.params[::2] if term.kind == "piecewise" else term.params) if -1 <= p <= 2])
    beside = [np.nextafter(edges, -np.inf), np.nextafter(edges, np.inf)]
    return np.concatenate([np.linspace(-1, 2, 301), edges, *beside, [-1.0, 2.0]])


@needs_octave
@pytest.mark.parametrize("term, exact", [
    (ql.rectangle(0.2, 0.8), True),
    (ql.rectangle(0.5, 0.5), True),
    (ql.trapezoid(0, 0, 0.3, 0.6), True),
    (ql.trapezoid(0.1, 0.4, 1, 1), True),
    (ql.triangle(0.3, 0.3, 0.9), True),
    (ql.triangle(-0.5, 1.5, 1.5), True),
    (ql.ramp(0.2, 0.8), False),
    (ql.ramp(0.9, -0.3), False),
    (ql.piecewise([(0.1, 0), (0.4, 1), (0.9, 0)]), False),
    (ql.piecewise([(0.1, 1), (0.3, 1), (0.7, 0)]), False),
    (ql.piecewise([(0, 0), (0.1, 0), (0.3, 1), (0.6, 1), (0.7, 0), (1, 0)]), False),
    (ql.piecewise([(0.3, 0), (0.6, 1)]), False),
], ids=repr)
def test_octave_evaluates_what_is_written_for_shapes_matlab_lacks(tmp_path, term, exact):
    """A rectangle (and a shoulder, which Octave refuses as trimf [0 0 1] or
    trapmf [0 0 1 3]) as a trapmf whose vertical sides rise between
    adjacent doubles: the same degrees in Octave and read back here, at
    the edges too.  A ramp or piecewise term of a trapezoid's lines as a
    trapmf, within a rounding, with a FormatWarning."""
    s = degree_probe(term)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        s.save(tmp_path / "probe.fis")
    written = [str(w.message) for w in seen if "MATLAB's trapmf" in str(w.message)]
    assert not [str(w.message) for w in seen if "Octave refuses" in str(w.message) or "fuzzylite's" in str(w.message)]
    assert bool(written) != exact
    x = probe_rows(term)
    want = s.evaluate({"x": x})["y"]
    octave = evalfis(tmp_path / "probe.fis", x[:, None], tmp_path)[:, 0]
    back = ql.load(tmp_path / "probe.fis").evaluate({"x": x})["y"]
    assert np.max(np.abs(octave - want)) <= 2 ** -52 and np.max(np.abs(back - want)) <= 2 ** -52
    if exact:
        assert np.array_equal(back.view(np.uint64), want.view(np.uint64))
        # Octave divides where the triangles here multiply by a reciprocal
        # (at a peak too); a trapmf divides in both.
        assert term.kind == "triangle" or np.array_equal(octave[301:], want[301:])


def octave_refuses(path, tmp_path):
    try:
        evalfis(path, np.array([[0.5]]), tmp_path)
    except subprocess.CalledProcessError:
        return True
    return False


@needs_octave
@pytest.mark.parametrize("term, refuses, said", [
    (ql.cosine(0.5, 0.4), True, "fuzzylite's cosinemf: fuzzylite reads it; MATLAB and Octave cannot evaluate"),
    (ql.concave(0.2, 0.6), True, "fuzzylite's concavemf: fuzzylite reads it; MATLAB and Octave cannot evaluate"),
    (ql.spike(0.5, 0.3), True, "fuzzylite's spikemf: fuzzylite reads it; MATLAB and Octave cannot evaluate"),
    (ql.piecewise([(0, 0), (0.5, 0.5), (1, 0)]), True,
     "fuzzylite's discretemf: fuzzylite reads it; MATLAB and Octave cannot evaluate"),
    # MATLAB's own functions, with parameters Octave refuses: the file holds
    # the system exactly, so strict writes it.
    (ql.bell(0.5, 0.2, 2.5), False, "Octave refuses gbellmf [0.2 2.5 0.5] (a bell's slope must be a whole number); "
     "MATLAB evaluates it"),
    (ql.triangle(0, 0, 1), False, "Octave refuses trimf [0 0 1] (its feet and peak must increase strictly); MATLAB "
     "evaluates it"),
], ids=repr)
def test_what_octave_cannot_evaluate_is_written_with_a_warning_that_says_so(tmp_path, term, refuses, said):
    s = degree_probe(term)
    with pytest.warns(ql.FormatWarning, match=re.escape(said)):
        s.save(tmp_path / "probe.fis")
    assert octave_refuses(tmp_path / "probe.fis", tmp_path)
    if refuses:
        with pytest.raises(ql.FormatError, match=re.escape(said)):
            s.dumps("fis", strict=True)
    else:
        with pytest.warns(ql.FormatWarning, match="FIS holds this system exactly, but"):
            assert s.dumps("fis", strict=True) == (tmp_path / "probe.fis").read_text()


# -- what FIS rules cannot say as they are ------------------------------------------


def three_inputs(conjunction):
    s = ql.System("order", conjunction=conjunction)
    for name in "abc":
        s.input(name, 0, 1, lo=ql.triangle(-0.1, 0, 0.8), hi=ql.gaussian(0.7, 0.3))
    s.output("y", 0, 1, small=ql.triangle(0, 0.2, 0.6), big=ql.triangle(0.4, 0.8, 1), defuzzifier="weighted_mean")
    return s


@pytest.mark.parametrize("conjunction, rule, warned", [
    ("product", "if c is hi and a is lo and b is hi then y is big", True),
    ("einstein_product", "if b is hi and c is lo and a is hi then y is big", True),
    ("product", "if a is hi and b is lo and c is hi then y is big", False),
    # The first two commute.
    ("product", "if b is hi and a is lo and c is hi then y is big", False),
    ("product", "if c is hi and a is lo then y is big", False),
    ("minimum", "if c is hi and a is lo and b is hi then y is big", False),
])
def test_fis_says_when_a_rules_propositions_are_written_in_another_order(conjunction, rule, warned):
    """FIS has a column for each input: a rule reads its inputs in their
    order there.  Where that rounds otherwise (a product of three) the
    warning says so, with its figure; where it cannot (two operands, the
    minimum) the rule reads back with the same bits."""
    s = three_inputs(conjunction).rule(rule).rule("if a is lo or b is hi then y is small")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        text = s.dumps("fis")
    said = [str(w.message) for w in seen if "in the inputs' order" in str(w.message)]
    assert bool(said) == warned
    rng = np.random.default_rng(5)
    columns = {n: rng.uniform(0, 1, 2000) for n in "abc"}
    mine, theirs = s.evaluate(columns)["y"], ql.loads(text, "fis").evaluate(columns)["y"]
    if warned:
        figures, _ = stated(said[0], "y")
        assert 0 < np.nanmax(np.abs(mine - theirs)) <= 2 * max(figures)
        with pytest.raises(ql.FormatError, match="in the inputs' order"):
            s.dumps("fis", strict=True)
    else:
        assert np.array_equal(mine.view(np.uint64), theirs.view(np.uint64))


# -- systems without inputs, and empty files ----------------------------------------


@pytest.mark.parametrize("fmt", ["fis", "fll", "fcl"])
def test_a_system_without_variables_reads_back(fmt):
    """FLL wrote an Engine line that its reader refused as no variables."""
    s = ql.System("nothing")
    back = ql.loads(s.dumps(fmt), fmt)
    assert (back.inputs, back.outputs, back.rules) == ((), (), ())


@pytest.mark.parametrize("fmt", ["fis", "fll", "fcl"])
def test_a_nearest_setting_of_a_system_without_inputs_is_warned_of(fmt):
    """The figure measured no rows (nothing evaluates such a system); it
    divided by the number of inputs."""
    s = ql.System("outputs only").output("y", 0, 1, a=ql.triangle(0, 0.5, 1), when_no_rule_fires=0.5, samples=77)
    with pytest.warns(ql.FormatWarning, match="The system has no inputs: nothing evaluates it, so no change"):
        text = s.dumps(fmt)
    assert ql.loads(text, fmt).outputs == ("y",)


@pytest.mark.parametrize("fmt, text", [(fmt, text) for fmt, comment in (("fis", "%"), ("fll", "#"), ("fcl", "//"))
                                       for text in ("", "\n\n", f"{comment} a comment\n")])
def test_an_empty_file_is_refused_at_line_1(fmt, text):
    """FCL read it as a System of nothing, where FIS and FLL refuse it."""
    with pytest.raises(ql.FormatError, match=r"^<string>, line 1: "):
        ql.loads(text, fmt)


# Every norm of the native table: a new one needs its name in each writer.
TNORMS = list(ql.system.TNORMS)
SNORMS = list(ql.system.SNORMS)


@needs_octave
@pytest.mark.parametrize("setting, name", [("conjunction", n) for n in TNORMS] + [("implication", n) for n in TNORMS]
                         + [("disjunction", n) for n in SNORMS] + [("aggregation", n) for n in SNORMS])
def test_octave_evaluates_every_method_written_unless_the_warning_says_it_cannot(tmp_path, setting, name):
    """Octave gives the file's numbers for every method name the FIS writer
    writes, but where the warning names Octave among the engines that
    cannot evaluate the file."""
    s = ql.System("methods", **{setting: name})
    s.input("a", 0, 1, lo=ql.triangle(0, 0.3, 1), hi=ql.triangle(0, 0.7, 1))
    s.input("b", 0, 1, lo=ql.triangle(0, 0.4, 1), hi=ql.triangle(0, 0.9, 1))
    s.output("z", 0, 1, lo=ql.triangle(0, 0.2, 1), hi=ql.triangle(0, 0.8, 1))
    s.rule("if a is lo and b is hi then z is hi")
    s.rule("if a is hi or b is lo then z is lo")
    s.rule("if a is hi and b is hi then z is hi")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        s.save(tmp_path / "m.fis")
    said = " ".join(str(w.message) for w in seen)
    if re.search(r"Octave cannot|and Octave cannot", said):
        assert octave_refuses(tmp_path / "m.fis", tmp_path)
        return
    rows = np.random.default_rng(5).uniform(0, 1, (50, 2))
    want = ql.load(tmp_path / "m.fis").evaluate({"a": rows[:, 0], "b": rows[:, 1]})["z"]
    np.testing.assert_allclose(evalfis(tmp_path / "m.fis", rows, tmp_path)[:, 0], want, rtol=0, atol=1e-12)


@pytest.mark.parametrize("fmt", ["fis", "fll", "fcl"])
def test_a_range_as_wide_as_the_doubles_is_measured(fmt):
    """The width of -1e308 to 1e308 overflows: the measuring's random rows
    and distances outside the range are made without it."""
    s = ql.System("wide")
    s.input("x", -1e308, 1e308, lo=ql.ramp(1e308, -1e308), hi=ql.ramp(-1e308, 1e308))
    s.output("y", 0, 1, lo=ql.triangle(0, 0.2, 0.5), hi=ql.triangle(0.5, 0.8, 1), samples=57)
    s.rule("if x is lo then y is lo").rule("if x is hi then y is hi")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        s.dumps(fmt)
    assert any("Measured on" in str(w.message) for w in seen)
    assert all(w.category is ql.FormatWarning for w in seen), [str(w.message) for w in seen]


@pytest.mark.parametrize("fmt, module, table", [("fis", "fis", "TNORM_NAMES"), ("fll", "fll", "TNORMS"),
                                                 ("fcl", "fcl", "TNORMS")])
def test_a_norm_that_a_format_cannot_name_is_refused_by_name(monkeypatch, fmt, module, table):
    """A norm added to the native table before a format names it: the
    writer says so, where it let a KeyError or StopIteration escape."""
    names = getattr(getattr(ql.formats, module), table)
    for theirs in [k for k, v in names.items() if v == "nilpotent_minimum"]:
        monkeypatch.delitem(names, theirs)
    s = ql.System(conjunction="nilpotent_minimum")
    s.input("a", 0, 1, lo=ql.ramp(1, 0), hi=ql.ramp(0, 1))
    s.output("y", 0, 1, p=ql.triangle(0, 0.5, 1))
    s.rule("if a is lo and a is hi then y is p")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ql.FormatWarning)
        with pytest.raises(ql.FormatError, match=f"{fmt.upper()} has no name for 'nilpotent_minimum'"):
            ql.dumps(s, fmt)
