"""What a Python program can hand quorinlogic's doors, the private native
module's included: a clear error, never a crash or a silent default."""

import gc
import inspect
import math
import pickle
import re
import warnings

import numpy as np
import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

import quorinlogic as ql
from quorinlogic._library import native
from conftest import JUNK, examples, refuses_or_runs
from system_model import SNORMS, TNORMS

KIND = {row["name"]: i for i, row in enumerate(native.kinds())}


def small():
    s = ql.System()
    s.input("x", 0, 1, lo=ql.triangle(0, 0, 1), hi=ql.triangle(0, 1, 1))
    s.output("y", 0, 1, lo=ql.triangle(0, 0, 1), hi=ql.triangle(0, 1, 1))
    s.rule("if x is lo then y is lo").rule("if x is hi then y is hi")
    return s


# -- the table of kinds ------------------------------------------------------

BAD_TERMS = [
    (("gaussian", []), "gaussian() takes 2 parameters (mean, sigma), not 0"),
    (("triangle", [1.0]), "triangle() takes 3 parameters (a, b, c), not 1"),
    (("constant", [1.0, 2.0]), "constant() takes 1 parameter (value), not 2"),
    (("piecewise", ()), "needs at least two (x, y) points"),
    (("piecewise", (0, 0, 1)), "needs at least two (x, y) points"),
    (("piecewise", (0, 0, 1, 1, 2)), "got 5 numbers"),
    (("piecewise", (1, 0, 0, 1)), "x strictly increasing, got 1.0 then 0.0"),
    (("triangle", (0, 2, 1)), "triangle() needs b <= c, got 2.0 and 1.0"),
    (("pi_shape", (0, 0, 1, 2)), "needs a < b"),
    (("gaussian", (0, -1)), "'sigma' must be positive, not -1.0"),
    (("gaussian2", (0, 1, 0, 0)), "'sigma2' must be positive"),
    (("ramp", (2, 2)), "start != end, got 2.0 twice"),
    (("trapezoid", (0, math.inf, 1, 2)), "'b' must be finite, not inf"),
    (("piecewise", (0, 0, 1, math.nan)), "'y1' must be finite, not nan"),
]


@pytest.mark.parametrize("args, message", BAD_TERMS)
def test_term_refuses_what_its_kind_cannot_hold(args, message):
    kind, params = args
    with pytest.raises(ValueError, match=re.escape(message)):
        ql.Term(kind, params)
    # The native doors check the same table before reading a parameter.
    with pytest.raises(ValueError, match=re.escape(message)):
        native.term_degrees(KIND[kind], tuple(params), np.array([0.5]))


def test_the_kinds_come_from_one_table():
    table = native.kinds()
    assert ql.terms.KINDS == tuple(row["name"] for row in table)
    for row in table:
        name, count, names = row["name"], row["count"], row["parameters"]
        maker = getattr(ql, name)
        if count < 0:
            continue
        assert len(names) == count
        # The function's arguments are the row's parameters, in its order.
        assert tuple(inspect.signature(maker).parameters) == names
        # Every shape function's own refusal is the table's.
        with pytest.raises(ValueError, match="must be finite"):
            maker(*([math.nan] * count))


@pytest.mark.parametrize("args, error", [
    ((0, (0, 1, 2), "a"), ValueError),
    (("0", (0, 1, 2), 0.5), TypeError),
    ((True, (0, 1, 2), 0.5), TypeError),
    ((-1, (0, 1, 2), 0.5), ValueError),
    ((2**70, (0, 1, 2), 0.5), OverflowError),
    ((0, 5, 0.5), TypeError),
    ((0, ("a", 1, 2), 0.5), TypeError),
    ((0, (True, 1, 2), 0.5), TypeError),
])
def test_term_degrees_checks_its_arguments(args, error):
    with pytest.raises(error):
        native.term_degrees(*args)


@pytest.mark.parametrize("kind, params, message", [
    ("triangle", (0.0, 2.0, 1.0), "needs b <= c"),
    ("gaussian", (), "takes 2 parameters"),
    ("piecewise", (0.0, 0.0, 1.0), "at least two (x, y) points"),
])
def test_pickled_terms_are_checked_again(kind, params, message):
    """A pickle is data from outside: a forged one is refused as Term()
    refuses it."""
    class Forged:
        def __reduce__(self):
            return pickle.loads(pickle.dumps(ql.triangle(0, 1, 2))).__reduce__()[0], (kind, params)

    with pytest.raises(ValueError, match=re.escape(message)):
        pickle.loads(pickle.dumps(Forged()))


