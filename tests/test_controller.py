import gc
import math
import sys
import warnings
import weakref

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import cQuorinLogic as q
import model
from conftest import entry_names, examples, f64

NAN = math.nan
OUT = f64(0.0, 1.0, 2.0)


class Capture:
    """A Deffuzification that records what it is given."""

    def __init__(self, result="captured"):
        self.calls = []
        self.result = result

    def __call__(self, aggregated, output_range):
        self.calls.append((aggregated.copy() if isinstance(aggregated, np.ndarray) else aggregated, output_range))
        return self.result


def const(value):
    """A membership callable returning a fixed degree, recording its inputs."""

    def mf(x):
        mf.inputs.append(x)
        return value

    mf.inputs = []
    return mf


def fixed(array):
    return lambda output_range: f64(*array)


def controller(*rules, output=OUT, defuzz=None):
    c = q.Controller(output, defuzz if defuzz is not None else Capture())
    for rule in rules:
        c.AddRule(rule)
    return c


class TestConstruction:
    def test_output_function_called_once_with_output_range(self):
        seen = []

        def output_function(r):
            seen.append(r)
            return f64(1, 1, 1)

        c = q.Controller(OUT, q.Centroid)
        assert c.AddRule(((const(1.0), const(1.0)), output_function)) is None
        c((0.0, 0.0))
        c((1.0, 1.0))
        assert len(seen) == 1 and seen[0] is OUT

    @pytest.mark.parametrize(
        "rule, error, message",
        [
            (None, TypeError, "'NoneType' object is not iterable"),
            ((1,), ValueError, "need more than 1 value to unpack"),
            ((), ValueError, "need more than 0 values to unpack"),
            ((1, 2, 3), ValueError, r"too many values to unpack \(expected 2\)"),
        ],
    )
    def test_add_rule_unpacking(self, rule, error, message):
        c = controller()
        with pytest.raises(error, match=f"^{message}$") as excinfo:
            c.AddRule(rule)
        assert entry_names(excinfo) == ["cQuorinLogic.Controller.AddRule"] * 2

    def test_add_rule_binding_is_the_interpreters(self):
        c = controller()
        with pytest.raises(TypeError):
            c.AddRule(InRule=(None, None))
        with pytest.raises(TypeError):
            c.AddRule((None, None), 2)

    def test_add_rule_on_uninitialised_controller(self):
        c = q.Controller.__new__(q.Controller)
        seen = []
        with pytest.raises(AttributeError, match="^'NoneType' object has no attribute 'append'$"):
            c.AddRule((None, seen.append))
        assert seen == [None]

    def test_failed_output_function_stores_nothing(self):
        cap = Capture()
        c = controller(defuzz=cap)

        def boom(r):
            raise ZeroDivisionError

        with pytest.raises(ZeroDivisionError):
            c.AddRule(((const(1), const(1)), boom))
        # The fields are invisible: a stored rule would show in the output.
        c((0, 0))
        assert cap.calls[0][0].tolist() == [0, 0, 0]

    def test_none_output_range_is_accepted(self):
        c = q.Controller(None, q.Centroid)
        seen = []
        c.AddRule((None, lambda r: seen.append(r)))
        assert seen == [None]

    def test_reinitialising_empties_the_rules(self):
        cap = Capture()
        c = controller(((const(1), const(1)), fixed([1, 1, 1])), defuzz=cap)
        c((0, 0))
        c.__init__(OUT, cap)
        c((0, 0))
        assert cap.calls[0][0].tolist() == [1, 1, 1]
        assert cap.calls[1][0].tolist() == [0, 0, 0]

    def test_failed_reinit_leaves_the_controller(self):
        cap = Capture()
        c = controller(((const(1), const(1)), fixed([1, 1, 1])), defuzz=cap)
        with pytest.raises(ValueError, match="'double_t'"):
            c.__init__(np.zeros(3, np.int8), q.Centroid)
        c((0, 0))
        assert cap.calls[0][0].tolist() == [1, 1, 1]


