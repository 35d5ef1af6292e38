"""Batches of systems whose rules read no output are evaluated a tile of
rows at a time, one step over every row of the tile at once (the sampled
and the merging outputs, and those of blocks with an activation method,
from the tile's strengths, four rows side by side); single calls and
`locations()` go row by row.  The two must give the same bits, NaN signs included, for every
shape, hedge, norm, defuzzifier and kind of consequent, across tile edges,
on any number of threads."""

import math

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import quorinlogic as ql

from conftest import examples

# Input terms over [0, 1], with the corners that have their own branches:
# shoulders, flat tops, ends shared with the range, a step.
TERMS = {
    "tri": ql.triangle(0.0, 0.5, 1.0), "left": ql.triangle(0.0, 0.0, 0.5), "right": ql.triangle(0.5, 1.0, 1.0),
    "trap": ql.trapezoid(0.0, 0.25, 0.5, 0.75), "shelf": ql.trapezoid(0.25, 0.5, 1.0, 1.0),
    "wall": ql.trapezoid(0.0, 0.0, 0.25, 0.25), "gauss": ql.gaussian(0.5, 0.2),
    "gauss2": ql.gaussian2(0.3, 0.1, 0.6, 0.2), "bell": ql.bell(0.5, 0.25, 3.0), "sig": ql.sigmoid(0.5, 12.0),
    "dsig": ql.dsigmoid(0.3, 10.0, 0.7, 10.0), "psig": ql.psigmoid(0.3, 10.0, 0.7, -10.0),
    "s": ql.s_shape(0.25, 0.75), "z": ql.z_shape(0.25, 0.75), "pi": ql.pi_shape(0.0, 0.25, 0.5, 1.0),
    "up": ql.ramp(0.0, 1.0), "down": ql.ramp(0.75, 0.25), "rect": ql.rectangle(0.25, 0.5),
    "cos": ql.cosine(0.5, 0.5), "cave": ql.concave(0.5, 0.75), "spike": ql.spike(0.5, 0.5),
    "piece": ql.piecewise([(0.0, 0.0), (0.25, 1.0), (0.75, 0.5), (1.0, 0.0)]), "step": ql.binary(0.5, math.inf),
    "half": ql.constant(0.5),
}
HEDGES = ["not", "very", "somewhat", "extremely", "seldom", "cubed", "cube_root"]
CONSEQUENT_HEDGES = ["very", "somewhat", "extremely", "seldom", "cube_root"]
# Every norm of the native table, so that a new one is drawn here too.
TNORMS = list(ql.system.TNORMS)
SNORMS = list(ql.system.SNORMS)
# The outputs, in order: f's function terms read the outputs before it.
OUTPUTS = {
    "z": {"c": ql.constant(-2.0), "d": ql.constant(3.5), "l": ql.linear(1.5, -2.0, 0.25),
          "m": ql.linear(0.0, 4.0, -1.0)},
    "t": {"r": ql.ramp(0.0, 1.0), "q": ql.ramp(1.0, 0.2), "g": ql.sigmoid(0.5, -8.0), "s": ql.s_shape(0.1, 0.9),
          "zs": ql.z_shape(0.2, 0.7), "v": ql.concave(0.4, 0.6)},
    "f": {"fa": ql.function("a * x + b"), "fz": ql.function("max(z, t) - x"), "fc": ql.constant(0.25)},
}


@st.composite
def antecedents(draw, depth=0):
    if depth < 2 and draw(st.booleans()):
        connective = draw(st.sampled_from(["and", "or"]))
        return f"({draw(antecedents(depth + 1))} {connective} {draw(antecedents(depth + 1))})"
    hedges = draw(st.lists(st.sampled_from(HEDGES), max_size=2))
    return f"{draw(st.sampled_from(['a', 'b']))} is {' '.join(hedges + [draw(st.sampled_from(sorted(TERMS)))])}"


@st.composite
def rules(draw, table=OUTPUTS):
    outputs = draw(st.lists(st.sampled_from(list(table)), min_size=1, max_size=3, unique=True))
    consequents = []
    for o in sorted(outputs, key=list(table).index):
        hedges = draw(st.lists(st.sampled_from(CONSEQUENT_HEDGES), max_size=1))
        consequents.append(f"{o} is {' '.join(hedges + [draw(st.sampled_from(sorted(table[o])))])}")
    weight = draw(st.sampled_from(["", " with 0.5", " with 1.0"]))
    return f"if {draw(antecedents())} then {' and '.join(consequents)}{weight}"


