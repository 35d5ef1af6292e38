"""cQuorinLogic's own objects pickle once quorinlogic is imported, and give
the same bits after the trip."""

import concurrent.futures
import copy
import math
import multiprocessing
import pickle

import numpy as np
import pytest

import cQuorinLogic as q
import quorinlogic  # noqa: F401  (registers the reducers)


def bits(a):
    return np.asarray(a, dtype=np.float64).view(np.uint64)


def controller():
    c = q.Controller(np.linspace(0.0, 25.0, 101), q.Bisector)
    poor, average, good = q.DecreasingRamp(0, 5), q.Triangle(0, 5, 10), q.IncreasingRamp(5, 10)
    c.AddRule(((poor, poor), q.DecreasingRamp(0, 13)))
    c.AddRule(((average, None, average), lambda r: np.cos(r) ** 2))
    c.AddRule(((good, q.MembershipFunction(math.tanh)), q.IncreasingRamp(13, 25)))
    return c


ROWS = [(s, f, g) for s in (0.0, 2.5, 6.5, 9.0) for f in (1.0, 4.0, 8.0) for g in (3.0, 7.0)]


@pytest.mark.parametrize("trip", [lambda o: pickle.loads(pickle.dumps(o)), copy.deepcopy, copy.copy],
                         ids=["pickle", "deepcopy", "copy"])
def test_a_controller_gives_the_same_bits_after_the_trip(trip):
    c = controller()
    other = trip(c)
    assert other is not c
    assert [bits(other(r)) for r in ROWS] == [bits(c(r)) for r in ROWS]


@pytest.mark.parametrize("make", [lambda: q.Triangle(0, 2.5, 7), lambda: q.DecreasingRamp(-1, 1e-300),
                                  lambda: q.IncreasingRamp(2, 2), lambda: q.MembershipFunction(math.erf)])
def test_sets_give_the_same_bits_after_the_trip(make):
    s = make()
    x = np.linspace(-3.0, 8.0, 45)
    assert np.array_equal(bits(pickle.loads(pickle.dumps(s))(x)), bits(s(x)))


def test_a_controller_crosses_into_another_process():
    c = controller()
    # Spawned: the child imports the modules afresh and unpickles there.
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=1, mp_context=context) as pool:
        results = list(pool.map(c, ROWS))
    assert [bits(v) for v in results] == [bits(c(r)) for r in ROWS]


@pytest.mark.parametrize("make, message", [
    (lambda: q.Controller.__new__(q.Controller), "never initialised"),
    (lambda: q.MembershipFunction(lambda v: v), "lambda"),
])
def test_what_cannot_be_pickled_says_why(make, message):
    with pytest.raises((TypeError, pickle.PicklingError, AttributeError), match=message):
        pickle.dumps(make())


def test_subclasses_are_left_to_themselves():
    class Mine(q.Triangle):
        pass

    with pytest.raises(TypeError):
        pickle.dumps(Mine(0, 1, 2))
