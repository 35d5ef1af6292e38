"""quorinlogic.System against an independent NumPy model (tests/system_model.py),
its Controller form bit for bit, its batches against its single calls, and
the errors a user meets."""

import copy
import math
import pickle

import numpy as np
import pytest

import cQuorinLogic as q
import quorinlogic as ql
from conftest import redefined
from system_model import Model, degree

TOL = 1e-9


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


# -- terms -------------------------------------------------------------------

SHAPES = [
    (ql.triangle(0, 5, 10), [-1, 0, 2.5, 5, 7.5, 10, 11]),
    (ql.triangle(0, 0, 5), [-1, 0, 0.1, 5, 6]),          # left shoulder: 1 at its peak
    (ql.triangle(0, 5, 5), [-1, 0, 4.9, 5, 6]),          # right shoulder: 1 at its peak
    (ql.triangle(2, 2, 2), [1, 2, 3]),
    (ql.trapezoid(0, 2, 6, 10), [-1, 0, 1, 2, 4, 6, 8, 10, 11]),
    (ql.trapezoid(0, 0, 6, 6), [-1, 0, 3, 6, 7]),
    (ql.gaussian(5, 2), [-5, 0, 3, 5, 7, 15]),
    (ql.gaussian2(3, 1, 7, 2), [0, 2, 3, 5, 7, 9, 20]),
    (ql.gaussian2(3.5, 0.1, 3.3, 0.3), [3, 3.3, 3.4, 3.5, 4]),  # overlapping halves
    (ql.bell(5, 2, 3), [0, 3, 5, 7, 10]),
    (ql.sigmoid(5, 2), [-50, 0, 5, 10, 50]),
    (ql.dsigmoid(2, 5, 8, 5), [0, 2, 5, 8, 10]),
    (ql.psigmoid(2, 5, 8, -5), [0, 2, 5, 8, 10]),
    (ql.s_shape(2, 8), [0, 2, 3.5, 5, 6.5, 8, 10]),
    (ql.z_shape(2, 8), [0, 2, 3.5, 5, 6.5, 8, 10]),
    (ql.pi_shape(1, 3, 7, 9), [0, 1, 2, 3, 5, 7, 8, 9, 10]),
    (ql.ramp(2, 8), [0, 2, 5, 8, 10]),
    (ql.ramp(8, 2), [0, 2, 5, 8, 10]),
    (ql.rectangle(2, 8), [1.9, 2, 5, 8, 8.1]),
    (ql.cosine(5, 4), [2.9, 3, 4, 5, 6, 7, 7.1]),
    (ql.concave(3, 7), [0, 3, 5, 7, 9]),
    (ql.concave(7, 3), [0, 3, 5, 7, 9]),
    (ql.spike(5, 2), [3, 4.9, 5, 5.1, 7]),
    (ql.piecewise([(0, 0), (2, 1), (5, 0.5), (8, 0)]), [-1, 0, 1, 2, 3.5, 5, 8, 9]),
    (ql.constant(0.25), [-1e300, 0, 1e300]),
    (ql.binary(5, 6), [4.9, 5, 5.1]),
    (ql.binary(5, -1e300), [4.9, 5, 5.1]),
    (ql.binary(5, math.inf), [4.9, 5, 5.1, math.inf]),
    (ql.binary(5, -math.inf), [-math.inf, 4.9, 5, 5.1]),
]


@pytest.mark.parametrize("term, points", SHAPES, ids=[repr(t) for t, _ in SHAPES])
def test_shapes_against_the_model(term, points):
    got = term(np.array(points, dtype=np.float64))
    want = [degree(term.kind, list(term.params), float(x)) for x in points]
    np.testing.assert_allclose(got, want, rtol=0, atol=TOL)
    assert math.isnan(term.degree(math.nan))


