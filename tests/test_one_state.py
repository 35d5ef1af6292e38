"""A System's definition is one state, replaced whole by each change: what
reads it (a batch, a writer, a copy) sees one state, whatever another
thread changes meanwhile, and successive states share what they have in
common."""

import copy
import pickle
import sys
import threading

import numpy as np
import pytest

import quorinlogic as ql

# Each output's value, whichever system it is in: a result labels each
# output's values with its name only if all are this.
VALUES = {"p": 1.0, "q": 2.0}


def two_outputs(order):
    s = ql.System()
    s.input("x", 0, 1, lo=ql.triangle(0, 0, 1))
    for name in order:
        s.output(name, 0, 10, v=ql.constant(VALUES[name]), defuzzifier="weighted_average")
    s.rule(f"if x is any then {order[0]} is v and {order[1]} is v")
    return s


def labelled_by_evaluate(s):
    return {name: values.tolist() for name, values in s.evaluate({"x": [0.25, 0.75]}).items()}


def labelled_by_locations(s):
    _, rules = s.locations(x=0.5)
    return {output: [value] for output, _, _, value in rules[0][2]}


@pytest.mark.parametrize("labelled", [labelled_by_evaluate, labelled_by_locations])
def test_results_match_their_labels_while_another_thread_swaps_the_state(labelled, monkeypatch):
    """One thread reads a system of two outputs in a loop while another
    swaps its whole state between two systems whose outputs come in the
    other order.  Each swap is made to fall while a plan is compiled, the
    widest gap there is between a reader's first and last look."""
    states = [two_outputs(order).__getstate__() for order in (("q", "p"), ("p", "q"))]
    s = two_outputs(("p", "q"))
    real = ql.system._native.SystemPlan
    compiling, swapped, done = threading.Event(), threading.Event(), threading.Event()

    def swapping_meanwhile(**fields):
        compiling.set()
        assert swapped.wait(10)
        swapped.clear()
        return real(**fields)

    def swapper():
        for k in range(1000):
            if not compiling.wait(10) or done.is_set():
                return
            compiling.clear()
            s.__setstate__(states[k % 2])
            swapped.set()

    monkeypatch.setattr(ql.system._native, "SystemPlan", swapping_meanwhile)
    thread = threading.Thread(target=swapper)
    thread.start()
    try:
        seen = [labelled(s) for _ in range(20)]
    finally:
        done.set()
        compiling.set()
        thread.join()
    assert all(values == [VALUES[name]] * len(values) for result in seen for name, values in result.items())
    assert all(sorted(result) == ["p", "q"] for result in seen)
    # What the system evaluates once left alone is its state as it stands.
    monkeypatch.setattr(ql.system._native, "SystemPlan", real)
    assert list(labelled(s)) == list(s.outputs)


def test_the_call_keeps_no_plan_of_a_state_swapped_out_while_it_was_compiled(monkeypatch):
    s = two_outputs(("p", "q"))
    swapped_in = two_outputs(("q", "p")).__getstate__()
    real = ql.system._native.SystemPlan
    plans = []

    def swapping_the_first_time(**fields):
        if not plans:
            s.__setstate__(swapped_in)
        plans.append(real(**fields))
        return plans[-1]

    monkeypatch.setattr(ql.system._native, "SystemPlan", swapping_the_first_time)
    for _ in range(2):
        result = s(x=0.5)
        assert result == VALUES and list(result) == ["q", "p"]


def test_a_writer_reads_the_state_the_system_had_when_called(monkeypatch):
    """The state is swapped (as another thread could) while the FLL writer
    is between two looks at the system: the text is that of the state
    before, whole."""
    s = two_outputs(("p", "q"))
    before = ql.dumps(two_outputs(("p", "q")), "fll")
    swapped_in = two_outputs(("q", "p")).__getstate__()
    real = ql.formats.fll._output_text

    def swapping_meanwhile(*args):
        s.__setstate__(swapped_in)
        return real(*args)

    monkeypatch.setattr(ql.formats.fll, "_output_text", swapping_meanwhile)
    assert ql.dumps(s, "fll") == before
    assert s.outputs == ("q", "p")


@pytest.mark.parametrize("make", [copy.copy, lambda s: pickle.loads(pickle.dumps(s))], ids=["copy", "pickle"])
def test_a_copy_and_its_original_add_rules_of_their_own(make):
    """A copy starts from its original's definition, rules included; a
    rule added to either after is the other's in neither, in any order."""
    s = two_outputs(("p", "q"))
    block = s.block("b")
    block.rule("if x is lo then p is v")
    c = make(s)
    s.rule("if x is lo then q is v")
    c.rule("if x is not lo then q is v")
    block.rule("if x is not lo then p is v")
    c.blocks[1].rule("if x is lo then q is v with 0.5")
    assert s.rules[1:] == ("if x is lo then q is v", "if x is lo then p is v", "if x is not lo then p is v")
    assert c.rules[1:] == ("if x is not lo then q is v", "if x is lo then p is v", "if x is lo then q is v with 0.5")
    assert [len(b.rules) for b in s.blocks] == [2, 2] and [len(b.rules) for b in c.blocks] == [2, 2]
    assert block != c.blocks[1] and block == s.blocks[1]


def test_rules_added_from_several_threads_at_once_are_all_added():
    s = two_outputs(("p", "q"))
    blocks = [s.block(f"b{k}") for k in range(4)]

    def add(k):
        for _ in range(300):
            (s if k % 2 else blocks[k]).rule(f"if x is lo then {'pq'[k % 2]} is v")

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=add, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    assert len(s.rules) == 1 + 4 * 300
    assert [len(b.rules) for b in s.blocks] == [601, 300, 0, 300, 0]


def test_a_block_of_a_state_swapped_out_takes_no_more_rules():
    """``__setstate__`` replaces the blocks too: one of before adds to
    nothing, and says so."""
    s = two_outputs(("p", "q"))
    block = s.block("b")
    block.rule("if x is lo then p is v")
    s.__setstate__(two_outputs(("q", "p")).__getstate__())
    with pytest.raises(ValueError, match="no longer one of its system's"):
        block.rule("if x is lo then q is v")
    assert s.rules == ("if x is any then q is v and p is v",)
    assert block.rules == ("if x is lo then p is v",)