# -- the plan and the native base ----------------------------------------------

@pytest.mark.parametrize("value", [[1, 2, 3], 5, "plan", object()])
def test_the_plan_attribute_takes_only_a_plan(value):
    s = small()
    expected = s(x=0.3)
    with pytest.raises(TypeError, match="must be a quorinlogic._native.SystemPlan or None"):
        s._native_plan = value
    with pytest.raises(TypeError):
        del s._native_plan
    assert s(x=0.3) == expected


def test_a_system_cannot_hold_itself_as_its_plan_and_is_collected():
    s = small()
    s(x=0.3)
    with pytest.raises(TypeError):
        s._native_plan = s
    assert s._native_plan in gc.get_referents(s)
    s.me = s
    ref = __import__("weakref").ref(s)
    del s
    gc.collect()
    assert ref() is None


def test_a_plan_whose_terms_break_their_kind_is_refused():
    s = small()
    s._compiled()
    fields = _fields(s)
    fields["term_params"] = np.array([0.0, 1.0], dtype=np.float64)  # two parameters for two triangles
    fields["term_offsets"] = np.array([0, 1, 2], dtype=np.int64)
    with pytest.raises(ValueError, match=r"SystemPlan: triangle\(\) takes 3 parameters"):
        native.SystemPlan(**fields)


def _fields(system):
    """The plan's fields, captured as System hands them over."""
    captured = []
    real = native.SystemPlan

    def capture(**fields):
        captured.append(fields)
        return real(**fields)

    ql.system._native.SystemPlan = capture
    try:
        system._invalidate()
        system._compiled()
    finally:
        ql.system._native.SystemPlan = real
    return captured[0]


# -- inputs ---------------------------------------------------------------------

@pytest.mark.parametrize("value, kind", [("5", "str"), (None, "NoneType"), (True, "bool"), ([0.5], "list")])
def test_the_single_call_names_the_input_it_refuses(value, kind):
    with pytest.raises(TypeError, match=f"input 'x' must be a real number, not {kind}"):
        small()(x=value)


@pytest.mark.parametrize("value", [[None, 0.5], ["5"], [True, False], "0.5", None])
def test_evaluate_refuses_what_the_single_call_refuses(value):
    with pytest.raises(TypeError, match="evaluate\\(\\) input 'x' must be real numbers"):
        small().evaluate({"x": value})


def test_strengths_take_arrays_and_duplicate_rules_have_their_own_keys():
    s = small().rule("if x is lo then y is lo")
    one = s.strengths(x=0.25)
    assert list(one) == ["if x is lo then y is lo", "if x is hi then y is hi", "if x is lo then y is lo (rule 3)"]
    many = s.strengths(x=np.array([[0.25, 0.5]]))
    for key, value in one.items():
        assert many[key].shape == (1, 2)
        assert many[key][0, 0] == value
    assert s.explain(x=[0.5, 1.0])["if x is hi then y is hi"].tolist() == [0.5, 1.0]


def test_a_batch_labels_its_outputs_from_the_plan_it_ran():
    """The system is redefined while a batch reads its inputs (here by the
    input itself, as another thread could): the batch evaluates the plan it
    started with and labels the results from that same plan."""
    s = small()
    other = ql.System()
    other.input("x", 0, 1, lo=ql.triangle(0, 0, 1))
    other.output("z", 0, 1, lo=ql.triangle(0, 0, 1))
    other.output("y", 0, 1, lo=ql.triangle(0, 0, 1))
    other.rule("if x is lo then z is lo")

    class Redefining:
        def __array__(self, dtype=None, copy=None):
            s.__setstate__(other.__getstate__())
            return np.array([0.25, 0.75])

    expected = small().evaluate({"x": [0.25, 0.75]})
    result = s.evaluate({"x": Redefining()})
    assert list(result) == ["y"]
    np.testing.assert_array_equal(result["y"], expected["y"])
    assert list(s.evaluate({"x": [0.25]})) == ["z", "y"]