@pytest.mark.parametrize("make, error, message", [
    (lambda: ql.triangle(5, 0, 10), ValueError, r"triangle\(\) needs a <= b, got 5.0 and 0.0"),
    (lambda: ql.triangle(0, math.nan, 10), ValueError, "argument 'b' must be finite"),
    (lambda: ql.triangle(0, [5], 10), TypeError, "argument 'b' must be a real number, not list"),
    (lambda: ql.trapezoid(0, 5, 4, 10), ValueError, "needs b <= c"),
    (lambda: ql.gaussian(0, 0), ValueError, "'sigma' must be positive"),
    (lambda: ql.gaussian(0, math.inf), ValueError, "must be finite"),
    (lambda: ql.gaussian2(5, 0, 3, 1), ValueError, "'sigma1' must be positive"),
    (lambda: ql.bell(0, -1, 2), ValueError, "'width' must be positive"),
    (lambda: ql.s_shape(3, 3), ValueError, "needs a < b"),
    (lambda: ql.pi_shape(1, 3, 9, 9), ValueError, "needs c < d"),
    (lambda: ql.ramp(2, 2), ValueError, "needs start != end"),
    (lambda: ql.rectangle(3, 1), ValueError, "needs start <= end"),
    (lambda: ql.cosine(0, 0), ValueError, "'width' must be positive"),
    (lambda: ql.spike(0, -1), ValueError, "'width' must be positive"),
    (lambda: ql.concave(1, 1), ValueError, "needs inflection != end"),
    (lambda: ql.binary(1, 1), ValueError, "needs start != direction"),
    (lambda: ql.binary(math.inf, 1), ValueError, "argument 'start' must be finite"),
    (lambda: ql.binary(1, math.nan), ValueError, "argument 'direction' must be finite"),
    (lambda: ql.piecewise([(0, 0)]), ValueError, "at least two"),
    (lambda: ql.piecewise([(0, 0), (0, 1)]), ValueError, "strictly increasing"),
    (lambda: ql.piecewise(3), TypeError, "sequence of"),
    (lambda: ql.constant(True), TypeError, "real number, not bool"),
])
def test_term_parameters_are_checked(make, error, message):
    with pytest.raises(error, match=message):
        make()


def test_terms_compare_pickle_and_show():
    t = ql.trapezoid(0, 1, 2, 3)
    assert t == ql.trapezoid(0, 1, 2, 3) and hash(t) == hash(ql.trapezoid(0.0, 1, 2, 3))
    assert t != ql.trapezoid(0, 1, 2, 4)
    assert pickle.loads(pickle.dumps(t)) == t
    assert repr(t) == "trapezoid(0.0, 1.0, 2.0, 3.0)"
    assert repr(ql.piecewise([(0, 0), (1, 1)])) == "piecewise([(0.0, 0.0), (1.0, 1.0)])"


# -- systems -----------------------------------------------------------------

def tipping(**options):
    s = ql.System("tipping", **options)
    s.input("service", 0, 10, poor=ql.triangle(0, 0, 5), good=ql.triangle(0, 5, 10),
            excellent=ql.triangle(5, 10, 10))
    s.input("food", 0, 10, rancid=ql.trapezoid(0, 0, 2, 5), delicious=ql.gaussian(10, 2.5))
    s.output("tip", 0, 30, cheap=ql.triangle(0, 5, 10), average=ql.triangle(10, 15, 20),
             generous=ql.triangle(20, 25, 30))
    s.rule("if service is poor or food is rancid then tip is cheap")
    s.rule("if service is good then tip is average")
    s.rule("if service is excellent or food is delicious then tip is generous")
    return s


def tipping_model(**ops):
    m = Model(**ops)
    m.input("service", {"poor": ("triangle", [0, 0, 5]), "good": ("triangle", [0, 5, 10]),
                        "excellent": ("triangle", [5, 10, 10])})
    m.input("food", {"rancid": ("trapezoid", [0, 0, 2, 5]), "delicious": ("gaussian", [10, 2.5])})
    m.output("tip", 0, 30, 101, {"cheap": ("triangle", [0, 5, 10]), "average": ("triangle", [10, 15, 20]),
                                "generous": ("triangle", [20, 25, 30])})
    m.rule(("or", ("is", "service", (), "poor"), ("is", "food", (), "rancid")), [("tip", "cheap")])
    m.rule(("is", "service", (), "good"), [("tip", "average")])
    m.rule(("or", ("is", "service", (), "excellent"), ("is", "food", (), "delicious")), [("tip", "generous")])
    return m


