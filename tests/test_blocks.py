"""Rule blocks, activation methods and chained systems: against a plain
model of their rules, bit for bit across single calls, batches, threads and
copies, and against the fuzzylite command on files written here."""

import math
import pickle
import warnings

import numpy as np
import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

import quorinlogic as ql
from conftest import examples, fuzzylite_outputs, redefined
from system_model import HEDGES, SNORMS, TNORMS, defuzzify, degree

TRIANGLES = {"lo": ("triangle", (-0.5, 0.0, 0.5)), "mid": ("triangle", (0.0, 0.5, 1.0)),
             "hi": ("triangle", (0.5, 1.0, 1.5))}
CONSTANTS = {"lo": 0.2, "mid": 0.5, "hi": 0.9}
RAMPS = {"lo": (0.6, 0.2), "mid": (0.2, 0.6), "hi": (0.5, 0.9)}  # Tsukamoto's: start + h (end - start)
SAMPLES = 41


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


# -- the model ----------------------------------------------------------------------


def chosen(activation, heights):
    """[(rule, height)] that an activation method fires, in firing order."""
    name, p = (activation, ()) if isinstance(activation, str) else (activation[0], activation[1:])
    fired = [(i, h) for i, h in enumerate(heights) if h != 0]
    if name == "general":
        return fired
    if name == "first":
        return [(i, h) for i, h in fired if h >= p[1]][:p[0]]
    if name == "last":
        return [(i, h) for i, h in reversed(fired) if h >= p[1]][:p[0]]
    if name in ("highest", "lowest"):
        sign = -1 if name == "highest" else 1
        return sorted(fired, key=lambda ih: (sign * ih[1], ih[0]))[:p[0]]
    if name == "proportional":
        total = sum(heights)
        return [] if total == 0 else [(i, h / total) for i, h in fired if h / total != 0]
    compare = {"<": float.__lt__, "<=": float.__le__, "==": float.__eq__, "!=": float.__ne__,
               ">=": float.__ge__, ">": float.__gt__}[p[0]]
    return [(i, h) for i, h in fired if compare(h, p[1])]


def model(spec, values):
    """The outputs and the rules' heights of a system spec (see systems())
    for one row of inputs."""
    y = (np.arange(SAMPLES) + 0.5) / SAMPLES
    aggregation = SNORMS[spec["aggregation"]]
    samples, fired_y = np.zeros(SAMPLES), False
    top, bottom, fired_z = 0.0, 0.0, False
    t_top, t_bottom, fired_t = 0.0, 0.0, False
    degrees = {}  # (output, term) -> the aggregation (y) or sum (z) of its heights so far
    heights = []

    def proposition(variable, term, hedges):
        if variable in values:
            d = degree(*TRIANGLES[term], values[variable])
        else:
            d = degrees.get((variable, term), 0.0)
        for h in hedges:
            d = HEDGES[h](d)
        return d

    def strength(block, rule):
        (v1, h1, t1), connective, second = rule["antecedent"]
        s = proposition(v1, t1, h1)
        if connective is not None:
            other = proposition(*second[::2], second[1])
            s = TNORMS[block["conjunction"]](s, other) if connective == "and" else \
                SNORMS[block["disjunction"]](s, other)
        return s * rule["weight"]

    def fire(block, rule, h):
        nonlocal samples, fired_y, top, bottom, fired_z, t_top, t_bottom, fired_t
        implication = TNORMS[block["implication"]]
        for output, term in rule["consequents"]:
            if output == "y":
                samples = np.array([aggregation(a, implication(h, degree(*TRIANGLES[term], x)))
                                    for a, x in zip(samples, y)])
                fired_y = True
                degrees["y", term] = aggregation(degrees.get(("y", term), 0.0), h)
            elif output == "z":
                top, bottom, fired_z = top + h * CONSTANTS[term], bottom + h, True
                degrees["z", term] = degrees.get(("z", term), 0.0) + h
            else:
                # A chained height can pass 1 (a Takagi-Sugeno output's degrees
                # add up); the inverse takes it as 1, the average as it is.
                start, end = RAMPS[term]
                at = start + min(max(h, 0.0), 1.0) * (end - start)
                t_top, t_bottom, fired_t = t_top + h * at, t_bottom + h, True

    for block in spec["blocks"]:
        rules = block["rules"]
        if block["activation"] == "general":
            for rule in rules:
                h = strength(block, rule)
                heights.append(h)
                if h != 0:
                    fire(block, rule, h)
            continue
        hs = [strength(block, rule) for rule in rules]
        final = [0.0] * len(rules)
        for i, h in chosen(block["activation"], hs):
            final[i] = h
            fire(block, rules[i], h)
        heights += final
    # Heights may be negative (`not` of a chained degree over 1) and cancel:
    # IEEE division, as the engine divides.
    with np.errstate(all="ignore"):
        z = float(np.float64(top) / bottom) if fired_z else math.nan
        t = float(np.float64(t_top) / t_bottom) if fired_t else math.nan
        mean = defuzzify("weighted_mean", samples, y) if fired_y else math.nan
    return {"y": mean, "z": z, "t": t}, heights