# -- every native entry point, with what a program may pass -------------------


@settings(max_examples=examples(300), deadline=None)
@given(st.sampled_from(["rule_form", "owned_rows", "evaluate_rows", "term_degrees", "term_parameters",
                        "object_state", "SystemPlan", "kinds", "connective", "connectives"]),
       st.lists(JUNK, max_size=7))
def test_native_entry_points_only_raise(name, args):
    refuses_or_runs(getattr(native, name), *args)


_FIELDS = _fields(small())


@settings(max_examples=examples(200), deadline=None)
@given(st.sampled_from(sorted(_FIELDS)), JUNK)
# More accumulators than steps that read one: scratch beyond any memory.
@example("accumulators", 789697878)
def test_a_plan_with_any_one_field_replaced_is_refused_or_runs(name, junk):
    fields = dict(_FIELDS, **{name: junk})
    try:
        plan = native.SystemPlan(**fields)
    except (TypeError, ValueError, OverflowError, MemoryError):
        return
    plan.evaluate(np.zeros((3, 1)), 1, True)


@pytest.mark.parametrize("change, message", [
    (lambda f: f.pop("weights"), "SystemPlan() is missing the field 'weights'"),
    (lambda f: f.update(weigths=f["weights"]), "SystemPlan() got an unknown field 'weigths'"),
    (lambda f: f.update(weights=[1.0, 1.0]),
     "SystemPlan() field 'weights' must be a one-dimensional float64 array, not list"),
    (lambda f: f.update(ops=f["ops"].astype(np.int32)),
     "SystemPlan() field 'ops' must be a one-dimensional int64 array, not numpy.ndarray"),
    (lambda f: f.update(clamp=1), "SystemPlan() field 'clamp' must be True or False, not int"),
    (lambda f: f.update(inputs=1.0), "SystemPlan() field 'inputs' must be an int, not float"),
    (lambda f: f.update(input_names=["x"]), "SystemPlan() field 'input_names' must be a tuple of str, not list"),
])
def test_a_plan_field_is_checked_by_name_when_it_arrives(change, message):
    fields = dict(_FIELDS)
    change(fields)
    with pytest.raises(TypeError) as raised:
        native.SystemPlan(**fields)
    assert str(raised.value) == message


def test_a_plan_takes_its_fields_by_keyword_only():
    with pytest.raises(TypeError, match="by keyword only"):
        native.SystemPlan(tuple(_FIELDS.values()))


# -- the connectives ------------------------------------------------------------

ONE_LESS = 1 - 2**-53
# The model's formulas (fuzzylite's), computed exactly in rationals.
NORMS = [("tnorm", i, name, TNORMS[name]) for i, name in enumerate(ql.system.TNORMS)] + \
        [("snorm", i, name, SNORMS[name]) for i, name in enumerate(ql.system.SNORMS)]


@pytest.mark.parametrize("table, index, name, exact", NORMS, ids=[n for _, _, n, _ in NORMS])
def test_every_norm_keeps_to_the_unit_square_and_its_formula(table, index, name, exact):
    from fractions import Fraction

    points = [0.0, 0.25, 0.5, ONE_LESS, 1.0]
    for a in points:
        for b in points:
            got = native.connective(table, index, a, b)
            want = float(exact(Fraction(a), Fraction(b)))
            assert got == pytest.approx(want, abs=4e-16), (a, b)
            if name != "sum":  # the unbounded sum of MATLAB's aggregation
                assert 0.0 <= got <= 1.0, (a, b)


@pytest.mark.parametrize("table, index, name", [n[:3] for n in NORMS], ids=[n for _, _, n, _ in NORMS])
def test_a_nan_operand_gives_nan(table, index, name):
    """A NaN degree is never read as 0 or 1; minimum and maximum are the
    module's selects (the second operand unless the first wins), which a
    System shares with the Controller bit for bit."""
    for a, b in [(math.nan, 0.0), (0.0, math.nan), (math.nan, 1.0), (1.0, math.nan), (math.nan, 0.5)]:
        got = native.connective(table, index, a, b)
        if name in ("minimum", "maximum") and not math.isnan(b):
            assert got == b
        else:
            assert math.isnan(got), (a, b)