GRID = [(s, f) for s in (0, 1.5, 3, 5, 6.5, 8, 10) for f in (0, 2, 4.5, 7, 10)]


def test_the_tipping_system_against_the_model():
    s, m = tipping(), tipping_model()
    assert s.inputs == ("service", "food") and s.outputs == ("tip",)
    assert s.rules[1] == "if service is good then tip is average"
    for sv, fv in GRID:
        assert s(service=sv, food=fv)["tip"] == pytest.approx(m(service=sv, food=fv)["tip"], abs=TOL)


CONNECTIVES = [
    ("service is poor and food is rancid", ("and", ("is", "service", (), "poor"), ("is", "food", (), "rancid"))),
    ("not service is poor", ("not", ("is", "service", (), "poor"))),
    ("service is not poor", ("is", "service", ("not",), "poor")),
    ("service is very poor", ("is", "service", ("very",), "poor")),
    ("service is very not poor", ("is", "service", ("not", "very"), "poor")),
    ("service is somewhat good", ("is", "service", ("somewhat",), "good")),
    ("service is extremely good", ("is", "service", ("extremely",), "good")),
    ("service is seldom good", ("is", "service", ("seldom",), "good")),
    ("service is any", ("is", "service", ("any",), None)),
    ("(service is poor or service is good) and not (food is rancid)",
     ("and", ("or", ("is", "service", (), "poor"), ("is", "service", (), "good")),
      ("not", ("is", "food", (), "rancid")))),
    ("service is poor or food is rancid and service is good",
     ("or", ("is", "service", (), "poor"), ("and", ("is", "food", (), "rancid"), ("is", "service", (), "good")))),
]


@pytest.mark.parametrize("weight", [1.0, 0.5])
@pytest.mark.parametrize("ops", [
    {}, {"conjunction": "product", "disjunction": "probabilistic_sum"},
    {"conjunction": "einstein_product", "disjunction": "hamacher_sum"},
    {"conjunction": "nilpotent_minimum", "disjunction": "bounded_sum"},
    {"conjunction": "bounded_difference", "disjunction": "einstein_sum"},
    {"conjunction": "hamacher_product", "disjunction": "nilpotent_maximum"},
    {"conjunction": "drastic_product", "disjunction": "drastic_sum"},
], ids=lambda o: "-".join(o.values()) or "default")
@pytest.mark.parametrize("text, tree", CONNECTIVES, ids=[t for t, _ in CONNECTIVES])
def test_connectives_hedges_and_weights(text, tree, ops, weight):
    s = tipping(**ops)
    rule = f"if {text} then tip is cheap" + ("" if weight == 1 else f" with {weight}")
    s.rule(rule)
    m = tipping_model(**ops)
    for sv, fv in GRID:
        want = m.strength(tree, {"service": sv, "food": fv}) * weight
        assert s.strengths(service=sv, food=fv)[rule] == pytest.approx(want, abs=TOL)


@pytest.mark.parametrize("defuzzifier", ["centroid", "bisector", "som", "mom", "lom", "weighted_mean"])
@pytest.mark.parametrize("implication, aggregation", [
    ("minimum", "maximum"), ("product", "maximum"), ("minimum", "sum"), ("product", "probabilistic_sum"),
    ("einstein_product", "bounded_sum"),
])
def test_operators_and_defuzzifiers(defuzzifier, implication, aggregation):
    s = tipping(implication=implication, aggregation=aggregation)
    redefined(s, "tip", defuzzifier=defuzzifier)
    m = tipping_model(implication=implication, aggregation=aggregation)
    m.outputs["tip"] = m.outputs["tip"][:2] + (defuzzifier, math.nan)
    for sv, fv in GRID:
        assert s(service=sv, food=fv)["tip"] == pytest.approx(m(service=sv, food=fv)["tip"], abs=TOL)