class TestCall:
    def test_no_rules_gives_zeros(self):
        cap = Capture()
        c = controller(defuzz=cap)
        assert c((1.0, 2.0)) == "captured"
        (aggregated, output_range), = cap.calls
        assert output_range is OUT
        assert aggregated.dtype == np.float64 and aggregated.tolist() == [0.0, 0.0, 0.0]

    def test_result_passes_through_unchanged(self):
        marker = object()
        assert controller(defuzz=lambda a, r: marker)(None) is marker

    def test_two_rules_fire_and_aggregate(self):
        cap = Capture()
        c = controller(
            ((const(0.2), const(0.7)), fixed([0.0, 0.5, 1.0])),
            ((const(0.9), const(0.4)), fixed([1.0, 0.3, 0.0])),
            defuzz=cap,
        )
        c((0.0, 0.0))
        first = model.implication(0.2, [0.0, 0.5, 1.0])
        second = model.implication(0.4, [1.0, 0.3, 0.0])
        expected = model.aggregation(model.aggregation([0.0] * 3, first), second)
        assert cap.calls[0][0].tolist() == expected == [0.4, 0.3, 0.2]

    def test_mamdani_examples(self):
        cap = Capture()
        c = controller(((const(0.3), const(0.3)), fixed([0, 0.5, 1, 0.3])), output=f64(0, 1, 2, 3), defuzz=cap)
        c((0, 0))
        assert cap.calls[0][0].tolist() == [0, 0.3, 0.3, 0.3]

    @pytest.mark.parametrize(
        "degrees, strength",
        [
            ((0.2, 0.7), 0.2),
            ((0.3, NAN, 0.7), 0.7),
            ((0.3, 0.2, NAN), NAN),
            ((NAN, 0.5), 0.5),
            ((-0.5, 2.0), -0.5),
            ((1.5, 3.0), 1.5),
        ],
    )
    def test_firing_strength(self, degrees, strength):
        cap = Capture()
        c = controller((tuple(const(d) for d in degrees), fixed([0.1, 0.6, 2.0])), defuzz=cap)
        c(tuple(0.0 for _ in degrees))
        got = cap.calls[0][0].tolist()
        # A fired rule's clipped array, merged into zeros: NaN strength keeps the consequent.
        want = model.aggregation([0.0] * 3, model.implication(strength, [0.1, 0.6, 2.0]))
        assert all(model.same_bits(a, b) for a, b in zip(got, want))

    @pytest.mark.parametrize(
        "antecedents, inputs",
        [
            ((const(0.9),), (0.0,)),
            ((const(0.9), None), (0.0, 1.0)),
            ((), (0.0, 1.0)),
            ((const(0.0), const(0.9)), (0.0, 1.0)),
            ((const(-0.0), const(0.9)), (0.0, 1.0)),
        ],
    )
    def test_rules_that_do_not_fire(self, antecedents, inputs):
        cap = Capture()
        c = controller((antecedents, fixed([1, 1, 1])), defuzz=cap)
        c(inputs)
        assert cap.calls[0][0].tolist() == [0, 0, 0]
        for mf in antecedents:
            if mf is not None:
                assert len(mf.inputs) == 1

    def test_non_firing_rule_output_is_one_element(self):
        seen = []
        original = q.np

        class Spy:
            def __getattr__(self, name):
                value = getattr(np, name)
                if name == "array":
                    def array(*args, **kwargs):
                        result = value(*args, **kwargs)
                        seen.append((args, kwargs, result))
                        return result
                    return array
                return value

        c = controller(((const(0.0), const(0.5)), fixed([1, 1, 1])))
        q.np = Spy()
        try:
            c((0.0, 0.0))
        finally:
            q.np = original
        args, kwargs, result = seen[-1]
        assert args == ([0],) and kwargs == {"dtype": np.double}
        assert result.tolist() == [0.0] and result.dtype == np.float64

    def test_tuple_form_inputs_become_one_element_arrays(self):
        a, b = const(1.0), const(1.0)
        controller(((a, b), fixed([1, 1, 1])))((1, 2))
        for mf, value in [(a, 1.0), (b, 2.0)]:
            (x,) = mf.inputs
            assert type(x) is np.ndarray and x.dtype == np.float64 and x.tolist() == [value]

    def test_extra_antecedents_are_ignored(self):
        a, b, extra = const(1.0), const(1.0), const(1.0)
        controller(((a, b, extra), fixed([1, 1, 1])))((1, 2))
        assert extra.inputs == []

    def test_one_shot_iterator_is_shared_across_rules(self):
        a, b, c_, d = const(1.0), const(1.0), const(1.0), const(1.0)
        ctrl = controller(((a, b), fixed([1, 1, 1])), ((c_, d), fixed([1, 1, 1])))
        ctrl(iter([1.0, 2.0, 3.0]))
        assert [x.tolist() for mf in (a, b, c_) for x in mf.inputs] == [[1.0], [2.0], [3.0]]
        assert d.inputs == []

    def test_none_antecedent_still_converts_its_input(self):
        c = controller(((const(1.0), None), fixed([1, 1, 1])))
        # The float protocol, not float(): strings are not parsed.
        with pytest.raises(TypeError, match="must be real number, not str") as excinfo:
            c((1.0, "spam"))
        assert entry_names(excinfo) == [
            "cQuorinLogic.Controller.EvaluateRule",
            "cQuorinLogic.Controller.EvaluateAll",
            "cQuorinLogic.Controller.__call__",
        ]

    @pytest.mark.parametrize(
        "value, wrapped",
        [(0.5, True), (np.float64(0.5), False), (1, False), ([0.5], False), (f64(0.5), False)],
    )
    def test_bare_form(self, value, wrapped):
        mf = const(0.5)
        cap = Capture()
        controller((mf, fixed([1, 1, 1])), defuzz=cap)(value)
        (x,) = mf.inputs
        if wrapped:
            assert type(x) is np.ndarray and x.tolist() == [0.5]
        else:
            assert x is value
        assert cap.calls[0][0].tolist() == [0.5, 0.5, 0.5]

    def test_bare_form_none_antecedent_is_not_callable(self):
        with pytest.raises(TypeError, match="'NoneType' object is not callable"):
            controller((None, fixed([1, 1, 1])))(0.5)

    def test_native_membership_degrees_convert_without_warning(self):
        # The native types return one-element arrays; np.double keeps them arrays.
        cap = Capture()
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            c = controller(
                ((q.Triangle(0, 1, 2), q.IncreasingRamp(0, 4)), q.Triangle(0, 1, 2)), defuzz=cap
            )
            c((0.5, 1.0))
            bare = controller((q.DecreasingRamp(0, 4), q.Triangle(0, 1, 2)), defuzz=cap)
            bare(1.0)
        assert cap.calls[0][0].tolist() == [0.0, 0.25, 0.0]
        assert cap.calls[1][0].tolist() == [0.0, 0.75, 0.0]

    def test_two_calls_give_equal_distinct_arrays(self):
        cap = Capture()
        c = controller(((const(0.5), const(0.5)), fixed([1, 1, 1])), defuzz=cap)
        c((0, 0))
        c((0, 0))
        assert cap.calls[0][0].tolist() == cap.calls[1][0].tolist()
        assert cap.calls[0][0] is not cap.calls[1][0]

    def test_nan_strength_rule_is_aggregated(self):
        cap = Capture()
        c = controller(((const(0.5), const(NAN)), fixed([0.25, 0.5, 0.75])), defuzz=cap)
        c((0, 0))
        assert cap.calls[0][0].tolist() == [0.25, 0.5, 0.75]