@st.composite
def systems(draw, sampled=False):
    s = ql.System(conjunction=draw(st.sampled_from(TNORMS)), disjunction=draw(st.sampled_from(SNORMS)),
                  clamp=draw(st.booleans()))
    s.input("a", 0, 1, terms=TERMS)
    s.input("b", 0, 1, terms=TERMS)
    if sampled:
        add_sampled_outputs(draw, s)
    else:
        for name, terms in OUTPUTS.items():
            s.output(name, -5, 5, terms=terms, defuzzifier=draw(st.sampled_from(["weighted_average", "weighted_sum"])),
                     when_no_rule_fires=draw(st.sampled_from([math.nan, -1.0])))
    for _ in range(draw(st.integers(1, 2))):
        block = s.block(conjunction=draw(st.sampled_from(TNORMS)), disjunction=draw(st.sampled_from(SNORMS)),
                        activation=draw(st.sampled_from(ACTIVATIONS)))
        for text in draw(st.lists(rules(SAMPLED if sampled else OUTPUTS), min_size=1, max_size=8 if sampled else 6)):
            block.rule(text)
    return s


# Blocks that fire every rule as it comes are the common case; the other
# methods choose a block's rules from all of its heights.
ACTIVATIONS = ["general", "general", "general", ("first", 2, 0.1), ("last", 1), ("highest", 2), ("lowest", 1),
               "proportional", ("threshold", ">=", 0.3), ("threshold", "!=", 1.0)]


# Sampled outputs, and a Takagi-Sugeno one beside them that merges equal
# values or not.
SAMPLED = {
    "y": {"lo": ql.triangle(0, 0, 1), "mid": ql.trapezoid(0.2, 0.4, 0.6, 0.8), "hi": ql.ramp(0.5, 1.0),
          "bump": ql.gaussian(0.7, 0.1)},
    "w": {"down": ql.z_shape(-1, 2), "up": ql.sigmoid(1, 4), "flat": ql.rectangle(-2, 2)},
    "z": OUTPUTS["z"],
}
DEFUZZIFIERS = ["centroid", "bisector", "som", "mom", "lom", "weighted_mean", "first_plateau"]


def add_sampled_outputs(draw, s):
    s.output("y", 0, 1, terms=SAMPLED["y"], defuzzifier=draw(st.sampled_from(DEFUZZIFIERS)),
             implication=draw(st.sampled_from(TNORMS)), aggregation=draw(st.sampled_from(SNORMS)),
             samples=draw(st.sampled_from([2, 5, 101])), when_no_rule_fires=draw(st.sampled_from([math.nan, -1.0])))
    s.output("w", -2, 2, terms=SAMPLED["w"], defuzzifier=draw(st.sampled_from(["centroid", "weighted_mean"])),
             implication=draw(st.sampled_from(["minimum", "product"])), aggregation=draw(st.sampled_from(SNORMS)))
    s.output("z", -5, 5, terms=SAMPLED["z"], defuzzifier=draw(st.sampled_from(["weighted_average", "weighted_sum"])),
             aggregation=draw(st.sampled_from([None, "maximum", "sum"])))


# Across three tiles: breakpoints of the terms, values outside the range,
# both zeros and a NaN row in the middle tile.
_rng = np.random.default_rng(11)
_a = np.concatenate([np.linspace(-0.25, 1.25, 21), _rng.uniform(0, 1, 120), [0.0, -0.0, 0.5, 1.0, math.nan, 0.25]])
_b = np.concatenate([_rng.uniform(-0.5, 1.5, 141), [0.25, 0.75, -0.0, 1.0, 0.5, math.nan]])
ROWS = {"a": _a, "b": np.roll(_b, 70)}


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


# Takagi-Sugeno and Tsukamoto systems are summed in the tile's columns,
# sampled ones from its strengths.
KINDS = pytest.mark.parametrize("sampled", [False, True], ids=["sums", "sampled"])


@KINDS
@settings(max_examples=examples(120), deadline=None)
@given(data=st.data())
def test_tiles_give_the_bits_of_single_calls(sampled, data):
    s = data.draw(systems(sampled))
    single = [s(a=a, b=b) for a, b in zip(ROWS["a"], ROWS["b"])]
    for threads in (1, 4):
        batch = s.evaluate(ROWS, threads=threads)
        for output in s.outputs:
            assert bits(batch[output]).tolist() == bits([row[output] for row in single]).tolist(), output


@KINDS
@settings(max_examples=examples(40), deadline=None)
@given(data=st.data())
def test_tiles_give_the_strengths_of_single_rows(sampled, data):
    s = data.draw(systems(sampled))
    strengths = np.column_stack(list(s.strengths(**ROWS).values()))
    for i in range(0, len(ROWS["a"]), 7):
        _, located = s.locations(a=ROWS["a"][i], b=ROWS["b"][i])
        assert bits(strengths[i]).tolist() == bits([height for _, height, _ in located]).tolist(), i


