"""A merge by the maximum of sets implied by the minimum visits only the
samples where its set is not +0.0, after the output's first: elsewhere it
would change nothing.  Held here against the merge written out in NumPy
over every sample, with the same selects, on sets that are zero over
stretches, at their ends, or -0.0 there (which must visit every sample)."""

import numpy as np
from hypothesis import given, settings, strategies as st

import quorinlogic as ql

from conftest import examples

HEIGHTS = ["lo", "mid", "hi"]


@st.composite
def sets(draw):
    xs = [k / 20 for k in sorted(draw(st.lists(st.integers(0, 20), min_size=2, max_size=6, unique=True)))]
    ys = draw(st.lists(st.sampled_from([0.0, -0.0, 0.25, 0.5, 1.0]), min_size=len(xs), max_size=len(xs)))
    ys[draw(st.integers(0, len(ys) - 1))] = 1.0  # not 0 over the whole range, which warns
    return ql.piecewise(list(zip(xs, ys)))


def bits(a):
    return np.asarray(a, dtype=float).view(np.uint64)


def merged(heights, samples):
    """Every sample of each fired rule's set, in rule order: v = (c > s ? s
    : c), then r = (r > v ? r : v), the first from r = 0.0."""
    r = None
    for s, c in zip(heights, samples):
        if s == 0.0:
            continue
        v = np.where(c > s, s, c)
        r = np.where((0.0 if r is None else r) > v, 0.0 if r is None else r, v)
    return r


@settings(max_examples=examples(60), deadline=None)
@given(data=st.data())
def test_the_merge_visits_only_what_changes(data):
    terms = data.draw(st.lists(sets(), min_size=1, max_size=4))
    s = ql.System()
    s.input("a", 0, 1, lo=ql.triangle(0, 0, 0.6), mid=ql.triangle(0.2, 0.5, 0.8), hi=ql.triangle(0.4, 1, 1))
    s.output("y", 0, 1, terms={f"c{k}": t for k, t in enumerate(terms)}, samples=data.draw(st.integers(3, 40)))
    chosen = data.draw(st.lists(st.tuples(st.sampled_from(HEIGHTS), st.integers(0, len(terms) - 1)),
                                min_size=1, max_size=6))
    for k, (height, c) in enumerate(chosen):
        s.rule(f"if a is {height} then y is c{c} with {1.0 - k / 8}")
    xs = s.universe("y")
    rows = np.linspace(0.0, 1.0, 13)
    for a in rows:
        strengths = list(s.strengths(a=a).values())
        want = merged(strengths, [terms[c](xs) for _, c in chosen])
        _, got, _ = s.aggregated(a=a)["y"]
        if want is None:
            continue  # no rule fired: no samples merged
        assert bits(got).tolist() == bits(want).tolist(), (a, strengths)
    # Batches (the tile) give the single calls' bits.
    single = [s(a=a)["y"] for a in rows]
    assert bits(s.evaluate({"a": rows})["y"]).tolist() == bits(single).tolist()
