"""No Python program crashes the interpreter through the module: deep
recursion through its callables ends in RecursionError, long chains are
freed, and the failure paths that only native callers or odd arrays reach
behave as the rest."""

import gc
import sys
import weakref

import numpy as np
import pytest

import cQuorinLogic as q
from conftest import entry_names, f64

X = np.linspace(0.0, 1.0, 5)


class SubController(q.Controller):
    pass


def self_antecedent_bare(kind):
    c = kind(X, q.Centroid)
    c.AddRule((c, lambda r: X))
    return lambda: c(0.5)


def self_antecedent_tuple(kind):
    c = kind(X, q.Centroid)
    c.AddRule(((c, c), lambda r: X))
    return lambda: c((0.5, 0.5))


def membership_of_itself(kind):
    mf = q.MembershipFunction(lambda v: mf(np.array([v]))[0])
    c = kind(X, q.Centroid)
    c.AddRule(((mf, mf), lambda r: X))
    return lambda: c((0.5, 0.5))


@pytest.mark.parametrize("make", [self_antecedent_bare, self_antecedent_tuple, membership_of_itself])
@pytest.mark.parametrize("kind", [q.Controller, SubController], ids=["Controller", "subclass"])
def test_recursion_through_the_module_ends_in_recursion_error(make, kind):
    run = make(kind)
    with pytest.raises(RecursionError, match="maximum recursion depth exceeded"):
        run()
    # The interpreter is still usable, and so is the controller's type.
    assert q.Centroid(f64(0, 1, 0), f64(0, 1, 2)) == 1.0


CHAIN = 300_000


class _TrackedController(q.Controller):
    """A controller that can be watched by a weak reference."""


class _TrackedMembership(q.MembershipFunction):
    pass


def test_a_long_chain_of_controllers_is_freed():
    innermost = _TrackedController(X, q.Centroid)
    watch = weakref.ref(innermost)
    head = innermost
    del innermost
    for _ in range(CHAIN):
        head = q.Controller(X, head)
    assert watch() is not None
    # Freed without overflowing the C stack, down to the innermost.
    del head
    assert watch() is None


def test_a_long_chain_of_membership_functions_is_freed():
    innermost = _TrackedMembership(abs)
    watch = weakref.ref(innermost)
    head = innermost
    del innermost
    for _ in range(CHAIN // 10):
        head = q.MembershipFunction(head)
    assert watch() is not None
    # np.vectorize objects in between: freed through the interpreter's and
    # the module's deallocators in turn.
    del head
    gc.collect()
    assert watch() is None


def test_calls_through_tp_call():
    t = q.Triangle(0.0, 1.0, 2.0)
    x = f64(0.5, 1.5)

    class Sub(q.Triangle):
        pass

    assert q.Triangle.__call__(t, x).tolist() == [0.5, 0.5]
    assert Sub(0.0, 1.0, 2.0)(Input=x).tolist() == [0.5, 0.5]
    with pytest.raises(TypeError, match=r"^__call__\(\) takes exactly 1 positional argument \(2 given\)$") as e:
        q.Triangle.__call__(t, x, x)
    assert entry_names(e) == ["cQuorinLogic.Triangle.__call__"]
    c = SubController(f64(0, 1, 2), q.Centroid)
    c.AddRule(((q.Triangle(0, 1, 2), q.Triangle(0, 1, 2)), lambda r: f64(0, 1, 0)))
    assert c(InputVariables=(1.0, 1.0)) == 1.0


def rules_list(controller):
    """The Rules list, which the cycle collector's traversal reaches."""
    (rules,) = [o for o in gc.get_referents(controller) if isinstance(o, list)]
    return rules


def test_a_rule_that_is_not_a_tuple():
    c = q.Controller(X, q.Centroid)
    rules_list(c).append([None, X])
    with pytest.raises(TypeError, match=r"^Expected tuple, got list$") as excinfo:
        c((0.5, 0.5))
    assert entry_names(excinfo) == ["cQuorinLogic.Controller.EvaluateAll", "cQuorinLogic.Controller.__call__"]


def test_a_degree_that_does_not_convert():
    c = q.Controller(X, q.Centroid)
    two = lambda x: f64(0.1, 0.2)  # noqa: E731 - two degrees for one input
    c.AddRule(((two, two), lambda r: X))
    with pytest.raises(TypeError) as excinfo:
        c((0.5, 0.5))
    assert entry_names(excinfo)[-3:] == [
        "cQuorinLogic.Controller.EvaluateRule",
        "cQuorinLogic.Controller.EvaluateAll",
        "cQuorinLogic.Controller.__call__",
    ]


def test_cycles_through_a_controller_are_collected():
    """Only the controller's own clear can break a cycle through its field."""
    output = np.linspace(0.0, 1.0, 3)
    c = q.Controller(output, None)
    c.__init__(output, c)
    seen = weakref.ref(output)
    del c, output
    gc.collect()
    assert seen() is None


needs_buffer_hooks = pytest.mark.skipif(sys.version_info < (3, 12), reason="Python-level __buffer__ needs 3.12")


class Counted(np.ndarray):
    """Counts its buffer exports and releases."""

    exports = 0
    releases = 0

    def __buffer__(self, flags):
        type(self).exports += 1
        return memoryview(self.view(np.ndarray))

    def __release_buffer__(self, view):
        type(self).releases += 1
        view.release()


@needs_buffer_hooks
@pytest.mark.parametrize(
    "work",
    [
        lambda a: q.Triangle(0, 1, 2)(a),
        lambda a: q.Centroid(a, a),
        lambda a: q.Bisector(a, a),
        lambda a: q.SmallestOfMaxima(a, a),
        lambda a: q.Controller(a, q.Centroid),
        lambda a: q.Controller(np.linspace(0, 1, 4), q.Centroid).AddRule(((None, None), lambda r: a)),
        lambda a: q.Centroid(a, a[:1]),  # refused after both views
        lambda a: q.Controller(a.reshape(2, 2).view(Counted), q.Centroid),  # refused
    ],
)
def test_every_export_is_released(work):
    Counted.exports = Counted.releases = 0
    a = np.linspace(0.0, 1.0, 4).view(Counted)
    try:
        work(a)
    except (ValueError, TypeError):
        pass
    assert Counted.exports == Counted.releases


@needs_buffer_hooks
def test_reacquiring_the_old_aggregate_fails_too(restore_np):
    """The merged array and then the running output both refuse their views:
    the double failure of the typed-variable rule."""

    class Failing(np.ndarray):
        def __buffer__(self, flags):
            if self.budget <= 0:
                raise BufferError("no more views")
            self.budget -= 1
            return memoryview(self.view(np.ndarray))

    made = []

    def zeros(n, dtype=None):
        array = np.zeros(n).view(Failing)
        array.budget = 10**6
        if n == 3:
            made.append(array)
            if len(made) == 3:  # the merge's result: viewed once to be filled
                array.budget = 1
                made[0].budget = 0  # the running output it replaces
        return array

    class Proxy:
        def __getattr__(self, name):
            return zeros if name == "zeros" else getattr(np, name)

    c = q.Controller(np.linspace(0.0, 1.0, 3), q.Centroid)
    c.AddRule(((q.Triangle(0, 1, 2), q.Triangle(0, 1, 2)), q.Triangle(0, 0.5, 1)))
    q.np = Proxy()
    with pytest.raises(ValueError, match="reacquiring the old buffer failed too") as excinfo:
        c((1.0, 1.0))
    assert entry_names(excinfo) == ["cQuorinLogic.Controller.EvaluateAll", "cQuorinLogic.Controller.__call__"]