# -- random systems -----------------------------------------------------------------

NORMS = st.sampled_from(["minimum", "product", "bounded_difference", "einstein_product"])
ACTIVATIONS = st.one_of(
    st.just("general"), st.just("proportional"),
    st.tuples(st.sampled_from(["first", "last"]), st.integers(1, 3), st.sampled_from([0.0, 0.25, 0.5])),
    st.tuples(st.sampled_from(["highest", "lowest"]), st.integers(1, 3)),
    st.tuples(st.just("threshold"), st.sampled_from(ql.blocks.COMPARISONS), st.sampled_from([0.0, 0.3, 0.5])),
)


@st.composite
def systems(draw):
    """A spec of a system of inputs a and b, a sampled output y, a
    Takagi-Sugeno output z and a Tsukamoto output t, in 1 to 3 blocks whose
    rules may read y and z."""
    terms = st.sampled_from(sorted(TRIANGLES))
    blocks = []
    for _ in range(draw(st.integers(1, 3))):
        rules = []
        for _ in range(draw(st.integers(1, 4))):
            readable = ["a", "b"] + (["y", "z"] if blocks or rules else [])

            def proposition():
                return (draw(st.sampled_from(readable)), tuple(draw(st.lists(st.sampled_from(["not", "very"]),
                                                                             max_size=1))), draw(terms))
            first = proposition()
            connective = draw(st.sampled_from([None, "and", "or"]))
            second = proposition() if connective else None
            outputs = draw(st.sampled_from([("y",), ("z",), ("t",), ("y", "z"), ("z", "t")]))
            rules.append({"antecedent": (first, connective, second), "weight": draw(st.sampled_from([1.0, 0.5])),
                          "consequents": tuple((o, draw(terms)) for o in outputs)})
        blocks.append({"conjunction": draw(NORMS), "disjunction": draw(st.sampled_from(["maximum", "probabilistic_sum"])),
                       "implication": draw(st.sampled_from(["minimum", "product"])), "activation": draw(ACTIVATIONS),
                       "rules": rules})
    return {"aggregation": draw(st.sampled_from(["maximum", "probabilistic_sum", "sum"])), "blocks": blocks}


def text(rule):
    def proposition(p):
        variable, hedges, term = p
        return f"{variable} is {' '.join(reversed(hedges))} {term}".replace("  ", " ")
    first, connective, second = rule["antecedent"]
    antecedent = proposition(first) + (f" {connective} {proposition(second)}" if connective else "")
    consequents = " and ".join(f"{o} is {t}" for o, t in rule["consequents"])
    return f"if {antecedent} then {consequents} with {rule['weight']}"


def build(spec):
    s = ql.System("blocks")
    triangles = {k: ql.triangle(*p) for k, (_, p) in TRIANGLES.items()}
    s.input("a", 0, 1, terms=triangles)
    s.input("b", 0, 1, terms=triangles)
    s.output("y", 0, 1, terms=triangles, defuzzifier="weighted_mean", samples=SAMPLES, sampling="midpoints",
             aggregation=spec["aggregation"])
    s.output("z", 0, 1, terms={k: ql.constant(v) for k, v in CONSTANTS.items()}, defuzzifier="weighted_average")
    s.output("t", 0, 1, terms={k: ql.ramp(*p) for k, p in RAMPS.items()}, defuzzifier="weighted_average")
    for block in spec["blocks"]:
        b = s.block(conjunction=block["conjunction"], disjunction=block["disjunction"],
                    implication=block["implication"], activation=block["activation"])
        for rule in block["rules"]:
            b.rule(text(rule))
    return s


ROWS = np.random.default_rng(7).uniform(0, 1, size=(24, 2))


