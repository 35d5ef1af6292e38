"""quorinlogic.export_c: the C99 it writes compiles clean with gcc and clang
(-std=c99 -pedantic -Wall -Wextra -Werror) and, called through ctypes,
gives System.evaluate's bits on every example file that loads and on
random systems of every kind, at random rows, NaN rows, each term's
breakpoints and beyond the ranges; in float it stays within 1e-5 of each
output's range where the output is continuous."""

import ctypes
import math
import re
import shutil
import subprocess
import tempfile
import warnings
from pathlib import Path

import numpy as np
import pytest

import quorinlogic as ql
from conftest import c_compiler, require
from test_example_files import FILES, name

FLAGS = ["-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror"]
COMPILERS = ["gcc", "clang"]
# Rows a system at random, besides its NaN rows, breakpoints and far rows.
ROWS = 100_000


def compiler(cc):
    require("cc")
    path = shutil.which(cc)
    if path is None:
        # gcc is the one compiler the suite's C compiler check vouches for.
        if cc == "gcc":
            return c_compiler()
        require(cc)  # fails under CI: clang is part of the build's tools
    return path


def build(systems, tmp_path, cc="gcc", numeric="double", extra=()):
    """The systems exported (prefixes s0, s1, ...) and compiled with one
    call into one shared library, each with a loop over rows beside it."""
    c = {"float": "float", "q16.16": "int32_t"}.get(numeric, "double")
    sources, loops = [], ["#include <stddef.h>", "#include <stdint.h>"]
    for k, s in enumerate(systems):
        _, source = ql.export_c(s, tmp_path, f"s{k}", numeric)
        sources.append(str(source))
        loops += [f'#include "s{k}.h"', f"void s{k}_rows(size_t n, const {c} *in, {c} *out, int *codes);",
                  f"void s{k}_rows(size_t n, const {c} *in, {c} *out, int *codes) {{",
                  f"  for (size_t i = 0; i < n; ++i) codes[i] = s{k}_evaluate(in + i * S{k}_INPUTS, out + i * S{k}_OUTPUTS);",
                  "}"]
    (tmp_path / "rows.c").write_text("\n".join(loops) + "\n")
    library = tmp_path / f"systems_{cc}_{numeric}.so"
    result = subprocess.run([compiler(cc), *FLAGS, *extra, "-O2", "-fPIC", "-shared", *sources,
                             str(tmp_path / "rows.c"), "-o", str(library), "-lm"], capture_output=True, text=True)
    assert result.returncode == 0 and not result.stderr, result.stderr[:4000]
    return ctypes.CDLL(str(library))


def run(library, k, rows, outputs, numeric="double"):
    dtype = {"float": np.float32, "q16.16": np.int32}.get(numeric, np.float64)
    rows = np.ascontiguousarray(rows, dtype=dtype)
    out = np.empty((len(rows), outputs), dtype=dtype)
    codes = np.empty(len(rows), dtype=np.intc)
    getattr(library, f"s{k}_rows")(ctypes.c_size_t(len(rows)), ctypes.c_void_p(rows.ctypes.data),
                                   ctypes.c_void_p(out.ctypes.data), ctypes.c_void_p(codes.ctypes.data))
    return out, codes


def rows_of(s, n=ROWS, seed=5):
    """Random rows over each input's range and a quarter beyond either end;
    then a NaN in each input and in all; each input at each of its terms'
    parameters (the breakpoints), the others at random; and each input far
    out and at the infinities."""
    rng = np.random.default_rng(seed)
    inputs = [s.variable(v) for v in s.inputs]
    rows = np.column_stack([rng.uniform(v.low - (v.high - v.low) / 4, v.high + (v.high - v.low) / 4, n)
                            for v in inputs])
    nan = np.tile(rows[:1], (len(inputs) + 1, 1))
    for i in range(len(inputs)):
        nan[i, i] = math.nan
    nan[-1] = math.nan
    special = []
    for i, v in enumerate(inputs):
        points = {p for t in v.terms.values() for p in t.params if math.isfinite(p)}
        points |= {v.low, v.high, -1e300, 1e300, -math.inf, math.inf}
        block = rows[rng.integers(0, n, len(points))].copy()
        block[:, i] = sorted(points)
        special.append(block)
    return np.vstack([rows, nan, *special])