class TestFailures:
    def test_consequent_checks_come_before_any_call(self):
        mf = const(1.0)
        c = controller(((mf, mf), lambda r: [1, 2, 3]))
        with pytest.raises(TypeError, match="^Cannot convert list to numpy.ndarray$"):
            c((0, 0))
        c2 = controller(((mf, mf), lambda r: np.zeros((3, 1))))
        with pytest.raises(ValueError, match=r"wrong number of dimensions \(expected 1, got 2\)"):
            c2((0, 0))
        assert mf.inputs == []

    def test_none_consequent(self):
        cap = Capture()
        controller(((const(0.0), const(1.0)), lambda r: None), defuzz=cap)((0, 0))
        assert cap.calls[0][0].tolist() == [0, 0, 0]
        c = controller(((const(0.5), const(1.0)), lambda r: None))
        with pytest.raises(TypeError, match="has no len") as excinfo:
            c((0, 0))
        assert entry_names(excinfo)[:2] == ["cQuorinLogic.MamdaniImplication", "cQuorinLogic.Controller.EvaluateRule"]

    def test_failing_implication_traceback_chain(self, restore_np):
        c = controller(((const(0.5), const(1.0)), fixed([1, 1, 1])))

        class Proxy:
            def __getattr__(self, name):
                if name == "zeros":
                    return lambda n, dtype=None: "not an array" if dtype is None else np.zeros(n, dtype)
                return getattr(np, name)

        q.np = Proxy()
        with pytest.raises(TypeError, match="^Cannot convert str to numpy.ndarray$") as excinfo:
            c((0, 0))
        assert entry_names(excinfo) == [
            "cQuorinLogic.MamdaniImplication",
            "cQuorinLogic.Controller.EvaluateRule",
            "cQuorinLogic.Controller.EvaluateAll",
            "cQuorinLogic.Controller.__call__",
        ]

    def test_consequents_of_other_lengths(self):
        c = controller(
            ((const(0.5), const(1.0)), fixed([1, 1])),
            ((const(0.5), const(1.0)), fixed([1, 1, 1, 1])),
        )
        with pytest.raises(ValueError, match="rule output has 4") as excinfo:
            c((0, 0))
        assert entry_names(excinfo)[0] == "cQuorinLogic.MamdaniAglutination"

    def test_shorter_rule_output_shortens_the_running_output(self):
        cap = Capture()
        controller(((const(0.5), const(1.0)), fixed([1, 1])), defuzz=cap)((0, 0))
        assert cap.calls[0][0].tolist() == [0.5, 0.5]

    @pytest.mark.parametrize("how", ["built with None", "never initialised", "cleared"])
    def test_controller_without_output_range(self, how):
        if how == "built with None":
            c = q.Controller(None, q.Centroid)
        else:
            c = q.Controller.__new__(q.Controller)
        with pytest.raises(TypeError, match="OutputRange is None") as excinfo:
            c((0, 0))
        assert entry_names(excinfo) == ["cQuorinLogic.Controller.EvaluateAll", "cQuorinLogic.Controller.__call__"]

    def test_output_range_reshaped_after_init(self):
        out = f64(1.0)
        c = q.Controller(out, q.Centroid)
        out.resize((), refcheck=False)  # in place, as assigning `shape` did
        with pytest.raises(ValueError, match="wrong number of dimensions"):
            c((0, 0))

    def test_defuzzifier_failure_propagates(self):
        def boom(a, r):
            raise ArithmeticError("nope")

        with pytest.raises(ArithmeticError) as excinfo:
            controller(defuzz=boom)((0, 0))
        assert entry_names(excinfo) == ["cQuorinLogic.Controller.__call__"]
        with pytest.raises(TypeError, match="'NoneType' object is not callable"):
            q.Controller(OUT, None)((0, 0))

    def test_failed_call_leaves_the_controller_usable(self):
        state = {"fail": True}

        def mf(x):
            if state["fail"]:
                raise RuntimeError
            return 1.0

        cap = Capture()
        c = controller(((mf, mf), fixed([1, 1, 1])), defuzz=cap)
        with pytest.raises(RuntimeError):
            c((0, 0))
        state["fail"] = False
        c((0, 0))
        assert cap.calls[0][0].tolist() == [1, 1, 1]

    def test_inputs_not_iterable(self):
        with pytest.raises(TypeError, match="not iterable"):
            controller(((const(1), const(1)), fixed([1, 1, 1])))(5)