def _rule(antecedent, *consequents):
    return {"antecedent": ((antecedent[0], (), antecedent[1]), None, None), "weight": 1.0, "consequents": consequents}


def _block(*rules):
    return {"conjunction": "minimum", "disjunction": "maximum", "implication": "minimum", "activation": "general",
            "rules": list(rules)}


# A chained Tsukamoto height above 1: z's degrees add up over two blocks.
CHAINED_HEIGHT_ABOVE_ONE = {"aggregation": "maximum", "blocks": [
    _block(_rule(("a", "hi"), ("z", "lo")), _rule(("a", "hi"), ("y", "hi"))),
    _block(_rule(("a", "hi"), ("y", "hi"), ("z", "lo"))),
    _block(_rule(("z", "lo"), ("t", "hi")))]}


@settings(max_examples=examples(150), deadline=None)
@given(systems())
@example(CHAINED_HEIGHT_ABOVE_ONE)
def test_blocks_follow_the_model(spec):
    s = build(spec)
    for a, b in ROWS[:8]:
        want, heights = model(spec, {"a": a, "b": b})
        got = s(a=a, b=b)
        for output in ("y", "z", "t"):
            assert got[output] == pytest.approx(want[output], rel=1e-9, abs=1e-12, nan_ok=True)
        assert list(s.strengths(a=a, b=b).values()) == pytest.approx(heights, rel=1e-12, abs=1e-15)


@settings(max_examples=examples(60), deadline=None)
@given(systems())
def test_blocks_give_the_same_bits_in_batches_threads_and_copies(spec):
    s = build(spec)
    copies = [s, pickle.loads(pickle.dumps(s)), ql.loads(s.dumps("fll"), "fll")]
    columns = {"a": ROWS[:, 0], "b": ROWS[:, 1]}
    single = {o: np.array([s(a=a, b=b)[o] for a, b in ROWS]) for o in s.outputs}
    for system in copies:
        for threads in (1, 4):
            batch = system.evaluate(columns, threads=threads)
            for output in s.outputs:
                assert np.array_equal(bits(batch[output]), bits(single[output]))


# -- activation methods, one by one -------------------------------------------------

HEIGHTS = [0.3, 0.0, 0.7, 0.7]


def four_rules(activation):
    s = ql.System()
    s.input("x", 0, 1, c3=ql.constant(0.3), off=ql.triangle(0, 0.1, 0.2), c7=ql.constant(0.7))
    s.output("y", 0, 1, lo=ql.constant(0.0), mid=ql.constant(0.5), hi=ql.constant(1.0), defuzzifier="weighted_sum")
    block = s.block(activation=activation)
    for term, out in zip(["c3", "off", "c7", "c7"], ["lo", "mid", "hi", "mid"]):
        block.rule(f"if x is {term} then y is {out}")
    return s


@pytest.mark.parametrize("activation, heights", [
    ("general", HEIGHTS),
    (("first", 2), [0.3, 0.0, 0.7, 0.0]),
    (("first", 1, 0.5), [0.0, 0.0, 0.7, 0.0]),
    ("last", [0.0, 0.0, 0.0, 0.7]),
    (("last", 3, 0.31), [0.0, 0.0, 0.7, 0.7]),
    ("highest", [0.0, 0.0, 0.7, 0.0]),  # a tie: the earlier rule
    (("highest", 2), [0.0, 0.0, 0.7, 0.7]),
    (("lowest", 2), [0.3, 0.0, 0.7, 0.0]),  # a height of zero is never chosen
    ("proportional", [0.3 / 1.7, 0.0, 0.7 / 1.7, 0.7 / 1.7]),
    (("threshold", ">", 0.5), [0.0, 0.0, 0.7, 0.7]),
    (("threshold", "<", 0.5), [0.3, 0.0, 0.0, 0.0]),
    (("threshold", "==", 0.3), [0.3, 0.0, 0.0, 0.0]),
    (("threshold", "!=", 0.3), [0.0, 0.0, 0.7, 0.7]),
    ("threshold", [0.3, 0.0, 0.7, 0.7]),
])
def test_each_activation_fires_its_rules_with_their_heights(activation, heights):
    s = four_rules(activation)
    assert list(s.strengths(x=0.5).values()) == pytest.approx(heights, rel=1e-15)
    values = [0.0, 0.5, 1.0, 0.5]
    assert s(x=0.5)["y"] == pytest.approx(sum(h * v for h, v in zip(heights, values)), rel=1e-15)