def engine(s, rows):
    got = s.evaluate(dict(zip(s.inputs, rows.T)))
    return np.column_stack([got[o] for o in s.outputs])


def mismatches(s, library, k, rows):
    out, codes = run(library, k, rows, len(s.outputs))
    assert not codes.any()
    return int((out.view(np.uint64) != engine(s, rows).view(np.uint64)).any(axis=1).sum())


def loaded(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ql.FormatWarning)
        try:
            return ql.load(path)
        except (ql.FormatError, ValueError):
            return None


# -- random systems of every kind ---------------------------------------------

KINDS = ["triangle", "trapezoid", "gaussian", "gaussian2", "bell", "sigmoid", "dsigmoid", "psigmoid", "s_shape",
         "z_shape", "pi_shape", "ramp", "rectangle", "cosine", "concave", "spike", "piecewise", "constant", "binary"]
TNORMS = ["minimum", "product", "bounded_difference", "drastic_product", "einstein_product", "hamacher_product",
          "nilpotent_minimum"]
SNORMS = ["maximum", "probabilistic_sum", "bounded_sum", "drastic_sum", "einstein_sum", "hamacher_sum",
          "nilpotent_maximum", "sum"]
HEDGES = ["not", "very", "somewhat", "extremely", "seldom", "cubed", "cube_root"]
SAMPLED = ["centroid", "bisector", "som", "mom", "lom", "weighted_mean", "first_plateau"]


def a_term(rng, kind, low, high):
    w = high - low
    u = np.sort(rng.uniform(low, high, 4))
    if kind in ("triangle", "trapezoid", "pi_shape", "rectangle"):
        p = {"triangle": u[:3], "trapezoid": u, "rectangle": u[:2]}.get(kind, u)
        if kind == "triangle" and rng.random() < 0.3:
            p = [u[0], u[1], u[1]]  # a right shoulder
        return ql.Term(kind, tuple(float(v) for v in p))
    if kind in ("gaussian", "spike", "cosine"):
        return ql.Term(kind, (float(u[1]), float(rng.uniform(0.05, 0.5) * w)))
    if kind == "gaussian2":
        return ql.Term(kind, (float(u[1]), 0.1 * w, float(u[2]), 0.2 * w))
    if kind == "bell":
        return ql.Term(kind, (float(u[1]), 0.2 * w, float(rng.choice([0.5, 1.0, 2.0, 3.7]))))
    if kind in ("sigmoid", "dsigmoid", "psigmoid"):
        slope = float(rng.choice([-1, 1]) * rng.uniform(1, 20) / w)
        return ql.Term(kind, (float(u[1]), slope) if kind == "sigmoid" else (float(u[1]), abs(slope), float(u[2]),
                                                                            abs(slope) * (1 if kind == "dsigmoid" else -1)))
    if kind in ("s_shape", "z_shape"):
        return ql.Term(kind, (float(u[0]), float(u[2])))
    if kind in ("ramp", "concave"):
        return ql.Term(kind, (float(u[0]), float(u[2])) if rng.random() < 0.5 else (float(u[2]), float(u[0])))
    if kind == "piecewise":
        xs = np.sort(rng.uniform(low, high, 4))
        return ql.Term(kind, tuple(float(v) for pair in zip(xs, rng.uniform(0, 1, 4)) for v in pair))
    if kind == "constant":
        return ql.Term(kind, (float(rng.uniform(0, 1)),))
    return ql.Term("binary", (float(u[1]), float(rng.choice([math.inf, -math.inf]))))


def an_antecedent(rng, readable):
    def proposition():
        variable, term = readable[rng.integers(len(readable))]
        hedges = " ".join(rng.choice(HEDGES, rng.integers(0, 3)))
        return f"{variable} is {hedges} {term}".replace("  ", " ")
    parts = [proposition() for _ in range(rng.integers(1, 4))]
    text = parts[0]
    for p in parts[1:]:
        text = f"({text}) {rng.choice(['and', 'or'])} {p}" if rng.random() < 0.3 else f"{text} {rng.choice(['and', 'or'])} {p}"
    return text


