"""function() terms: fuzzylite's Function grammar, parsed here and
evaluated natively; against the fuzzylite command, plain math and copies."""

import math
import pickle

import numpy as np
import pytest

import quorinlogic as ql
from conftest import fuzzylite_outputs

# (text, its value by plain math at the input v and the height x)
EXPRESSIONS = [
    ("v", lambda v, x: v),
    ("2^3^2", lambda v, x: 2.0 ** 9),
    ("~2^2", lambda v, x: 4.0),
    ("2^~v", lambda v, x: 2.0 ** -v),
    ("2 - 3 - v", lambda v, x: 2 - 3 - v),
    ("8 / 2 / (v + 1)", lambda v, x: 8 / 2 / (v + 1)),
    ("10 % 3 + fmod(v, 0.3)", lambda v, x: 1.0 + math.fmod(v, 0.3)),
    ("2 + 3 * v ^ 2", lambda v, x: 2 + 3 * v ** 2),
    ("1.5e2 * .5 * x", lambda v, x: 75.0 * x),
    ("sin(v) / v", lambda v, x: math.sin(v) / v),
    ("exp(~v) + log(v + 1) + log10(v + 1) + log1p(v)", lambda v, x: math.exp(-v) + math.log(v + 1)
     + math.log10(v + 1) + math.log1p(v)),
    ("sqrt(v) + abs(~v) + fabs(~1) + cosh(v) + sinh(v) + tanh(v)", lambda v, x: math.sqrt(v) + v + 1 + math.cosh(v)
     + math.sinh(v) + math.tanh(v)),
    ("acos(v) + asin(v) + atan(v) + atan2(v, 2) + cos(v) + tan(v)", lambda v, x: math.acos(v) + math.asin(v)
     + math.atan(v) + math.atan2(v, 2) + math.cos(v) + math.tan(v)),
    ("asinh(v) + atanh(v / 2) + acosh(v + 1)", lambda v, x: math.asinh(v) + math.atanh(v / 2) + math.acosh(v + 1)),
    ("ceil(v) + floor(v * 3) + round(v * 4)", lambda v, x: math.ceil(v) + math.floor(v * 3)
     + math.floor(abs(v * 4) + 0.5)),
    ("pow(v, 3) + min(v, 0.5) + max(v, 0.5)", lambda v, x: v ** 3 + min(v, 0.5) + max(v, 0.5)),
    ("gt(v, 0.5) + 2 * ge(v, 0.5) + 4 * eq(v, 0.5) + 8 * neq(v, 0.5) + 16 * le(v, 0.5) + 32 * lt(v, 0.5)",
     lambda v, x: (v > 0.5) + 2 * (v >= 0.5) + 4 * (v == 0.5) + 8 * (v != 0.5) + 16 * (v <= 0.5) + 32 * (v < 0.5)),
    ("eq(v, 1) and 1 or 0", lambda v, x: float(v == 1)),
    ("!eq(v, 1) + (v or 0)", lambda v, x: float(v != 1) + float(v == 1)),
]
VALUES = np.linspace(0.0, 1.0, 21)


def system(texts, rule="if v is any then {} is f"):
    s = ql.System("f")
    s.input("v", 0, 1, id=ql.ramp(0, 1))
    for k, text in enumerate(texts):
        s.output(f"y{k}", -1000, 1000, f=ql.function(text), defuzzifier="weighted_sum")
        s.rule(rule.format(f"y{k}"))
    return s


def test_expressions_give_their_plain_values():
    s = system([text for text, _ in EXPRESSIONS])
    got = s.evaluate({"v": VALUES})
    for k, (text, value) in enumerate(EXPRESSIONS):
        want = []
        for v in VALUES.tolist():
            try:
                want.append(value(v, 1.0))
            except (ZeroDivisionError, ValueError):
                want.append(math.nan)
        np.testing.assert_allclose(got[f"y{k}"], want, rtol=1e-14, atol=1e-14, err_msg=text)


@pytest.mark.needs("fuzzylite")
def test_the_fuzzylite_command_computes_every_expression_as_here(tmp_path):
    """x is the rule's height (here v), and each output's value."""
    s = system([text for text, _ in EXPRESSIONS], rule="if v is id then {} is f")
    s.save(tmp_path / "f.fll")
    header, data = fuzzylite_outputs(tmp_path / "f.fll", 21)
    got = s.evaluate({"v": data[:, 0]})
    for k, (text, _) in enumerate(EXPRESSIONS):
        want = data[:, 1 + k]
        assert np.array_equal(np.isnan(got[f"y{k}"]), np.isnan(want)), text
        np.testing.assert_allclose(got[f"y{k}"], want, rtol=1e-11, atol=1e-11, err_msg=text)