def test_a_block_whose_activation_fires_nothing_leaves_the_output_unfired():
    s = four_rules(("threshold", ">", 0.9))
    redefined(s, "y", when_no_rule_fires=-1.0)
    assert s(x=0.5)["y"] == -1.0


@pytest.mark.parametrize("activation, error, message", [
    ("strongest", ValueError, "unknown activation 'strongest'; known: general, first"),
    ("Highst", ValueError, "did you mean 'highest'"),
    (3, TypeError, "activation must be a method's name or a tuple"),
    (("general", 1), TypeError, "activation 'general' takes 0 parameters, not 1"),
    (("first", 1, 0.0, 2), TypeError, "activation 'first' takes 2 parameters, not 3"),
    (("highest", 0), ValueError, "the number of rules must be at least 1, not 0"),
    (("highest", True), TypeError, "the number of rules must be an int, not bool"),
    (("first", 1.5), TypeError, "the number of rules must be an int, not float"),
    (("first", 1, math.inf), ValueError, "the threshold must be finite"),
    (("threshold", "=>", 0.5), ValueError, "the comparison must be one of '<', '<=', '==', '!=', '>=', '>'"),
    (("threshold", ">", "0.5"), TypeError, "the value must be a real number, not str"),
])
def test_bad_activations_are_refused(activation, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace("'", "'")):
        ql.System().block("b", activation=activation)


@pytest.mark.parametrize("kwargs, message", [
    ({"name": "two words"}, "rule block name 'two words' must be non-empty, without spaces"),
    ({"name": 3}, "rule block name must be a str"),
    ({"conjunction": "minimun"}, "rule block None: unknown conjunction 'minimun'.*did you mean 'minimum'"),
    ({"implication": "maximum"}, "rule block None: unknown implication 'maximum'"),
])
def test_bad_blocks_are_refused(kwargs, message):
    with pytest.raises((TypeError, ValueError), match=message):
        ql.System().block(**kwargs)


def test_block_names_are_unique_and_rules_go_to_the_first_block():
    s = ql.System()
    s.input("x", 0, 1, lo=ql.triangle(0, 0, 1))
    s.output("y", 0, 1, hi=ql.triangle(0, 1, 1))
    first = s.block("first", conjunction="product")
    s.block("second").rule("if x is lo then y is hi")
    s.rule("if x is not lo then y is hi")
    with pytest.raises(ValueError, match="a rule block named 'first' exists already"):
        s.block("first")
    assert [b.name for b in s.blocks] == ["first", "second"]
    assert first.rules == ("if x is not lo then y is hi",) and s.blocks[0] == first
    assert (first.conjunction, first.disjunction, s.blocks[1].conjunction) == ("product", None, None)
    assert s.rules == ("if x is not lo then y is hi", "if x is lo then y is hi")


def test_a_blocks_implication_overrides_an_outputs_own():
    s = ql.System()
    s.input("x", 0, 1, lo=ql.constant(0.5))
    s.output("y", 0, 1, hi=ql.triangle(0, 1, 1), implication="product", defuzzifier="weighted_mean")
    s.block(implication="minimum").rule("if x is lo then y is hi")
    # min(0.5, x) over the samples: the upper half is clipped at 0.5.
    x = s.universe("y")
    assert s(x=0.2)["y"] == pytest.approx(np.sum(x * np.minimum(0.5, x)) / np.sum(np.minimum(0.5, x)), rel=1e-12)


def test_a_chained_rule_reads_what_earlier_rules_gave_the_output():
    s = ql.System()
    s.input("x", 0, 1, a=ql.constant(0.4), b=ql.constant(0.9))
    s.output("p", 0, 1, low=ql.triangle(0, 0, 1), high=ql.triangle(0, 1, 1), aggregation="probabilistic_sum")
    s.output("q", 0, 1, one=ql.constant(1.0), defuzzifier="weighted_sum")
    s.rule("if p is low then q is one")  # before any rule for p: reads 0, does not fire
    s.rule("if x is a then p is low").rule("if x is b then p is low")
    s.rule("if p is very low then q is one")
    low = 0.4 + 0.9 - 0.4 * 0.9
    assert list(s.strengths(x=0.5).values()) == pytest.approx([0.0, 0.4, 0.9, low * low], rel=1e-15)
    assert s(x=0.5)["q"] == pytest.approx(low * low, rel=1e-15)