def two_outputs(**output_options):
    s = ql.System()
    s.input("x", 0, 10, low=ql.ramp(5, 0), high=ql.ramp(5, 10))
    s.output("y", 0, 1, small=ql.triangle(0, 0, 0.5), big=ql.triangle(0.5, 1, 1), **output_options)
    s.output("z", -1, 1, neg=ql.ramp(0, -1), pos=ql.ramp(0, 1))
    s.rule("if x is low then y is small and z is neg")
    s.rule("if x is high then y is big")
    return s


def test_several_outputs_and_consequents():
    s = two_outputs()
    out = s(x=2.0)
    assert set(out) == {"y", "z"} and out["y"] < 0.5 and out["z"] < 0
    # Only the first rule reads z: where it does not fire, z gets its no-fire value.
    assert math.isnan(s(x=10.0)["z"])


@pytest.mark.parametrize("x, fired", [(10.0, {"y"}), (2.0, {"y", "z"}), (5.0, set())])
def test_an_output_no_rule_fired_aggregates_to_zeros(x, fired):
    """The first rule to fire for an output writes its samples; an output
    no rule fired holds +0.0 everywhere, whatever the other outputs did."""
    details = two_outputs().aggregated(x=x)
    for name, (universe, membership, _) in details.items():
        if name in fired:
            assert membership.max() > 0
        else:
            assert np.array_equal(bits(membership), bits(np.zeros_like(universe)))


@pytest.mark.parametrize("policy, x, expected", [
    (math.nan, 5.0, "nan"), (0.5, 5.0, 0.5), ("raise", 5.0, ValueError), ("raise", 2.0, "fires"),
])
def test_the_no_fire_policy(policy, x, expected):
    s = ql.System()
    s.input("x", 0, 10, low=ql.triangle(0, 0, 4), high=ql.triangle(6, 10, 10))
    s.output("y", 0, 1, small=ql.triangle(0, 0, 1), when_no_rule_fires=policy)
    s.rule("if x is low or x is high then y is small")
    if expected is ValueError:
        with pytest.raises(ValueError, match="no rule fires for output 'y'"):
            s(x=x)
        with pytest.raises(ValueError, match="no rule fires for output 'y' in row 1"):
            s.evaluate({"x": [2.0, x]})
        return
    y = s(x=x)["y"]
    if expected == "nan":
        assert math.isnan(y)
    elif expected == "fires":
        assert 0 < y < 1
    else:
        assert y == expected


def test_nan_inputs():
    s = tipping()
    assert math.isnan(s(service=math.nan, food=3.0)["tip"])
    assert np.isnan(s.evaluate({"service": [1.0, math.nan], "food": 3.0})["tip"]).tolist() == [False, True]
    strict = tipping(when_input_is_nan="raise")
    with pytest.raises(ValueError, match="input 'food' is NaN"):
        strict(service=1.0, food=math.nan)
    with pytest.raises(ValueError, match="input 'service' is NaN in row 1"):
        strict.evaluate({"service": [1.0, math.nan], "food": 3.0})


def two_policies():
    s = ql.System(when_input_is_nan="raise")
    s.input("a", 0, 1, lo=ql.triangle(0, 0, 0.5))
    s.input("b", 0, 1, up=ql.ramp(0, 1))
    s.output("y", 0, 1, one=ql.triangle(0, 1, 1), when_no_rule_fires=0.5)
    s.output("z", 0, 1, one=ql.triangle(0, 1, 1), when_no_rule_fires="raise")
    s.rule("if a is lo then y is one and z is one")
    return s


# Batches apply the policies natively: the first row that meets one, the
# first input or output in order, and no row named for a single row.
@pytest.mark.parametrize("call, message", [
    (lambda s: s.evaluate({"a": [0.1, 0.2, math.nan], "b": [0.5, math.nan, 0.5]}), "input 'b' is NaN in row 1"),
    (lambda s: s.evaluate({"a": [math.nan], "b": [math.nan]}), "input 'a' is NaN$"),
    (lambda s: s.strengths(a=[0.1, math.nan], b=0.5), "input 'a' is NaN in row 1"),
    (lambda s: s.evaluate({"a": [0.1, 0.9, 0.8], "b": 0.5}), "no rule fires for output 'z' in row 1"),
    (lambda s: s.evaluate({"a": 0.9, "b": 0.5}), "no rule fires for output 'z'$"),
])
def test_batches_apply_the_policies(call, message):
    with pytest.raises(ValueError, match=message):
        call(two_policies())