class TestReentrancy:
    def test_rule_added_during_evaluation_runs_in_the_same_call(self):
        cap = Capture()
        c = controller(defuzz=cap)
        late = const(1.0)

        def adds_rule(x):
            if not late.inputs and len(adds_rule.calls) == 0:
                c.AddRule(((late, late), fixed([0.25, 0.25, 0.25])))
            adds_rule.calls.append(x)
            return 0.0

        adds_rule.calls = []
        c.AddRule(((adds_rule, adds_rule), fixed([1, 1, 1])))
        c((0, 0))
        assert len(late.inputs) == 2
        assert cap.calls[0][0].tolist() == [0.25, 0.25, 0.25]

    def test_reinitialisation_during_evaluation(self):
        cap = Capture()
        other = Capture()
        c = controller(defuzz=cap)

        def reinit(x):
            c.__init__(f64(5.0, 6.0), other)
            gc.collect()
            return 1.0

        c.AddRule(((reinit, reinit), fixed([1, 1, 1])))
        c.AddRule(((const(0.5), const(0.5)), fixed([1, 1, 1])))
        c((0, 0))
        # The walk finishes on the rules it started with; the new defuzzifier
        # and output range are used.
        assert cap.calls == []
        (aggregated, output_range), = other.calls
        assert aggregated.tolist() == [1, 1, 1] and output_range.tolist() == [5.0, 6.0]

    def test_defuzzifier_reinitialising_its_controller(self):
        c = q.Controller(OUT, None)

        def defuzz(a, r):
            c.__init__(f64(1.0), None)
            gc.collect()
            return r.tolist()

        c.__init__(OUT.copy(), defuzz)
        assert c((0, 0)) == [0.0, 1.0, 2.0]

    def test_output_function_reinitialising_during_add_rule(self):
        c = q.Controller(OUT, q.Centroid)

        def output_function(r):
            c.__init__(f64(1.0, 2.0), q.Centroid)
            return f64(1.0, 1.0)

        c.AddRule(((const(1), const(1)), output_function))
        assert c((0, 0)) == 1.5