def test_a_system_of_blocks_says_so_and_a_controller_refuses_it():
    s = four_rules(("highest", 2))
    assert "block (takagi-sugeno): minimum, maximum, minimum, activation ('highest', 2)" in repr(s)
    redefined(s, "y", defuzzifier="centroid")
    with pytest.raises(ValueError, match="activation \\('highest', 2\\), which a Controller cannot apply"):
        s.controller("y")


def test_fis_holds_one_block_that_fires_every_rule():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ql.FormatWarning)  # the weighted sum's singletons merge in FIS
        assert "[Rules]" in four_rules("general").dumps("fis")
    with pytest.raises(ql.FormatError, match="rule block None has the activation 'proportional'"):
        four_rules("proportional").dumps("fis")


# -- files --------------------------------------------------------------------------


@pytest.mark.parametrize("activation", ["general", ("first", 2, 0.25), ("last", 1, 0.0), ("highest", 2),
                                        ("lowest", 1), "proportional", ("threshold", "<=", 0.5)])
def test_fll_reads_back_every_activation(activation):
    s = four_rules(activation)
    again = ql.loads(s.dumps("fll"), "fll")
    assert again.blocks[0].activation == s.blocks[0].activation
    assert bits(again(x=0.5)["y"]) == bits(s(x=0.5)["y"])


@pytest.mark.needs("fuzzylite")
@pytest.mark.parametrize("fmt", ["fll", "fcl"])
def test_the_fuzzylite_command_computes_blocks_and_chains_written_here(tmp_path, fmt):
    """Two blocks of their own connectives (and, for FLL, activations), the
    second reading the first's output."""
    s = ql.System("chain", conjunction="product")
    s.input("a", 0, 1, terms={k: ql.triangle(*p) for k, (_, p) in TRIANGLES.items()})
    s.output("y", 0, 1, terms={k: ql.triangle(*p) for k, (_, p) in TRIANGLES.items()}, defuzzifier="weighted_mean",
             samples=100, sampling="midpoints")
    s.output("z", 0, 1, terms={k: ql.constant(v) for k, v in CONSTANTS.items()}, defuzzifier="weighted_average")
    first = s.block("first", activation="general" if fmt == "fcl" else ("highest", 2))
    first.rule("if a is lo then y is hi").rule("if a is mid then y is mid").rule("if a is hi then y is lo")
    second = s.block("second", disjunction="probabilistic_sum", activation="general" if fmt == "fcl" else "proportional")
    second.rule("if y is hi or a is mid then z is lo").rule("if y is mid then z is hi").rule("if y is lo then z is mid")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        s.save(tmp_path / f"chain.{fmt}")
    header, data = fuzzylite_outputs(tmp_path / f"chain.{fmt}", 200)
    assert header == ["a", "y", "z"]
    got = s.evaluate({"a": data[:, 0]})
    for k, output in enumerate(("y", "z")):
        assert np.array_equal(np.isnan(got[output]), np.isnan(data[:, 1 + k]))
        assert np.nanmax(np.abs(got[output] - data[:, 1 + k])) < 1e-9


@pytest.mark.needs("fuzzylite")
@pytest.mark.parametrize("activation", [("first", 2, 0.25), ("last", 3, 0.31), "highest", ("lowest", 2),
                                        "proportional", ("threshold", "!=", 0.3)])
def test_the_fuzzylite_command_activates_as_here(tmp_path, activation):
    """Ties included: of two rules at 0.7, "highest" fires the earlier."""
    s = four_rules(activation)
    s.save(tmp_path / "four.fll")
    _, data = fuzzylite_outputs(tmp_path / "four.fll", 50)
    assert np.max(np.abs(s.evaluate({"x": data[:, 0]})["y"] - data[:, 1])) < 1e-11


def test_locations_give_each_consequents_height_and_value():
    s = four_rules(("highest", 2))
    outputs, rules = s.locations(x=0.5)
    assert outputs == s(x=0.5)
    assert [height for _, height, _ in rules] == [0.0, 0.0, 0.7, 0.7]
    assert rules[2][2] == [("y", "hi", 0.7, 1.0)] and rules[0][2] == [("y", "lo", 0.0, None)]
    with pytest.raises(TypeError, match="locations\\(\\) takes one number per input"):
        s.locations(x=[0.5, 0.6])
