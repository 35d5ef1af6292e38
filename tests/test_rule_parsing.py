"""Rules of the common form (one chain of `and` or of `or` over plain
propositions, as a grid's rules are) are read by a short path; every other
text by the parser.  Both must give the same rule, or the short path must
leave the text to the parser, which words what is wrong."""

import pytest
from hypothesis import given, settings, strategies as st

from quorinlogic import rules

from conftest import examples

INPUTS = {"a": ("lo", "hi", "Very"), "b": ("lo", "mid"), "y": ("lo",)}
OUTPUTS = {"y": ("lo", "up"), "z": ("c",)}
# The words a rule is made of, with what sits close to them: keywords in
# other cases, hedges, parentheses, unknown names and weights.
WORDS = ["if", "IF", "then", "Then", "and", "AND", "or", "is", "Is", "not", "very", "any", "with", "(", ")",
         "a", "b", "y", "z", "x", "lo", "hi", "mid", "up", "c", "Very", "0.5", "1e-1", "2", "nan", "0_5"]


@st.composite
def texts(draw):
    if draw(st.booleans()):
        return " ".join(draw(st.lists(st.sampled_from(WORDS), max_size=16)))
    # Mostly well formed, with a word changed now and then.
    count = draw(st.integers(1, 4))
    connective = draw(st.sampled_from(["and", "or", "AND"]))
    words = ["if"]
    for k in range(count):
        variable = draw(st.sampled_from(sorted(INPUTS)))
        words += [variable, "is", draw(st.sampled_from(INPUTS[variable] + ("mid",)))]
        if k + 1 < count:
            words.append(connective if draw(st.integers(0, 5)) else draw(st.sampled_from(["and", "or"])))
    words.append("then")
    for k, output in enumerate(draw(st.lists(st.sampled_from(sorted(OUTPUTS)), min_size=1, max_size=3))):
        words += (["and"] if k else []) + [output, "is", draw(st.sampled_from(OUTPUTS[output]))]
    if draw(st.booleans()):
        words += ["with", draw(st.sampled_from(["0.5", "1", "0", "1.5", "-0.0", "nan", "x", "1_0"]))]
    if draw(st.integers(0, 4)) == 0:
        words[draw(st.integers(0, len(words) - 1))] = draw(st.sampled_from(WORDS))
    return "  ".join(words) if draw(st.booleans()) else " ".join(words)


def outcome(read, text):
    try:
        return read(text)
    except ValueError as e:
        return str(e)


@settings(max_examples=examples(1000), deadline=None)
@given(texts())
def test_the_short_path_reads_as_the_parser_reads(text):
    variables = {**INPUTS, **OUTPUTS}
    assert outcome(lambda t: rules.parse(t, INPUTS, OUTPUTS), text) == \
        outcome(lambda t: rules._parsed(t, variables, OUTPUTS), text)


@pytest.mark.parametrize("text", [
    "if a is lo and b is mid and y is lo then y is up and z is c with 0.5",
    "IF a IS hi OR b is lo then z is c",
    "if b is lo or b is mid or a is hi then y is lo and z is c with 1",
])
def test_grid_rules_take_the_short_path(text):
    plain = rules._plain(text, {**INPUTS, **OUTPUTS}, OUTPUTS)
    assert plain is not None
    assert plain == rules._parsed(text, {**INPUTS, **OUTPUTS}, OUTPUTS)