class TestOverride:
    def test_python_subclass_add_rule(self):
        calls = []

        class Sub(q.Controller):
            def AddRule(self, rule):
                calls.append(rule)
                return "overridden"

        s = Sub(OUT, q.Centroid)
        assert s.AddRule((None, None)) == "overridden"
        assert q.Controller.AddRule(s, (None, fixed([1, 1, 1]))) is None
        assert calls == [(None, None)]

    def test_subclass_gets_a_dict_and_is_collected(self):
        class Sub(q.Controller):
            pass

        s = Sub(OUT, None)
        s.me = s
        s.__init__(OUT, s)
        ref = weakref.ref(s)
        del s
        gc.collect()
        assert ref() is None


def test_reference_cycle_through_controller_is_collected():
    c = q.Controller(OUT, None)

    class Holder:
        pass

    h = Holder()
    h.c = c
    c.__init__(OUT, lambda a, r, h=h: 0.0)
    c.AddRule(((lambda x, h=h: 1.0, None), lambda r, h=h: r))
    ref = weakref.ref(h)
    del h, c
    gc.collect()
    assert ref() is None


def test_reference_counts_after_calls():
    mf = q.Triangle(0, 1, 2)
    out = np.linspace(0, 2, 5)
    c = q.Controller(out, q.Centroid)
    c.AddRule(((mf, mf), mf))
    inputs = (0.5, 0.7)
    before = [sys.getrefcount(o) for o in (mf, out, inputs, q.Centroid)]
    for _ in range(200):
        c(inputs)
    assert [sys.getrefcount(o) for o in (mf, out, inputs, q.Centroid)] == before


class TestMamdaniOperators:
    """The implication and aggregation, observed through a capturing
    Deffuzification."""

    def test_zero_signs_come_from_the_rule_output(self):
        cap = Capture()
        controller(((const(0.5), const(0.5)), fixed([-0.0, 0.0, 0.7])), defuzz=cap)((0, 0))
        got = cap.calls[0][0].tolist()
        assert [math.copysign(1.0, v) for v in got[:2]] == [-1.0, 1.0]
        assert got[2] == 0.5

    def test_nan_in_consequent_and_in_running_output(self):
        cap = Capture()
        controller(
            ((const(0.5), const(0.5)), fixed([NAN, 0.2, 0.9])),
            ((const(0.8), const(0.9)), fixed([0.1, NAN, 0.3])),
            defuzz=cap,
        )((0, 0))
        got = cap.calls[0][0].tolist()
        # NaN in either array of the aggregation gives the rule-output element.
        assert got[0] == 0.1 and math.isnan(got[1]) and got[2] == 0.5

    def test_strided_consequent(self):
        cap = Capture()
        base = f64(0.0, 9.0, 0.4, 9.0, 1.0, 9.0)
        controller(((const(0.5), const(0.5)), lambda r: base[::2]), defuzz=cap)((0, 0))
        assert cap.calls[0][0].tolist() == [0.0, 0.4, 0.5]


DEGREES = st.floats(width=64)
CONSEQUENT = st.lists(st.floats(width=64), min_size=3, max_size=3)


@settings(max_examples=examples(300), deadline=None)
@given(rules=st.lists(st.tuples(st.lists(DEGREES, min_size=0, max_size=3), CONSEQUENT), max_size=4))
def test_inference_matches_the_model(rules):
    cap = Capture()
    c = q.Controller(OUT, cap)
    for degrees, consequent in rules:
        c.AddRule((tuple(const(d) for d in degrees), fixed(consequent)))
    c((0.0, 0.0, 0.0))
    aggregated = [0.0, 0.0, 0.0]
    for degrees, consequent in rules:
        s = model.firing_strength(degrees)
        if s != 0.0:
            aggregated = model.aggregation(aggregated, model.implication(s, consequent))
    got = cap.calls[0][0].tolist()
    assert all(model.same_bits(a, b) for a, b in zip(got, aggregated)), (got, aggregated)