def test_strengths_have_no_no_fire_policy():
    assert two_policies().strengths(a=[0.1, 0.9], b=0.5)["if a is lo then y is one and z is one"].tolist() == [0.8, 0.0]


def test_clamping():
    s, clamped = tipping(), tipping(clamp=True)
    assert clamped(service=-5.0, food=20.0) == s(service=0.0, food=10.0)
    assert s(service=-5.0, food=20.0) != clamped(service=-5.0, food=20.0)


def test_evaluate_is_the_single_calls():
    s = tipping()
    rng = np.random.default_rng(4)
    service, food = rng.uniform(-1, 11, (2, 5000))
    batch = s.evaluate({"service": service, "food": food}, threads=3)["tip"]
    single = [s(service=a, food=b)["tip"] for a, b in zip(service, food)]
    assert np.array_equal(bits(batch), bits(single))
    grid = s.evaluate({"service": np.linspace(0, 10, 4)[:, None], "food": np.linspace(0, 10, 3)})["tip"]
    assert grid.shape == (4, 3)
    assert np.array_equal(bits(s.evaluate({"service": service, "food": food}, threads=1)["tip"]), bits(batch))


# -- the Controller form -----------------------------------------------------

def controller_systems():
    plain = ql.System()
    plain.input("service", 0, 10, poor=ql.triangle(0, 0, 5), good=ql.triangle(0, 5, 10),
                excellent=ql.triangle(5, 10, 10))
    plain.input("food", 0, 10, rancid=ql.ramp(5, 0), delicious=ql.ramp(5, 10))
    plain.output("tip", 0, 30, cheap=ql.triangle(0, 5, 10), average=ql.triangle(10, 15, 20),
                 generous=ql.triangle(20, 25, 30))
    plain.rule("if service is poor or food is rancid then tip is cheap")
    plain.rule("if service is good then tip is average")
    plain.rule("if service is excellent or food is delicious then tip is generous")
    yield "tipping", plain

    shaped = ql.System()
    shaped.input("a", 0, 10, lo=ql.gaussian(2, 2), mid=ql.trapezoid(2, 4, 6, 8), hi=ql.triangle(5, 10, 10))
    shaped.input("b", 0, 10, lo=ql.bell(0, 3, 2), hi=ql.s_shape(3, 9))
    shaped.input("c", -1, 1, neg=ql.ramp(0, -1), pos=ql.ramp(0, 1))
    shaped.output("y", -5, 5, down=ql.trapezoid(-5, -5, -3, 0), flat=ql.gaussian(0, 1), up=ql.triangle(0, 5, 5),
                  defuzzifier="bisector", samples=57)
    shaped.rule("if a is lo and c is neg then y is down")
    shaped.rule("if (a is mid or b is very hi) and c is somewhat pos then y is up")
    shaped.rule("if b is not lo then y is flat")
    shaped.rule("if not a is hi and b is lo and c is pos then y is up")
    yield "shapes, hedges, three inputs", shaped

    one = ql.System()
    one.input("t", 0, 40, cold=ql.ramp(15, 5), warm=ql.triangle(10, 20, 30), hot=ql.ramp(25, 35))
    one.output("power", 0, 100, low=ql.ramp(50, 0), high=ql.ramp(50, 100), defuzzifier="som")
    one.rule("if t is cold or t is warm then power is high")
    one.rule("if t is hot then power is low")
    yield "one input", one


@pytest.mark.parametrize("name, system", list(controller_systems()), ids=[n for n, _ in controller_systems()])
def test_the_controller_gives_the_systems_bits(name, system):
    output = system.outputs[0]
    c = system.controller(output)
    assert isinstance(c, q.Controller)
    rng = np.random.default_rng(7)
    lows = [system.variable(n).low for n in system.inputs]
    highs = [system.variable(n).high for n in system.inputs]
    for row in rng.uniform(lows, highs, (400, len(lows))):
        want = system(**dict(zip(system.inputs, row)))[output]
        if math.isnan(want):
            continue  # no rule fired: the Controller gives its defuzzifier's own result
        got = c(float(row[0]) if len(row) == 1 else tuple(row))
        assert bits(got) == bits(want), row