def random_system(seed, kind):
    """A system of 1 to 3 inputs and outputs of `kind`: "mamdani" (every
    shape, norm, hedge, defuzzifier and sampling), "takagi-sugeno"
    (constant, linear and function terms, merging or not), "tsukamoto",
    or "blocks" (the three kinds together in blocks of every activation,
    with rules that read the outputs)."""
    rng = np.random.default_rng(seed)
    s = ql.System(f"random {kind} {seed}", conjunction=str(rng.choice(TNORMS)), disjunction=str(rng.choice(SNORMS)),
                  implication=str(rng.choice(TNORMS)), aggregation=str(rng.choice(SNORMS)),
                  clamp=bool(rng.random() < 0.3))
    names = ["a", "b", "c"][:rng.integers(1, 4)]
    readable = []
    for v in names:
        low = float(rng.uniform(-5, 5))
        high = low + float(rng.uniform(1, 10))
        terms = {f"t{k}": a_term(rng, str(rng.choice(KINDS)), low, high) for k in range(rng.integers(2, 5))}
        s.input(v, low, high, terms=terms)
        readable += [(v, t) for t in terms]
    outputs = []
    kinds = ["mamdani", "takagi-sugeno", "tsukamoto"] if kind == "blocks" else [kind]
    for k, output_kind in enumerate(kinds * (1 if kind == "blocks" else int(rng.integers(1, 3)))):
        o = f"y{k}"
        low, high = float(rng.uniform(-3, 0)), float(rng.uniform(1, 4))
        if output_kind == "mamdani":
            terms = {f"u{j}": a_term(rng, str(rng.choice(KINDS[:-2])), low, high) for j in range(3)}
            s.output(o, low, high, terms=terms, defuzzifier=str(rng.choice(SAMPLED)),
                     samples=int(rng.choice([11, 101, 257])), sampling=str(rng.choice(["endpoints", "midpoints"])),
                     implication=str(rng.choice(TNORMS)) if rng.random() < 0.5 else None,
                     when_no_rule_fires=float(rng.choice([math.nan, 0.5])))
        elif output_kind == "takagi-sugeno":
            n = len(names)
            terms = {"u0": ql.constant(float(rng.uniform(low, high))),
                     "u1": ql.linear(*(float(v) for v in rng.uniform(-2, 2, n + 1))),
                     "u2": ql.function(f"{names[0]} * x + sin({names[-1]}) - 2^x / (1 + abs({names[0]}))"),
                     "u3": ql.function("max(x, 0.25) + log1p(x) % 0.5 + gt(x, 0.5) + fmod(3, 2) + exp(1) + !x")}
            if outputs:
                terms["u4"] = ql.function(f"{outputs[0]} + 1 + x")
            s.output(o, low, high, terms=terms, defuzzifier=str(rng.choice(["weighted_average", "weighted_sum"])),
                     aggregation=str(rng.choice(SNORMS)) if rng.random() < 0.3 else None)
        else:
            terms = {"u0": ql.ramp(low, high), "u1": ql.sigmoid((low + high) / 2, float(rng.uniform(-9, 9)) or 1.0),
                     "u2": ql.s_shape(low, high), "u3": ql.z_shape(low, high), "u4": ql.concave(high, low),
                     "u5": ql.concave(low, high)}
            s.output(o, low, high, terms=terms, defuzzifier="weighted_average")
        outputs.append(o)
    consequent_terms = {o: list(s.variable(o).terms) for o in outputs}

    def consequents():
        chosen = rng.choice(outputs, rng.integers(1, len(outputs) + 1), replace=False)
        parts = []
        for o in chosen:
            hedge = f"{rng.choice(HEDGES[1:])} " if rng.random() < 0.2 else ""
            parts.append(f"{o} is {hedge}{rng.choice(consequent_terms[o])}")
        return " and ".join(parts)

    activations = ["general", ("first", 2, 0.1), ("last", 1, 0.0), ("highest", 2), ("lowest", 1), "proportional",
                   ("threshold", ">=", 0.2), ("threshold", "!=", 0.5)]
    for b in range(1 if kind != "blocks" else int(rng.integers(2, 4))):
        block = s if kind != "blocks" else s.block(conjunction=str(rng.choice(TNORMS)),
                                                    activation=activations[rng.integers(len(activations))])
        for _ in range(rng.integers(2, 7)):
            # Rules of a later block may read the outputs' terms (chained).
            pool = readable + ([(o, t) for o in outputs if o != outputs[-1] for t in consequent_terms[o][:2]]
                               if b else [])
            weight = "" if rng.random() < 0.7 else f" with {rng.choice([0.5, 0.25, 0.0])}"
            block.rule(f"if {an_antecedent(rng, pool)} then {consequents()}{weight}")
    return s