@pytest.mark.parametrize("b, want", [("a + x", 0.75), ("a + c * 0 + x", math.nan)])
def test_a_function_reads_the_outputs_defuzzified_before_it(b, want):
    """b is defuzzified after a and before c, which it reads as NaN."""
    s = ql.System()
    s.input("v", 0, 1, id=ql.ramp(0, 1))
    s.output("a", 0, 1, c=ql.constant(0.25), defuzzifier="weighted_average")
    s.output("b", 0, 1, f=ql.function(b), defuzzifier="weighted_average")
    s.output("c", 0, 1, g=ql.function("b * 2"), defuzzifier="weighted_average")
    s.rule("if v is id then a is c and b is f and c is g")
    got = s(v=0.5)
    assert got["a"] == 0.25 and got["b"] == pytest.approx(want, nan_ok=True)
    assert got["c"] == pytest.approx(2 * want, nan_ok=True)


def test_functions_give_the_same_bits_in_batches_threads_and_copies():
    s = system([text for text, _ in EXPRESSIONS[:8]], rule="if v is id then {} is f")
    rows = np.random.default_rng(3).uniform(0, 1, 500)
    single = {o: np.array([s(v=v)[o] for v in rows]) for o in s.outputs}
    for copy in (s, pickle.loads(pickle.dumps(s)), ql.loads(s.dumps("fll"), "fll")):
        for threads in (1, 4):
            batch = copy.evaluate({"v": rows}, threads=threads)
            assert all(np.array_equal(batch[o].view(np.uint64), single[o].view(np.uint64)) for o in s.outputs)


@pytest.mark.parametrize("text, message", [
    ("-v", "fuzzylite has no unary minus; write '~' for negation"),
    ("1e-3 * v", "the number '1e' is not a decimal number"),
    ("foo(v)", "unknown function 'foo'; the functions are acos"),
    ("(v", "expected '\\)', found the end"),
    ("v v", "unexpected 'v'"),
    ("sin v", "expected '\\(', found 'v'"),
    ("pow(v)", "expected ',', found '\\)'"),
    ("", "ends where a value was expected"),
    ("v + * 2", "unexpected '\\*' where a value was expected"),
    ("(" * 40 + "v" + ")" * 40, "nests deeper than 32 levels"),
])
def test_bad_functions_are_refused_with_where(text, message):
    with pytest.raises(ValueError, match=message):
        ql.function(text)


@pytest.mark.parametrize("make, error, message", [
    (lambda: ql.function(3), TypeError, "a function must be a str, not int"),
    (lambda: ql.function("v")(0.5), TypeError, "a function term has no degrees"),
    (lambda: ql.System().input("v", 0, 1, f=ql.function("x")), ValueError, "is function\\(\\), a Takagi-Sugeno"),
    (lambda: ql.System().output("y", 0, 1, f=ql.function("x")), ValueError, "only a Takagi-Sugeno output"),
    (lambda: system(["w + 1"])(v=0.5), ValueError, "reads 'w', which is no variable of the system"),
])
def test_what_a_function_refuses(make, error, message):
    with pytest.raises(error, match=message):
        make()


def test_function_terms_compare_pickle_and_print_by_their_text():
    f = ql.function(" sin(v) / v ")
    assert f == ql.function("sin(v) / v") and f != ql.function("sin(v)/v") and f != ql.constant(1.0)
    assert pickle.loads(pickle.dumps(f)) == f and repr(f) == "function('sin(v) / v')"
    assert hash(f) == hash(ql.function("sin(v) / v"))


def test_a_file_whose_function_reads_no_variable_is_refused_at_its_line():
    text = ("Engine: e\nInputVariable: v\n  range: 0 1\n  term: id Ramp 0 1\nOutputVariable: y\n  range: 0 1\n"
            "  defuzzifier: WeightedAverage TakagiSugeno\n  term: f Function w * 2\nRuleBlock:\n"
            "  rule: if v is id then y is f\n")
    with pytest.raises(ql.FormatError, match="line 5: output 'y': term 'f' .* reads 'w', which is no variable"):
        ql.loads(text, "fll")


def test_fis_refuses_a_function_term_as_what_it_is():
    s = ql.System()
    s.input("v", 0, 1, lo=ql.ramp(1, 0))
    s.output("y", 0, 1, f=ql.function("v * 2"), defuzzifier="weighted_average")
    s.rule("if v is lo then y is f")
    with pytest.raises(ql.FormatError, match="FIS has no function terms"):
        s.dumps("fis")