@pytest.mark.parametrize("change, reason", [
    (lambda s: s.rule("if service is poor then tip is cheap with 0.5"), "weight 0.5"),
    (lambda s: s.rule("if not (service is poor and food is rancid) then tip is cheap"), "'not' of a compound"),
    (lambda s: s.rule("if service is poor and service is good then tip is cheap"), "reads input 'service' twice"),
    (lambda s: redefined(s, "tip", defuzzifier="mom"), "defuzzifier 'mom'"),
    (lambda s: redefined(s, conjunction="product"), "conjunction is 'product'"),
    (lambda s: redefined(s, implication="product"), "implication is 'product', not minimum"),
    (lambda s: redefined(s, "tip", aggregation="probabilistic_sum"), "aggregation is 'probabilistic_sum', not maximum"),
])
def test_what_no_controller_can_express(change, reason):
    s = next(controller_systems())[1]
    change(s)
    with pytest.raises(ValueError, match=reason):
        s.controller("tip")


# -- people ------------------------------------------------------------------

@pytest.mark.parametrize("text, message", [
    ("service is poor then tip is cheap", "expected 'if'"),
    ("if service is poor", "has no 'then'"),
    ("if servise is poor then tip is cheap", "unknown variable 'servise' \\(did you mean 'service'\\?\\)"),
    ("if service is pooor then tip is cheap", "unknown term 'pooor' of 'service' \\(did you mean 'poor'\\?\\)"),
    ("if service is poor then tip is cheep", "unknown term 'cheep' of 'tip'"),
    ("if service is poor then food is rancid", "unknown output variable 'food'"),
    ("if (service is poor then tip is cheap", "unclosed"),
    ("if service is poor) then tip is cheap", "expected 'then'"),
    ("if service poor then tip is cheap", "expected 'is' after 'service'"),
    ("if service is poor then tip is any", "'any' cannot be a consequent"),
    ("if service is poor then tip is cheap and tip is average", "appears twice"),
    ("if service is poor then tip is cheap with much", "weight after 'with' must be a number"),
    ("if service is poor then tip is cheap with -1", "a number from 0 to 1"),
    ("if service is poor then tip is cheap with 1.5", "a number from 0 to 1, not .1.5."),
    ("if service is poor then tip is cheap with nan", "a number from 0 to 1"),
    ("if service is poor then", "nothing after 'then'"),
    ("if service is poor then tip is cheap or", "unexpected 'or'"),
    ("if " + "(" * 5000 + "service is poor" + ")" * 5000 + " then tip is cheap", "deeper than 32 levels"),
    ("if " + "not " * 5000 + "service is poor then tip is cheap", "deeper than 32 levels"),
])
def test_rule_errors_name_the_rule(text, message):
    s = tipping()
    with pytest.raises(ValueError, match=message) as info:
        s.rule(text)
    assert repr(text) in str(info.value)


def test_keywords_are_case_blind_and_names_are_free():
    s = ql.System()
    s.input("temp-°C", 0, 40, terms={"Very-Cold": ql.ramp(10, 0), "hot!": ql.ramp(20, 40)})
    s.output("fan", 0, 1, terms={"off": ql.triangle(0, 0, 1), "on": ql.triangle(0, 1, 1)})
    s.rule("IF temp-°C IS Very-Cold THEN fan IS off")
    s.rule("If (temp-°C Is hot!) Then fan Is on")
    assert s.terms("temp-°C")["hot!"] == ql.ramp(20, 40)
    assert s(**{"temp-°C": 35.0})["fan"] > 0.5