KINDS_OF_SYSTEMS = ["mamdani", "takagi-sugeno", "tsukamoto", "blocks"]
RANDOM = [(kind, seed) for kind in KINDS_OF_SYSTEMS for seed in range(6)]


@pytest.fixture(scope="module")
def random_systems():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # terms that leave parts of a range unseen
        return [random_system(seed, kind) for kind, seed in RANDOM]


@pytest.mark.parametrize("cc", COMPILERS)
def test_random_systems_of_every_kind_give_the_engines_bits(random_systems, tmp_path, cc):
    library = build(random_systems, tmp_path, cc)
    bad = {f"{kind} {seed}": mismatches(s, library, k, rows_of(s, ROWS // 10 if cc == "clang" else ROWS))
           for k, ((kind, seed), s) in enumerate(zip(RANDOM, random_systems))}
    assert not any(bad.values()), bad


@pytest.mark.parametrize("cc", COMPILERS)
def test_the_bits_hold_at_o3_for_this_processor(random_systems, tmp_path, cc):
    """-march=native: fused multiply-add where the processor has it, which
    the file's settings keep out; with the stricter warnings too."""
    library = build(random_systems, tmp_path, cc, extra=("-O3", "-march=native", "-Wshadow", "-Wconversion",
                                                          "-Wdouble-promotion", "-Wstrict-prototypes",
                                                          "-Wmissing-prototypes"))
    bad = {f"{kind} {seed}": mismatches(s, library, k, rows_of(s, ROWS // 10))
           for k, ((kind, seed), s) in enumerate(zip(RANDOM, random_systems))}
    assert not any(bad.values()), bad


@pytest.mark.needs("fuzzylite-examples")
@pytest.mark.parametrize("cc", COMPILERS)
def test_every_example_file_gives_the_engines_bits(tmp_path, cc):
    systems = {name(p): s for p in FILES if (s := loaded(p)) is not None}
    assert len(systems) > 60
    library = build(list(systems.values()), tmp_path, cc)
    bad = {n: mismatches(s, library, k, rows_of(s, ROWS if cc == "gcc" else ROWS // 10))
           for k, (n, s) in enumerate(systems.items())}
    assert not any(bad.values()), {n: b for n, b in bad.items() if b}


# -- the policies, the header and what is refused -------------------------------

def policies():
    s = ql.System("policies", when_input_is_nan="raise", clamp=True)
    s.input("a", 0, 10, low=ql.ramp(5, 0), high=ql.ramp(5, 10))
    s.input("b", -1, 1, mid=ql.triangle(-0.2, 0, 0.2))
    s.output("raises", 0, 1, small=ql.triangle(0, 0, 0.5), when_no_rule_fires="raise")
    s.output("valued", 0, 1, small=ql.triangle(0, 0, 0.5), when_no_rule_fires=7.5)
    s.output("ts", 0, 1, one=ql.constant(1.0), when_no_rule_fires=-2.0, defuzzifier="weighted_average")
    s.rule("if b is mid then raises is small and valued is small and ts is one")
    return s


def test_the_policies_become_return_codes_and_values(tmp_path):
    s = policies()
    library = build([s], tmp_path)
    rows = np.array([[20.0, 0.1], [-5.0, 0.0], [3.0, 0.5], [math.nan, 0.0], [3.0, math.nan]])
    out, codes = run(library, 0, rows, 3)
    assert codes.tolist() == [0, 0, 2, 1, 1]
    # A row that raises in the engine: the value the header documents.
    assert np.isnan(out[2, 0]) and out[2, 1:].tolist() == [7.5, -2.0]
    assert np.isnan(out[3:]).all()
    for row in rows[:2]:  # clamped where the System clamps
        want = engine(s, row[None])
        assert np.array_equal(out[rows.tolist().index(row.tolist())].view(np.uint64), want[0].view(np.uint64))
    for row in rows[2:]:
        with pytest.raises(ValueError):
            engine(s, row[None])


def test_the_header_names_the_variables_and_the_codes(tmp_path):
    header, source = ql.export_c(policies(), tmp_path)
    assert header.name == "policies.h" and source.name == "policies.c"
    text = header.read_text()
    for line in ["#define POLICIES_INPUTS 2", "#define POLICIES_OUTPUTS 3", "Inputs, in this order: a, b",
                 "Outputs, in this order: raises, valued, ts", "#define POLICIES_NAN_INPUT 1",
                 "#define POLICIES_NO_RULE_FIRES 2", "int policies_evaluate(const double *inputs, double *outputs);"]:
        assert line in text
    assert "int policies_evaluate(const float *inputs, float *outputs);" in ql.export_c(
        policies(), tmp_path, numeric="float")[0].read_text()


def tipping():
    return (ql.System("tipping").input("service", 0, 10, poor=ql.ramp(5, 0), good=ql.ramp(5, 10))
            .output("tip", 0, 25, low=ql.triangle(0, 5, 10), high=ql.triangle(15, 20, 25))
            .rule("if service is poor then tip is low").rule("if service is good then tip is high"))


@pytest.mark.parametrize("call, error, message", [
    (lambda d: ql.export_c("tipping", d), TypeError, "needs a quorinlogic.System, not str"),
    (lambda d: ql.export_c(tipping(), d, "2fast"), ValueError, "prefix must be a C identifier, not '2fast'"),
    (lambda d: ql.export_c(tipping(), d, numeric="long double"), ValueError, "numeric must be one of"),
    (lambda d: ql.export_c(tipping().input("x", 0, 1, g=ql.gaussian(0, 1)).rule("if x is g then tip is low"), d,
                           numeric="q16.16"), ValueError,
     "numeric='q16.16' cannot export an input term of kind 'gaussian' (it needs libm)"),
    (lambda d: ql.export_c(tipping().rule("if service is somewhat good then tip is low"), d, numeric="q16.16"),
     ValueError, "numeric='q16.16' cannot export the hedge 'somewhat' (a square root)"),
    (lambda d: ql.export_c(tipping().output("z", 0, 1, f=ql.function("x + 1"), defuzzifier="weighted_average")
                           .rule("if service is good then z is f"), d, numeric="q16.16"),
     ValueError, "numeric='q16.16' cannot export function() terms"),
    (lambda d: ql.export_c(tipping().output("t", 0, 1, s=ql.sigmoid(0.5, 8), defuzzifier="weighted_average")
                           .rule("if service is good then t is s"), d, numeric="q16.16"),
     ValueError, "numeric='q16.16' cannot export Tsukamoto's sigmoid terms"),
    (lambda d: ql.export_c(tipping().input("big", 0, 1e6, r=ql.ramp(0, 1e6)).rule("if big is r then tip is low"), d,
                           numeric="q16.16"),
     ValueError, "numeric='q16.16' holds values from -32768 to 32767.99998, not 1000000.0"),
    (lambda d: ql.export_c(ql.System("empty"), d), ValueError, "the system has no input variables"),
])
def test_what_cannot_be_exported_is_refused_by_name(tmp_path, call, error, message):
    with pytest.raises(error, match=re.escape(message)):
        call(tmp_path)
    assert not list(tmp_path.iterdir())


def test_the_default_prefix_comes_from_the_name_and_comments_hold_any_name(tmp_path):
    s = ql.System("Tip calculator (v2) */ /* ??/ \\")
    s.input("x", 0, 1, t=ql.ramp(0, 1))
    s.output("y", 0, 1, t=ql.ramp(0, 1))
    s.rule("if x is t then y is t")
    header, _ = ql.export_c(s, tmp_path)
    assert header.name == "tip_calculator_v2.h"
    build([s], tmp_path)  # no comment ends early, no trigraph


# -- the code itself --------------------------------------------------------------

# Every function the generated code may call, and whatever a compiler adds
# for its own arithmetic (Arm's soft floating point, x86's stack check).
LIBM = {"exp", "pow", "sqrt", "cos", "log", "fabs", "fmod", "fmin", "fmax", "sin", "tan", "acos", "asin", "atan",
        "atan2", "ceil", "floor", "cosh", "sinh", "tanh", "log10", "log1p", "acosh", "asinh", "atanh", "round"}


def symbols(nm, obj):
    lines = subprocess.run([nm, str(obj)], capture_output=True, text=True, check=True).stdout.splitlines()
    return [line.split()[-2:] for line in lines if line.strip()]


@pytest.mark.needs("fuzzylite-examples")
def test_the_objects_call_no_heap_and_hold_no_writable_globals(tmp_path, random_systems):
    systems = [s for p in FILES if (s := loaded(p)) is not None] + random_systems
    for k, s in enumerate(systems):
        ql.export_c(s, tmp_path, f"s{k}")
    objects = []
    for k in range(len(systems)):
        objects.append(tmp_path / f"s{k}.o")
        subprocess.run([compiler("gcc"), *FLAGS, "-O2", "-c", str(tmp_path / f"s{k}.c"), "-o", str(objects[-1])],
                       check=True)
    for obj in objects:
        found = symbols("nm", obj)
        undefined = {name for kind, name in found if kind == "U"}
        assert undefined <= LIBM | {f + "f" for f in LIBM}, (obj.name, undefined - LIBM)
        # Text and read-only data only: no data, no bss, no common symbols.
        assert {kind for kind, _ in found} <= {"U", "T", "t", "R", "r"}, (obj.name, found)


def fixed_point_systems():
    """The example files that q16.16 exports (61 of the 84), and the tipping System."""
    systems = [tipping()]
    for p in FILES:
        if (s := loaded(p)) is not None:
            try:
                ql.export_c(s, Path(tempfile.mkdtemp()), "probe", "q16.16")
            except ValueError:
                continue
            systems.append(s)
    return systems


@pytest.mark.needs("arm-none-eabi-gcc")
@pytest.mark.parametrize("numeric", ["double", "float", "q16.16"])
def test_a_cortex_m4_build_is_clean(tmp_path, random_systems, numeric):
    systems = fixed_point_systems()[::6] if numeric == "q16.16" else random_systems[::4] + [tipping()]
    for k, s in enumerate(systems):
        _, source = ql.export_c(s, tmp_path, f"s{k}", numeric)
        result = subprocess.run(["arm-none-eabi-gcc", "-mcpu=cortex-m4", "-mthumb", "-Os", *FLAGS, "-c", str(source),
                                 "-o", str(tmp_path / f"s{k}.o")], capture_output=True, text=True)
        assert result.returncode == 0 and not result.stderr, result.stderr[:3000]


def test_fast_math_is_refused_at_compile_time(tmp_path):
    _, source = ql.export_c(tipping(), tmp_path)
    result = subprocess.run([compiler("gcc"), *FLAGS, "-ffast-math", "-c", str(source), "-o", str(tmp_path / "t.o")],
                            capture_output=True, text=True)
    assert result.returncode != 0 and "needs IEEE arithmetic" in result.stderr


@pytest.mark.needs("fuzzylite-examples")
def test_float_stays_within_1e_5_of_each_outputs_range(tmp_path):
    """On the example files; but for Tsukamoto's inverses of sigmoids, S-
    and Z-shapes, whose slope near heights of 0 and 1 magnifies a float's
    rounding of the height past any such bound."""
    systems = [s for p in FILES if "tsukamoto" not in p and (s := loaded(p)) is not None]
    library = build(systems, tmp_path, numeric="float")
    for k, s in enumerate(systems):
        rows = rows_of(s, 20_000)
        rows = rows[(np.abs(rows) < 1e30).all(axis=1)]  # beyond float's range
        out, _ = run(library, k, rows, len(s.outputs), "float")
        want = engine(s, rows)
        width = np.array([s.variable(o).high - s.variable(o).low for o in s.outputs])
        assert np.array_equal(np.isnan(out), np.isnan(want))
        error = np.abs(out.astype(np.float64) - want) / width
        assert np.nanmax(error) < 1e-5, (s.name, np.nanmax(error))


def test_the_command_line_writes_the_files(tmp_path):
    import sys
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ql.FormatWarning)  # FLL's nearest sampling
        (tmp_path / "tipping.fll").write_text(tipping().dumps("fll"))
    result = subprocess.run([sys.executable, "-m", "quorinlogic", "export-c", str(tmp_path / "tipping.fll"),
                             str(tmp_path / "out"), "--prefix", "tip", "--numeric", "float"],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [str(tmp_path / "out" / "tip.h"), str(tmp_path / "out" / "tip.c")]
    assert "float *outputs" in (tmp_path / "out" / "tip.h").read_text()
    bad = subprocess.run([sys.executable, "-m", "quorinlogic", "export-c", str(tmp_path / "tipping.fll"),
                          str(tmp_path / "out"), "--prefix", "no good"], capture_output=True, text=True)
    assert bad.returncode == 1 and "prefix must be a C identifier" in bad.stderr


@pytest.mark.needs("fuzzylite-examples")
@pytest.mark.parametrize("cc", COMPILERS)
def test_q16_16_stays_within_its_bound_of_the_engine(tmp_path, cc):
    """Against the engine at the same (rounded) inputs: within 1e-4 of each
    output's range where the defuzzifier is continuous (the largest seen is
    5.6e-5), within two of its samples' steps where it picks a sample (a
    plateau, a maximum, the bisector); NaN where the engine gives NaN."""
    systems = fixed_point_systems()
    assert len(systems) > 40
    library = build(systems, tmp_path, cc, "q16.16")
    for k, s in enumerate(systems):
        rng = np.random.default_rng(3)
        rows = np.column_stack([rng.uniform(s.variable(v).low, s.variable(v).high, 20_000) for v in s.inputs])
        q = np.round(rows * 65536).astype(np.int32)
        out, codes = run(library, k, q, len(s.outputs), "q16.16")
        want = engine(s, q / 65536.0)
        got = np.where(out == np.iinfo(np.int32).min, np.nan, out / 65536.0)
        assert np.array_equal(np.isnan(got), np.isnan(want)), s.name
        for j, o in enumerate(s.outputs):
            v = s.variable(o)
            picks = v.defuzzifier in ("bisector", "som", "mom", "lom", "first_plateau")
            bound = 2 / (v.samples - 1) if picks else 1e-4
            error = np.abs(got[:, j] - want[:, j])[~np.isnan(want[:, j])]
            assert error.max(initial=0.0) / (v.high - v.low) <= bound, (s.name, o)


def test_q16_16_keeps_a_takagi_sugeno_value_of_tiny_heights(tmp_path):
    """Its sums are exact: a height of two units weighs 0.2 as 0.2."""
    s = (ql.System("tiny").input("x", 0, 1, hi=ql.ramp(0.5, 1))
         .output("z", 0, 1, lo=ql.constant(0.2), defuzzifier="weighted_average")
         .output("w", 0, 1, lo=ql.constant(0.2), defuzzifier="weighted_average", aggregation="maximum")
         .rule("if x is hi then z is lo and w is lo"))
    library = build([s], tmp_path, numeric="q16.16")
    out, codes = run(library, 0, np.array([[32769], [32768]]), 2, "q16.16")
    assert out[0].tolist() == [round(0.2 * 65536)] * 2 and codes[0] == 0
    assert out[1].tolist() == [np.iinfo(np.int32).min] * 2  # no rule fires: NaN
