"""Each pair of implication and aggregation runs as a vectorised loop of its
own: its aggregated samples are, bit for bit and NaN included, the fold of
the scalar connectives that the native table exports, over the fired rules
in order (a strength of zero does not fire)."""

import numpy as np
import pytest

import quorinlogic as ql
from quorinlogic._library import native

TNORMS, SNORMS = native.connectives()["tnorm"], native.connectives()["snorm"]


def system(implication, aggregation):
    s = ql.System(implication=implication, aggregation=aggregation, conjunction="product")
    s.input("x", 0, 10, low=ql.ramp(6, 0), mid=ql.triangle(2, 5, 8), high=ql.ramp(4, 10))
    s.input("z", 0, 1, any_=ql.constant(1.0), half=ql.constant(0.5))
    # Sets outside [0, 1] too, where the rational norms divide by zero.
    s.output("y", -1, 1, neg=ql.constant(-1.0), bump=ql.gaussian(0, 0.4), big=ql.constant(2.0),
             up=ql.ramp(-1, 1), samples=37)
    s.rule("if x is low then y is neg").rule("if x is mid and z is half then y is bump")
    s.rule("if x is high then y is big").rule("if x is mid or x is high then y is up with 0.75")
    s.rule("if z is any_ then y is bump with 0.25")
    # Last, at full strength: where the running samples reach 1, the
    # rational sums meet 1 + r * t == 0 and give NaN.
    s.rule("if z is any_ then y is neg")
    return s


def folded(s, strengths, implication, aggregation):
    """The scalar fold: each fired rule, in order, into the running samples
    (+0.0 before the first)."""
    universe = s.universe("y")
    sets = {name: term(universe) for name, term in s.variable("y").terms.items()}
    t, u = TNORMS.index(implication), SNORMS.index(aggregation)
    out = np.zeros_like(universe)
    for rule, strength in zip(s.parsed_rules, strengths.values()):
        if strength == 0:
            continue
        (_, term), = rule.consequents
        out = np.array([native.connective("snorm", u, r, native.connective("tnorm", t, strength, c))
                        for r, c in zip(out, sets[term])])
    return out


@pytest.mark.parametrize("aggregation", SNORMS)
@pytest.mark.parametrize("implication", TNORMS)
def test_each_pair_of_norms_gives_the_scalar_bits(implication, aggregation):
    s = system(implication, aggregation)
    for x in np.linspace(0, 10, 23):
        for z in (0.0, 1.0):
            got = s.aggregated(x=x, z=z)["y"][1]
            want = folded(s, s.strengths(x=x, z=z), implication, aggregation)
            assert got.view(np.int64).tolist() == want.view(np.int64).tolist(), (x, z)