@pytest.mark.parametrize("call, error, message", [
    (lambda s: s(service=1.0), TypeError, "missing the input 'food'"),
    (lambda s: s(service=1.0, food=2.0, drink=3.0), TypeError, "unknown input 'drink'"),
    (lambda s: s.input("service", 0, 1), ValueError, "'service' exists already"),
    (lambda s: s.input("two words", 0, 1), ValueError, "without spaces"),
    (lambda s: s.input("then", 0, 1), ValueError, "keyword"),
    (lambda s: s.input("x", 1, 1), ValueError, "needs low < high"),
    (lambda s: s.input("x", 0, math.inf), ValueError, "must be finite"),
    (lambda s: s.input("x", 0, 1, a=lambda v: v), TypeError, "must be a quorinlogic term"),
    (lambda s: s.output("y", 0, 1, samples=1), ValueError, "at least 2 samples"),
    (lambda s: s.output("y", -1e308, 1e308), ValueError, "wider than the largest double"),
    (lambda s: s.output("y", 0, 1, defuzzifier="centriod"), ValueError,
     "output 'y': unknown defuzzifier 'centriod'; .* \\(did you mean 'centroid'\\?\\)"),
    (lambda s: ql.System(conjunction="avg"), ValueError, "unknown conjunction 'avg'"),
    (lambda s: s.evaluate([1, 2]), TypeError, "needs a mapping"),
    (lambda s: s.controller("tips"), KeyError, "did you mean 'tip'"),
])
def test_api_errors(call, error, message):
    with pytest.raises(error, match=message):
        call(tipping())


def test_repr_lists_the_variables_and_rules():
    text = repr(tipping())
    assert text.startswith("System('tipping')")
    assert "input service [0.0, 10.0]: poor=triangle(0.0, 0.0, 5.0)" in text
    assert "output tip [0.0, 30.0], centroid, 101 samples" in text
    assert text.endswith("if service is excellent or food is delicious then tip is generous")


@pytest.mark.parametrize("trip", [lambda s: pickle.loads(pickle.dumps(s)), copy.deepcopy, copy.copy])
def test_copies_give_the_same_bits(trip):
    s = tipping()
    s(service=1.0, food=1.0)  # compiled before the trip
    other = trip(s)
    assert other is not s and other.rules == s.rules and repr(other) == repr(s)
    for sv, fv in GRID:
        assert bits(other(service=sv, food=fv)["tip"]) == bits(s(service=sv, food=fv)["tip"])
    other.rule("if food is delicious then tip is generous")
    assert len(s.rules) == 3


class Tagged(ql.System):
    def __init__(self, tag):
        super().__init__("tagged")
        self.tag = tag


@pytest.mark.parametrize("trip, shares", [(copy.copy, True), (copy.deepcopy, False),
                                          (lambda s: pickle.loads(pickle.dumps(s)), False)],
                         ids=["copy", "deepcopy", "pickle"])
def test_copies_keep_the_class_and_copy_its_attributes_as_asked(trip, shares):
    s = Tagged(["a"])
    s.input("x", 0, 1, lo=ql.ramp(1, 0), hi=ql.ramp(0, 1))
    s.output("y", 0, 1, lo=ql.triangle(0, 0, 1), hi=ql.triangle(0, 1, 1))
    s.rule("if x is lo then y is lo")
    other = trip(s)
    assert type(other) is Tagged and other.tag == ["a"] and (other.tag is s.tag) is shares
    other.input("z", 0, 1, all=ql.constant(1)).rule("if x is hi then y is hi")
    assert s.inputs == ("x",) and len(s.rules) == 1 and other.inputs == ("x", "z")


def test_a_system_that_holds_itself_is_deep_copied_once():
    s = tipping()
    s.me = s
    other = copy.deepcopy(s)
    assert other.me is other and other is not s


def test_a_terms_degrees_leave_no_floating_point_flags():
    """An infinite shoulder slope or an exponential that overflows must not
    reach NumPy's loops as a warning (warnings are errors here)."""
    for term, x in [(ql.triangle(0, 0, 5), [0.0, 1.0]), (ql.sigmoid(0, 100), [-1000.0, 1000.0])]:
        mf = q.MembershipFunction(term.degree)
        assert mf(np.array(x)).tolist() == term(np.array(x)).tolist()


def test_the_call_takes_keywords_only():
    with pytest.raises(TypeError, match="by keyword"):
        tipping()(1.0, 2.0)