def test_hamacher_sum_near_one_stays_a_degree():
    s = ql.System(disjunction="hamacher_sum")
    s.input("x", 0, 1, c=ql.constant(ONE_LESS), one=ql.constant(1.0))
    s.output("y", 0, 1, lo=ql.triangle(0, 0, 1))
    s.rule("if x is c or x is one then y is lo")
    assert s.strengths(x=0.5) == {"if x is c or x is one then y is lo": 1.0}


# -- the rule language ------------------------------------------------------------

@pytest.mark.parametrize("antecedent, strength", [
    ("x is any", 1.0),
    ("x is not any", 0.0),
    ("not (x is any)", 0.0),
    ("x is very not any", 0.0),
    ("not x is not any", 1.0),
    ("x is somewhat lo", math.sqrt(0.75)),
])
def test_any_is_innermost_under_hedges_and_not(antecedent, strength):
    s = small()
    s.rule(f"if {antecedent} then y is hi")
    assert s.strengths(x=0.25)[f"if {antecedent} then y is hi"] == strength


def test_a_long_chain_is_accepted_and_evaluates():
    s = ql.System()
    s.input("x", 0, 1, lo=ql.triangle(0, 0, 1), hi=ql.triangle(0, 1, 1))
    s.output("y", 0, 1, lo=ql.triangle(0, 0, 1))
    chain = " and ".join(["x is lo"] * 3000)
    s.rule(f"if {chain} then y is lo")
    assert s.strengths(x=0.25)[f"if {chain} then y is lo"] == 0.75
    short = ql.System.__new__(ql.System)
    short.__setstate__({**s.__getstate__(), "_blocks": []})
    short.rule("if x is lo then y is lo")
    assert s(x=0.25) == short(x=0.25)


def test_a_rule_that_needs_more_than_the_native_stack_is_refused_when_added():
    # Each level keeps two operands pending: "a or b and (...)".
    text = "x is lo or x is lo and (" * 32 + "x is lo" + ")" * 32
    with pytest.raises(ValueError, match="operands pending at once"):
        small().rule(f"if {text} then y is lo")


@pytest.mark.parametrize("clamp", [True, False])
def test_the_controller_reads_inputs_as_the_system_does(clamp):
    s = ql.System(clamp=clamp)
    s.input("x", 0, 1, lo=ql.triangle(0, 0, 1), hi=ql.ramp(0, 1))
    s.output("y", 0, 1, lo=ql.triangle(0, 0, 1), hi=ql.triangle(0, 1, 1))
    s.rule("if x is lo then y is lo").rule("if x is very hi then y is hi").rule("if not (x is any) then y is hi")
    c = s.controller("y")
    for v in [-2.0, 0.0, 0.3, 0.99, 1.0, 4.0]:
        want = s(x=v)["y"]
        got = c(v)
        assert got == want or (math.isnan(want) and math.isnan(got)), v


@pytest.mark.parametrize("kind", ["input", "output"])
def test_a_term_that_is_zero_over_its_whole_range_is_warned_of(kind):
    s = ql.System()
    with pytest.warns(UserWarning, match=rf"{kind} 'v': the term 'far' \(triangle\(5.0, 6.0, 7.0\)\) is 0 over the "
                                         r"whole range \[0.0, 1.0\]"):
        getattr(s, kind)("v", 0, 1, near=ql.triangle(0, 0, 1), far=ql.triangle(5, 6, 7))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        getattr(s, kind)("w", 0, 1, edge=ql.triangle(0.99, 2, 3), shoulder=ql.ramp(0.999, 1))


def test_rules_pickled_without_their_program_are_read_again_from_their_text():
    """Pickles of earlier releases hold rules without a program, and "any"
    outermost under its hedges."""
    import dataclasses

    s = small().rule("if x is not any then y is hi")
    state = s.__getstate__()
    # Before rule blocks, a System held one list of rules.
    state["_rules"] = [dataclasses.replace(r, program=()) for r in state.pop("_blocks")[0][5]]
    state["_rules"][-1] = dataclasses.replace(state["_rules"][-1],
                                              antecedent=ql.rules.Proposition("x", ("not", "any"), None))
    again = ql.System.__new__(ql.System)
    again.__setstate__(state)
    assert again.strengths(x=0.25) == s.strengths(x=0.25)
    assert again.strengths(x=0.25)["if x is not any then y is hi"] == 0.0