# With many rules, a row evaluates only those that may fire: not the
# conjunctions by minimum or product with a term of degree 0.  Where
# strengths are wanted (locations) every rule is evaluated.
@settings(max_examples=examples(30), deadline=None)
@given(data=st.data())
def test_rules_left_out_change_no_bit(data):
    s = ql.System(conjunction=data.draw(st.sampled_from(["minimum", "product", "minimum", "einstein_product"])),
                  clamp=data.draw(st.booleans()))
    s.input("a", 0, 1, terms=TERMS)
    s.input("b", 0, 1, terms=TERMS)
    add_sampled_outputs(data.draw, s)
    for text in data.draw(st.lists(rules(SAMPLED), min_size=64, max_size=90)):
        s.rule(text)
    batch = s.evaluate(ROWS, threads=2)
    for i, (a, b) in enumerate(zip(ROWS["a"], ROWS["b"])):
        every = s.locations(a=a, b=b)[0]
        single = s(a=a, b=b)
        for output in s.outputs:
            assert bits(batch[output][i]) == bits(every[output]) == bits(single[output]), (i, output)


# Above 256 rules a tile's columns are four rows wide; with the minimum most
# conjunctions are left out where they cannot fire, but not where strengths
# are wanted.
@pytest.mark.parametrize("conjunction", ["hamacher_product", "minimum"])
def test_a_wide_rule_base_gives_the_bits_of_single_rows(conjunction):
    rng = np.random.default_rng(5)
    names = sorted(TERMS)
    s = ql.System(conjunction=conjunction)
    s.input("a", 0, 1, terms=TERMS)
    s.input("b", 0, 1, terms=TERMS)
    s.output("y", 0, 1, terms=SAMPLED["y"])
    s.output("z", -5, 5, terms=SAMPLED["z"], defuzzifier="weighted_average")
    for i in range(300):
        a, b = rng.choice(names, 2)
        y, z = rng.choice(sorted(SAMPLED["y"])), rng.choice(sorted(SAMPLED["z"]))
        s.rule(f"if a is {a} {'or' if i % 7 == 0 else 'and'} b is {b} then y is {y} and z is {z}")
    batch = s.evaluate(ROWS, threads=2)
    strengths = np.column_stack(list(s.strengths(**ROWS).values()))
    for i in range(0, len(ROWS["a"]), 5):
        outputs, located = s.locations(a=ROWS["a"][i], b=ROWS["b"][i])
        assert bits(strengths[i]).tolist() == bits([height for _, height, _ in located]).tolist(), i
        for output in s.outputs:
            assert bits(batch[output][i]) == bits(outputs[output]), (i, output)


@pytest.mark.parametrize("term", sorted(TERMS))
def test_every_shape_in_tiles_is_its_single_degree(term):
    s = ql.System()
    s.input("a", 0, 1, terms={term: TERMS[term]})
    s.output("y", 0, 1, one=ql.constant(1.0), defuzzifier="weighted_sum")
    s.rule(f"if a is {term} then y is one")
    a = np.concatenate([np.linspace(-0.5, 1.5, 401), [math.nan, -0.0, 0.0]])
    want = [TERMS[term](v) for v in a]
    assert bits(s.strengths(a=a)[f"if a is {term} then y is one"]).tolist() == bits(want).tolist()


def test_a_hybrid_system_goes_row_by_row_and_agrees():
    s = ql.System()
    s.input("a", 0, 1, terms=TERMS)
    s.output("y", 0, 1, lo=ql.triangle(0, 0, 1), hi=ql.triangle(0, 1, 1))
    s.output("z", 0, 1, c=ql.constant(-2.0), l=ql.linear(1.5, 0.25), defuzzifier="weighted_average")
    s.rule("if a is tri then y is lo and z is l")
    s.rule("if a is not gauss then y is hi and z is c")
    batch = s.evaluate({"a": ROWS["a"]})
    for output in ("y", "z"):
        assert bits(batch[output]).tolist() == bits([s(a=a)[output] for a in ROWS["a"]]).tolist()


def test_a_nan_that_the_rules_make_is_the_row_paths_nan():
    # "sum" takes a strength over 1, where seldom takes the square root of a
    # negative number: which NaN comes out depends on the instructions.
    s = ql.System(disjunction="sum")
    s.input("a", 0, 1, bell=TERMS["bell"])
    s.output("t", -5, 5, terms=OUTPUTS["t"], defuzzifier="weighted_average")
    s.rule("if a is bell or a is bell then t is seldom g")
    a = np.linspace(0, 1, 150)
    batch = s.evaluate({"a": a})["t"]
    assert np.isnan(batch).any()
    assert bits(batch).tolist() == bits([s(a=v)["t"] for v in a]).tolist()
