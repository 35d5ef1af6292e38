"""FML (IEEE 1855): read, written, refused; every file written checked
against the schema with xmllint; JFML (the reference engine beside the
checkout) gives the numbers of its examples, of their FIS and FCL twins and
of files written here."""

import copy
import math
import re
import shutil
import subprocess
import sys
import warnings

import numpy as np
import pytest
from conftest import FML_SHARED, FUZZYLITE_EXAMPLES
from conftest import examples as _examples
from conftest import mutated
from hypothesis import given, settings
from hypothesis import strategies as st

import quorinlogic as ql
from quorinlogic.formats import fml

EXAMPLES = FML_SHARED / "examples"
needs_shared = pytest.mark.needs("fml-shared")
needs_jfml = pytest.mark.needs("java", "fml-shared")

# A file of most of what the reader takes: every shape a System has, the
# modifiers that have a counterpart, a complement, a weight, a rule's own
# or-method, two rule bases and a Takagi-Sugeno output of orders 0 and 1.
FML = """<?xml version="1.0" encoding="UTF-8"?>
<fuzzySystem xmlns="http://www.ieee1855.org" name="probe">
  <knowledgeBase>
    <fuzzyVariable name="x" domainleft="0" domainright="10" type="input" scale="">
      <fuzzyTerm name="tri"><triangularShape param1="1" param2="4" param3="8"/></fuzzyTerm>
      <fuzzyTerm name="trap"><trapezoidShape param1="1" param2="3" param3="6" param4="8"/></fuzzyTerm>
      <fuzzyTerm name="rect"><rectangularShape param1="2" param2="6"/></fuzzyTerm>
      <fuzzyTerm name="gau"><gaussianShape param1="5" param2="2"/></fuzzyTerm>
      <fuzzyTerm name="lg"><leftGaussianShape param1="5" param2="2"/></fuzzyTerm>
      <fuzzyTerm name="rg"><rightGaussianShape param1="5" param2="2"/></fuzzyTerm>
      <fuzzyTerm name="ll"><leftLinearShape param1="3" param2="7"/></fuzzyTerm>
      <fuzzyTerm name="rl"><rightLinearShape param1="3" param2="7"/></fuzzyTerm>
      <fuzzyTerm name="pi"><piShape param1="3" param2="7"/></fuzzyTerm>
      <fuzzyTerm name="s"><sShape param1="3" param2="7"/></fuzzyTerm>
      <fuzzyTerm name="z"><zShape param1="3" param2="7"/></fuzzyTerm>
      <fuzzyTerm name="one"><singletonShape param1="5"/></fuzzyTerm>
      <fuzzyTerm name="far" complement="true"><triangularShape param1="1" param2="4" param3="8"/></fuzzyTerm>
      <fuzzyTerm name="ps"><pointSetShape><point x="1" y="0.2"/><point x="3" y="1"/><point x="6" y="0.5"/></pointSetShape></fuzzyTerm>
    </fuzzyVariable>
    <fuzzyVariable name="w" domainleft="0" domainright="1" type="input">
      <fuzzyTerm name="low"><leftLinearShape param1="0" param2="1"/></fuzzyTerm>
      <fuzzyTerm name="high"><rightLinearShape param1="0" param2="1"/></fuzzyTerm>
    </fuzzyVariable>
    <fuzzyVariable name="y" domainleft="0" domainright="10" type="output" accumulation="PROBOR" defuzzifier="COG"
                   defaultValue="-1">
      <fuzzyTerm name="a"><triangularShape param1="0" param2="3" param3="7"/></fuzzyTerm>
      <fuzzyTerm name="b"><trapezoidShape param1="4" param2="6" param3="8" param4="10"/></fuzzyTerm>
    </fuzzyVariable>
    <tskVariable name="k" type="output" combination="WA" defaultValue="0">
      <tskTerm name="flat" order="0"><tskValue>2</tskValue></tskTerm>
      <tskTerm name="rising" order="1"><tskValue>1</tskValue><tskValue>0.5</tskValue><tskValue>3</tskValue></tskTerm>
    </tskVariable>
  </knowledgeBase>
  <mamdaniRuleBase name="first" activationMethod="PROD" andMethod="PROD" orMethod="MAX">
    <rule name="r1" connector="and" weight="0.5">
      <antecedent>
        <clause modifier="very"><variable>x</variable><term>tri</term></clause>
        <clause><variable>w</variable><term>high</term></clause>
      </antecedent>
      <consequent><then><clause><variable>y</variable><term>a</term></clause></then></consequent>
    </rule>
    <rule name="r2" connector="or" orMethod="PROBOR">
      <antecedent>
        <clause modifier="intensify"><variable>x</variable><term>far</term></clause>
        <clause modifier="more_or_less"><variable>w</variable><term>low</term></clause>
      </antecedent>
      <consequent><then><clause><variable>y</variable><term>b</term></clause></then></consequent>
    </rule>
  </mamdaniRuleBase>
  <tskRuleBase name="second" activationMethod="MIN" andMethod="MIN" orMethod="MAX">
    <tskRule name="r3" connector="and">
      <antecedent><clause modifier="extremely"><variable>w</variable><term>low</term></clause></antecedent>
      <tskConsequent><tskThen><tskClause><variable>k</variable><term>flat</term></tskClause></tskThen></tskConsequent>
    </tskRule>
    <tskRule name="r4" connector="and">
      <antecedent><clause modifier="seldom"><variable>w</variable><term>high</term></clause>
        <clause modifier="somewhat"><variable>x</variable><term>ps</term></clause></antecedent>
      <tskConsequent><tskThen><tskClause><variable>k</variable><term>rising</term></tskClause></tskThen></tskConsequent>
    </tskRule>
  </mamdaniRuleBase>
</fuzzySystem>
""".replace("</mamdaniRuleBase>\n</fuzzySystem>", "</tskRuleBase>\n</fuzzySystem>")


def _intensify(m):
    return np.where(m <= 0.5, 2 * m * m, 1 - 2 * (1 - m) ** 2)


def _seldom(m):
    return np.where(m <= 0.5, np.sqrt(m / 2), 1 - np.sqrt((1 - m) / 2))


def _s(x, a, b):
    middle = (a + b) / 2
    return np.where(x <= middle, 2 * np.clip((x - a) / (b - a), 0, 1) ** 2, 1 - 2 * np.clip((b - x) / (b - a), 0, 1) ** 2)


X = np.linspace(0.0, 10.0, 41)
# The degrees JFML gives (its FuzzyTerm.getMembershipValue), as the
# standard defines each shape.
SHAPES = {
    "tri": np.interp(X, [1, 4, 8], [0, 1, 0]),
    "trap": np.interp(X, [1, 3, 6, 8], [0, 1, 1, 0]),
    "rect": ((X >= 2) & (X <= 6)).astype(float),
    "gau": np.exp(-((X - 5) ** 2) / 8),
    "lg": np.where(X <= 5, 1.0, np.exp(-((X - 5) ** 2) / 8)),
    "rg": np.where(X >= 5, 1.0, np.exp(-((X - 5) ** 2) / 8)),
    "ll": np.interp(X, [3, 7], [1, 0]),
    "rl": np.interp(X, [3, 7], [0, 1]),
    "s": _s(X, 3, 7),
    "z": 1 - _s(X, 3, 7),
    # JFML's pi of (3, 7): up as the s shape to its top at 7, down as its
    # mirror image.
    "pi": np.where(X <= 7, _s(X, 3, 7), 1 - _s(X, 7, 11)),
    "one": (X == 5).astype(float),
    "ps": np.interp(X, [1, 3, 6], [0.2, 1, 0.5]),
}


def probe():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return ql.loads(FML, "fml")


def test_the_shapes_read_as_the_standard_defines_them():
    s = probe()
    terms = s.terms("x")
    for name, expected in SHAPES.items():
        np.testing.assert_allclose(terms[name](X), expected, atol=1e-12, err_msg=name)
    # A complement is the rules' "not" of the term as written.
    assert terms["far"] == terms["tri"]


def test_rules_modifiers_weights_and_methods_read_as_written():
    s = probe()
    assert [b.name for b in s.blocks] == ["first", "first.2", "second"]
    assert s.conjunction == "product" and s.implication == "product"
    assert s.blocks[1].disjunction == "probabilistic_sum"
    assert s.rules == ("if x is very tri and w is high then y is a with 0.5",
                       "if x is extremely not far or w is cube_root low then y is b",
                       "if w is cubed low then k is flat",
                       "if w is seldom high and x is somewhat ps then k is rising")
    y, k = s.variable("y"), s.variable("k")
    assert (y.aggregation, y.defuzzifier, y.samples, y.when_no_rule_fires) == ("probabilistic_sum", "weighted_mean",
                                                                              fml.SAMPLES, -1.0)
    assert k.terms["rising"] == ql.linear(0.5, 3.0, 1.0)
    # The formulas, through the rules: w alone fires the Takagi-Sugeno base.
    w = np.linspace(0, 1, 11)
    x = np.full_like(w, 3.0)
    low, high, ps = 1 - w, w, 1.0
    h3, h4 = low ** 3, np.minimum(_seldom(high), math.sqrt(ps))
    expected = (h3 * 2 + h4 * (0.5 * 3 + 3 * w + 1)) / (h3 + h4)
    np.testing.assert_allclose(s.evaluate({"x": x, "w": w})["k"], expected, rtol=1e-12)
    assert _intensify(np.array([0.75]))[0] == 0.875


@pytest.mark.parametrize("old, new, message", [
    ('<fuzzyTerm name="tri">', '<fuzzyTerm name="tri" colour="red">', r"line 5: unknown attribute 'colour'"),
    ("<triangularShape param1", "<triangleShape param1", r"line 5: unknown element <triangleShape> in <fuzzyTerm> "
                                                         r"\(did you mean 'triangularShape'\?\)"),
    ('defuzzifier="COG"', 'defuzifier="COG"', r"line 24: unknown attribute 'defuzifier' of <fuzzyVariable> \(did you"
                                              r" mean 'defuzzifier'\?\)"),
    ('modifier="very"', 'modifier="plus"', r"line 37: the modifier 'plus' has no counterpart"),
    ('modifier="very"', 'modifier="verry"', r"line 37: the modifier 'verry' is not supported.*did you mean 'very'"),
    ('defuzzifier="COG"', 'defuzzifier="custom_mine"', r"line 24: the defuzzifier 'custom_mine' is not supported"),
    ('<rectangularShape param1="2" param2="6"/>', '<customShape name="custom_x"/>',
     r"line 7: <customShape>: custom shapes are not supported"),
    ('<rectangularShape param1="2" param2="6"/>',
     "<circularDefinition><or><termName>tri</termName><termName>trap</termName></or></circularDefinition>",
     r"line 7: <circularDefinition>: circular definitions are not supported"),
    ("</then></consequent>\n    </rule>\n    <rule",
     "</then><else><clause><variable>y</variable><term>b</term></clause></else></consequent>\n    </rule>\n    <rule",
     r"<else>: else consequents are not supported"),
    ('<then><clause><variable>y</variable><term>a</term>',
     '<then><clause modifier="very"><variable>y</variable><term>a</term>', r"line 40: the modifier 'very' on a "
                                                                          r"consequent is not supported"),
    ("<variable>w</variable><term>high</term></clause>\n      </antecedent>",
     "<variable>w</variable><term>hihg</term></clause>\n      </antecedent>", r"'w' has no term 'hihg'.*'high'"),
    ('<fuzzySystem xmlns', '<!DOCTYPE f [<!ENTITY e "x">]>\n<fuzzySystem xmlns', r"line 2: a DOCTYPE is not read"),
    ('<fuzzySystem xmlns', '<!DOCTYPE f SYSTEM "http://example.invalid/f.dtd">\n<fuzzySystem xmlns',
     r"line 2: a DOCTYPE is not read"),
    ("<knowledgeBase>", "<knowledgeBase><anYaDataCloud name='c'><datum>1</datum></anYaDataCloud>",
     r"line 3: <anYaDataCloud>: AnYa data clouds are not supported"),
    ('</tskRuleBase>', '</tskRuleBase><anYaRuleBase name="z"/>', r"<anYaRuleBase>: AnYa rule bases are not supported"),
    ('<tskValue>2</tskValue>', '<tskValue>two</tskValue>', r"line 30: a tskValue of 'flat' must be a number"),
    ('order="1"><tskValue>1</tskValue>', 'order="1">', r"line 31: the order-1 term 'rising' of 'k' has 2 tskValues"),
    ('domainleft="0" domainright="10" type="input"', 'domainleft="10" domainright="0" type="input"',
     r"line 4: input 'x': needs low < high"),
    ("</fuzzySystem>", "", r"not well-formed XML: no element found"),
    ('xmlns="http://www.ieee1855.org"', 'xmlns="http://example.org/other"', r"not FML's"),
])
def test_what_fml_says_that_a_system_cannot_is_refused_at_its_line(old, new, message):
    assert old in FML
    with pytest.raises(ql.FormatError, match=message):
        ql.loads(FML.replace(old, new, 1), "fml")


def test_names_with_spaces_are_read_as_words_with_a_warning():
    text = FML.replace('name="tri"', 'name="very near"').replace("<term>tri</term>", "<term>very near</term>")
    with pytest.warns(ql.FormatWarning, match=r"line 5: names read .*'very near' \(a term of 'x'\) as 'very_near'"):
        s = ql.loads(text, "fml")
    assert "very_near" in s.terms("x") and s.rules[0].startswith("if x is very very_near and")


def test_the_sample_budget_holds(monkeypatch):
    monkeypatch.setattr(ql.System, "sample_budget", 150)
    with pytest.raises(ql.FormatError, match=r"line 24: output 'y': the system would hold 6,003 output samples"):
        ql.loads(FML, "fml")


def test_a_ten_megabyte_file():
    padding = "<!--" + "x" * 10_000_000 + "-->\n"
    at = FML.index("<fuzzySystem")
    assert ql.loads(FML[:at] + padding + FML[at:], "fml").rules == probe().rules
    with pytest.raises(ql.FormatError, match="not well-formed"):
        ql.loads(FML + "z" * 10_000_000, "fml")


def test_a_billion_laughs_is_refused_before_any_expansion():
    laughs = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">" + "".join(
        f"<!ENTITY lol{k} \"{('&lol' + str(k - 1) + ';') * 10 if k > 1 else '&lol;' * 10}\">" for k in range(1, 10))
    text = laughs + "]>\n<fuzzySystem name=\"&lol9;\"/>"
    with pytest.raises(ql.FormatError, match="line 1: a DOCTYPE is not read"):
        ql.loads(text, "fml")


def test_load_save_and_the_suffixes(tmp_path):
    s = tipping()
    for name in ("p.fml", "p.xml"):
        s.save(tmp_path / name)
        assert ql.load(tmp_path / name).rules == s.rules
    assert ql.load(tmp_path / "p.xml", format="fml").rules == s.rules


# -- writing ------------------------------------------------------------------------


def _inputs(s, n=500, seed=3):
    rng = np.random.default_rng(seed)
    return {name: rng.uniform(s.variable(name).low, s.variable(name).high, n) for name in s.inputs}


def _same(a, b, columns):
    ya, yb = a.evaluate(columns), b.evaluate(columns)
    for name in ya:
        np.testing.assert_array_equal(ya[name], yb[name], err_msg=name)


def tipping():
    s = ql.System("tipping", conjunction="minimum", disjunction="maximum")
    s.input("service", 0, 10, poor=ql.gaussian(0, 1.5), good=ql.triangle(2, 5, 8), great=ql.ramp(6, 10))
    s.input("food", 0, 10, bad=ql.trapezoid(0, 0, 2, 5), tasty=ql.piecewise([(4, 0), (7, 0.8), (9, 1)]))
    s.output("tip", 0, 30, low=ql.triangle(0, 5, 10), mid=ql.s_shape(8, 16), high=ql.z_shape(15, 30),
             defuzzifier="weighted_mean", samples=fml.SAMPLES)
    s.rule("if service is poor or food is bad then tip is low")
    s.rule("if service is very good and food is not tasty then tip is mid with 0.75")
    s.rule("if service is great then tip is high")
    b = s.block("more", conjunction="product", implication="product")
    b.rule("if food is cubed tasty and service is any then tip is high")
    return s


WRITTEN = []


def written(s, **kwargs):
    text = ql.dumps(s, "fml", **kwargs)
    WRITTEN.append(text)
    return text


def test_a_system_reads_back_bit_for_bit():
    s = tipping()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        back = ql.loads(written(s), "fml")
    assert back.rules == s.rules
    _same(s, back, _inputs(s))


@pytest.mark.parametrize("change, message", [
    (lambda s: s.output("z", 0, 1, t=ql.triangle(0, 0.5, 1), samples=300), r"'centroid' over 300 endpoints "
                                                                            r"written as COG"),
    (lambda s: s.output("z", 0, 1, t=ql.triangle(0, 0.5, 1), defuzzifier="centroid", samples=fml.SAMPLES),
     "'centroid' over 2001"),
    (lambda s: s.output("z", 0, 1, t=ql.triangle(0, 0.5, 1), defuzzifier="first_plateau"), "written as MOM"),
    (lambda s: s.output("z", 0, 1, t=ql.triangle(0, 0.5, 1), when_no_rule_fires="raise"), "written as defaultValue"),
])
def test_a_setting_fml_cannot_hold_is_written_as_the_nearest_with_a_warning(change, message):
    s = tipping()
    change(s)
    s.rule("if service is good then z is t")
    with pytest.warns(ql.FormatWarning, match=message + r".*the outputs change at most"):
        written(s)
    with pytest.raises(ql.FormatError, match="not written"):
        ql.dumps(s, "fml", strict=True)


def test_names_that_fml_cannot_hold_are_written_as_identifiers_and_strict_keeps_them():
    s = ql.System("a b")
    s.input("x", 0, 1, low=ql.ramp(1, 0), high=ql.ramp(0, 1))
    s.input("v", 0, 1, low=ql.ramp(1, 0))
    s.output("y", 0, 1, low=ql.triangle(0, 0, 1), defuzzifier="weighted_mean", samples=fml.SAMPLES)
    s.rule("if x is low and v is low then y is low")
    with pytest.warns(ql.FormatWarning, match=r"holds this system exactly, but names are written .*'low' \(a term "
                                              r"of 'v'\) as 'v.low', 'low' \(a term of 'y'\) as 'y.low', 'a b' "
                                              r"\(the system\) as 'a_b'"):
        text = ql.dumps(s, "fml", strict=True)
    WRITTEN.append(text)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        _same(s, ql.loads(text, "fml"), _inputs(s))


@pytest.mark.parametrize("make, message", [
    (lambda s: s.rule("if service is poor and (food is bad or food is tasty) then tip is low"), "one chain"),
    (lambda s: s.rule("if service is very very poor then tip is low"), "one modifier: very very"),
    (lambda s: s.rule("if service is not very poor then tip is low"), "one modifier: very not"),
    (lambda s: s.rule("if service is poor then tip is very low"), "hedges of the consequents"),
    (lambda s: s.block("b", activation=("highest", 1)).rule("if service is poor then tip is low"),
     "no activation methods"),
    (lambda s: s.input("t", 0, 1, c=ql.cosine(0.5, 0.2)), r"no shape for the term 'c' of 't': cosine"),
    (lambda s: s.output("z", 0, 1, c=ql.constant(1), defuzzifier="weighted_sum"), "no 'weighted_sum'"),
])
def test_what_fml_cannot_say_is_refused(make, message):
    s = tipping()
    make(s)
    with pytest.raises(ql.FormatError, match=message):
        ql.dumps(s, "fml")


def takagi_sugeno():
    s = ql.System("ts")
    s.input("a", -1, 1, neg=ql.ramp(0, -1), pos=ql.ramp(0, 1))
    s.input("b", 0, 4, small=ql.gaussian(0, 1), big=ql.gaussian(4, 1))
    s.output("k", 0, 1, c=ql.constant(0.25), l=ql.linear(1.5, -2.0, 0.5), defuzzifier="weighted_average")
    s.output("t", 0, 10, up=ql.ramp(0, 10), down=ql.z_shape(2, 9), defuzzifier="weighted_average")
    s.rule("if a is neg or b is small then k is c")
    s.rule("if a is pos and b is big then k is l")
    b = s.block("tsukamoto")
    b.rule("if a is neg then t is up")
    b.rule("if b is big then t is down")
    return s


def test_takagi_sugeno_and_tsukamoto_read_back_bit_for_bit():
    s = takagi_sugeno()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        text = written(s)
        back = ql.loads(text, "fml")
    assert "<tskRuleBase" in text and "<tsukamotoRuleBase" in text
    _same(s, back, _inputs(s))


def complemented():
    s = tipping()
    s.rule("if service is very not poor and food is cubed not tasty then tip is mid")
    return s


def test_a_modifier_on_a_not_is_written_on_the_complemented_term():
    s = complemented()
    with pytest.warns(ql.FormatWarning, match=r"holds this system exactly, but terms written again as their "
                                              r"complements.*'poor' of 'service', 'tasty' of 'food'"):
        text = written(s)
    assert '<fuzzyTerm name="not_poor" complement="true"><gaussianShape' in text
    back = ql.loads(text, "fml")
    assert "if service is very not not_poor and food is cubed not not_tasty then tip is mid" in back.rules
    _same(s, back, _inputs(s))


def test_a_block_of_two_kinds_is_written_as_a_rule_base_of_each():
    s = tipping()
    s.output("k", 0, 1, c=ql.constant(0.25), l=ql.linear(0.1, 0.0, 0.5), defuzzifier="weighted_average")
    s.rule("if service is poor then k is c")
    with pytest.warns(ql.FormatWarning, match=r"holds this system exactly, but the rule block 1 is written as 2 "
                                              r"rule bases, one for each kind of output"):
        text = written(s)
    assert '<tskRuleBase name="rulebase1.tskRuleBase"' in text
    _same(s, ql.loads(text, "fml"), _inputs(s))
    chained = copy.copy(s).rule("if tip is low then k is l")
    s.rule("if service is good then tip is low and k is l")
    with pytest.raises(ql.FormatError, match="concludes outputs of two of these kinds"):
        ql.dumps(s, "fml")
    with pytest.raises(ql.FormatError, match="reads outputs: its rules cannot be parted"):
        ql.dumps(chained, "fml")


def _fuzzylite_files(suffix):
    return sorted(FUZZYLITE_EXAMPLES.glob(f"**/*.{suffix}")) if FUZZYLITE_EXAMPLES.is_dir() else []


ROUND_TRIPS = {}


@pytest.mark.needs("fuzzylite-examples")
@pytest.mark.parametrize("suffix", ["fis", "fll"])
def test_fis_and_fll_examples_go_through_fml_and_back(suffix):
    """Every example that loads and that FML can say keeps its numbers
    through FML and back to its own format, or is written with a warning
    whose figure bounds the change."""
    counts = {"files": 0, "loaded": 0, "exact": 0, "warned": 0, "refused": 0, "largest": 0.0}
    for path in _fuzzylite_files(suffix):
        counts["files"] += 1
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                s = ql.load(path)
            except ql.FormatError:
                continue
        counts["loaded"] += 1
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                text = written(s)
            except ql.FormatError:
                counts["refused"] += 1
                continue
            try:
                back = ql.loads(ql.dumps(ql.loads(text, "fml"), suffix), suffix)
            except ql.FormatError:
                # Only where the format cannot write the original either
                # (fuzzylite's FIS of Mamdani and Takagi-Sugeno outputs).
                with pytest.raises(ql.FormatError):
                    ql.dumps(s, suffix)
                counts["refused"] += 1
                continue
        notes = " ".join(str(w.message) for w in caught if issubclass(w.category, ql.FormatWarning))
        measured = "change at most" in notes
        columns = _inputs(s, 300)
        mine, theirs = s.evaluate(columns), back.evaluate(columns)
        for name, values in mine.items():
            v = s.variable(name)
            both = ~np.isnan(values) & ~np.isnan(theirs[name])
            gap = float(np.max(np.abs(values - theirs[name])[both], initial=0.0))
            counts["largest"] = max(counts["largest"], gap / min(v.high - v.low, 1e300))
            if measured:
                # The warnings' figures for this output (one a way) bound
                # the change.
                figures = re.findall(rf"(?<![\w-]){re.escape(name)} by ([^ ]+)", notes)
                assert figures and gap <= sum(map(float, figures)), (path.name, name, gap, notes[-300:])
            else:
                np.testing.assert_array_equal(values, theirs[name], err_msg=f"{path.name}: {name}")
        counts["warned" if measured else "exact"] += 1
    ROUND_TRIPS[suffix] = counts
    # The others have what FML cannot say (bells, cosines, hedges of
    # consequents, two modifiers on a clause, a rule base of two kinds).
    assert counts["exact"] + counts["warned"] >= counts["loaded"] / 3, counts


# -- the schema: last of the writing tests, over every file they wrote ------------------


@pytest.mark.needs("xmllint", "fml-shared")
def test_every_file_written_validates_against_the_schema(tmp_path):
    for s in (tipping(), takagi_sugeno()):
        written(s)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for path in sorted(EXAMPLES.glob("*.xml")):
            try:
                written(ql.load(path))
            except ql.FormatError:
                pass
    files = []
    for k, text in enumerate(WRITTEN):
        files.append(tmp_path / f"w{k}.xml")
        files[-1].write_text(text, encoding="utf-8")
    run = subprocess.run(["xmllint", "--noout", "--schema", str(FML_SHARED / "FML.xsd"), *map(str, files)],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stderr.count(" validates") == len(files) >= 7


# -- JFML ----------------------------------------------------------------------------


class JFML:
    """JFML's outputs of FML files on many rows: a small Java program over
    its API, one JVM for all the files of a session (compiled where javac
    is; else the jar's command line, one JVM a row)."""

    def __init__(self, tmp):
        self.jar = str(FML_SHARED / "JFML-v1.3.jar")
        self.process = None
        # Rows a call evaluates: a JVM a row costs a third of a second.
        self.limit = 20
        if shutil.which("javac"):
            source = __import__("pathlib").Path(__file__).with_name("jfml") / "Rows.java"
            subprocess.run(["javac", "-proc:none", "-cp", self.jar, "-d", str(tmp), str(source)], check=True,
                           capture_output=True)
            self.process = subprocess.Popen(["java", "-cp", f"{self.jar}:{tmp}", "Rows"], stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, text=True)
            self.limit = None

    def __call__(self, path, inputs, outputs, rows, fresh=False):
        """``fresh``: JFML loaded again for each row, which its Tsukamoto
        outputs need (they carry what an evaluation leaves over into the
        next); the command line's JVM a row is fresh anyway."""
        rows = np.atleast_2d(rows)
        if self.process is None:
            return np.array([self._one(path, inputs, outputs, row) for row in rows])
        lines = [str(path), "\t".join(inputs), "\t".join(outputs), f"{len(rows)}{' fresh' if fresh else ''}"]
        lines += ["\t".join(repr(float(x)) for x in row) for row in rows]
        self.process.stdin.write("\n".join(lines) + "\n")
        self.process.stdin.flush()
        out = [self.process.stdout.readline() for _ in range(len(rows) + 1)]
        assert out[-1].strip() == "end", out[-1]
        return np.array([[float(x) for x in line.split("\t")] for line in out[:-1]])

    def _one(self, path, inputs, outputs, row):
        args = [str(path), str(len(outputs)), *outputs]
        for name, value in zip(inputs, row):
            args += [name, repr(float(value))]
        run = subprocess.run(["java", "-jar", self.jar, *args], capture_output=True, text=True, check=True)
        found = dict(part.split("=") for part in run.stdout.split("(OUTPUT):")[1].splitlines()[0].split())
        return [float(found[name]) for name in outputs]

    def close(self):
        if self.process is not None:
            self.process.stdin.close()
            self.process.wait()
            self.process.stdout.close()


@pytest.fixture(scope="module")
def jfml(tmp_path_factory):
    engine = JFML(tmp_path_factory.mktemp("jfml"))
    yield engine
    engine.close()


@needs_jfml
def test_jfmls_command_line_gives_what_its_api_gives(jfml, tmp_path, monkeypatch):
    """The fallback where javac is missing: the jar's command line, a JVM a
    row, gives the program's numbers."""
    monkeypatch.setattr(shutil, "which", lambda name, which=shutil.which: None if name == "javac" else which(name))
    by_row = JFML(tmp_path)
    assert by_row.process is None
    rows = np.array([[2.0, 3.0], [6.5, 8.25]])
    path = EXAMPLES / "TipperMamdani1.xml"
    np.testing.assert_array_equal(by_row(path, ["food", "service"], ["tip"], rows),
                                  jfml(path, ["food", "service"], ["tip"], rows))


def _test_rows(name):
    """The rows of an example's test-data file, by its inputs' names."""
    stem = {"TipperMamdani1": "Tipper1", "TipperTSK": "Tipper1", "IrisMamdani1": "Iris1",
            "InvertedPendulumMamdani1": "InvertedPendulum",
            "JapaneseDietAssessmentMamdani": "JapaneseDietAssessment"}[name]
    lines = (EXAMPLES / f"test-data-{stem}.txt").read_text().split()
    names = lines[1].split(";")
    return names, np.array([[float(v) for v in line.split(";")] for line in lines[2:]])


def _scale(s, name, values):
    """An output's range, or for a Takagi-Sugeno output (FML gives none)
    the largest of its values' sizes and 1."""
    v = s.variable(name)
    return v.high - v.low if v.high - v.low < 1e300 else max(1.0, float(np.nanmax(np.abs(values))))


# Each example's largest difference from JFML, relative to its output's
# range.  JFML computes in single precision: the Takagi-Sugeno example
# agrees to that precision.  Its centroid and maxima are over 2,000 steps
# of the domain and its terms' vertices; the System's 2,001 points from end
# to end came within 1.2e-4 of them (2.5e-4 for Iris's maxima).
TOLERANCE = {"TipperTSK": 1e-5, "TipperMamdani1": 2e-4, "IrisMamdani1": 5e-4, "InvertedPendulumMamdani1": 2e-4,
             "JapaneseDietAssessmentMamdani": 2.5e-4}
JFML_GAPS = {}


def _against_jfml(jfml, s, path, columns):
    rows = np.column_stack([columns[n] for n in s.inputs]).astype(np.float32).astype(np.float64)[:jfml.limit]
    tsukamoto = "<tsukamotoVariable" in path.read_text()
    theirs = jfml(path, list(s.inputs), list(s.outputs), rows[:200] if tsukamoto else rows, fresh=tsukamoto)
    rows = rows[:len(theirs)]
    mine = s.evaluate({n: rows[:, i] for i, n in enumerate(s.inputs)})
    gaps = {}
    for k, name in enumerate(s.outputs):
        a, b = mine[name], theirs[:, k]
        # NaN where no rule fires, in both; NaN in one alone is no match.
        gap = np.where(np.isnan(a) & np.isnan(b), 0.0, np.abs(a - b))
        gaps[name] = float(np.max(np.nan_to_num(gap, nan=np.inf))) / _scale(s, name, b)
    return gaps


@needs_jfml
@pytest.mark.parametrize("name", sorted(TOLERANCE))
def test_jfml_gives_each_examples_numbers(jfml, name):
    path = EXAMPLES / f"{name}.xml"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        s = ql.load(path)
    names, rows = _test_rows(name)
    columns = {n: rows[:, names.index(n)] for n in s.inputs}
    random = _inputs(s, 2000, seed=11)
    gaps = [_against_jfml(jfml, s, path, c) for c in (columns, random)]
    JFML_GAPS[name] = max(max(g.values()) for g in gaps)
    assert JFML_GAPS[name] <= TOLERANCE[name], gaps


@needs_jfml
@pytest.mark.parametrize("name", ["InvertedPendulumTSK1", "TipperAnYa", "TipperTsukamoto1"])
def test_the_examples_a_system_cannot_say_are_refused_by_line(name):
    with pytest.raises(ql.FormatError, match=rf"{name}\.xml, line \d+: "):
        ql.load(EXAMPLES / f"{name}.xml")


# What JFML's converter changed on the way to the FIS twins: a right
# linear shape written as a falling triangle, a modifier dropped, an order-1
# term's values kept in FML's order (the constant first) where FIS puts it
# last.  The twins are the FML with these changes.
CONVERTED = {
    "TipperMamdani1": [('<rightLinearShape param1="5.5" param2="10.0"/>',
                        '<triangularShape param1="5.5" param2="5.5" param3="10.0"/>'), ('<clause modifier="very">',
                                                                                       "<clause>")],
    "TipperTSK": [('<rightLinearShape param1="5.5" param2="10.0"/>',
                   '<triangularShape param1="5.5" param2="5.5" param3="10.0"/>'),
                  ("<tskValue>1.9</tskValue>\n                <tskValue>5.6</tskValue>\n                <tskValue>6.0",
                   "<tskValue>6.0</tskValue>\n                <tskValue>1.9</tskValue>\n                <tskValue>5.6"),
                  ("<tskValue>0.6</tskValue>\n                <tskValue>1.3</tskValue>\n                <tskValue>1.0",
                   "<tskValue>1.0</tskValue>\n                <tskValue>0.6</tskValue>\n                <tskValue>1.3")],
    "IrisMamdani1": [],
}


@needs_shared
@pytest.mark.parametrize("name", sorted(CONVERTED))
def test_the_fis_twins_agree(name):
    """The FML, with what JFML's converter changed, reads as its FIS twin:
    to the bit for Takagi-Sugeno, within the difference of MATLAB's 101
    points and FML's 2,001 for Mamdani.  (The FCL twins have no RANGE, and
    Iris's point lists rise straight up, which the FCL reader refuses.)"""
    text = (EXAMPLES / f"{name}.xml").read_text()
    for old, new in CONVERTED[name]:
        assert old in text
        text = text.replace(old, new)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        s = ql.loads(text, "fml")
        twin = ql.load(EXAMPLES / f"{name}.fis")
    columns = _inputs(s, 2000, seed=5)
    mine, theirs = s.evaluate(columns), twin.evaluate(columns)
    for out in s.outputs:
        gap = np.max(np.abs(mine[out] - theirs[out])) / _scale(s, out, theirs[out])
        TWIN_GAPS[name] = float(gap)
        assert gap <= (1e-12 if "TSK" in name else 1e-2), (out, gap)


TWIN_GAPS = {}


WRITTEN_GAPS = {}


@needs_jfml
@pytest.mark.parametrize("make", [tipping, takagi_sugeno, complemented])
def test_jfml_gives_this_systems_numbers_of_a_file_written_here(jfml, tmp_path, make):
    s = make()
    path = tmp_path / "mine.xml"
    with warnings.catch_warnings():
        # The complements' note (tested above).
        warnings.simplefilter("ignore", ql.FormatWarning)
        s.save(path)
    gaps = _against_jfml(jfml, s, path, _inputs(s, 2000, seed=8))
    WRITTEN_GAPS[make.__name__] = gaps
    limit = {"tip": 1e-3, "k": 1e-5, "t": 1e-5}
    assert all(gap <= limit[name] for name, gap in gaps.items()), gaps


def operators(conjunction="minimum", disjunction="maximum", implication="minimum", aggregation="maximum",
              defuzzifier="weighted_mean"):
    s = ql.System("operators", conjunction=conjunction, disjunction=disjunction, implication=implication)
    s.input("a", 0, 10, lo=ql.triangle(0, 2, 6), hi=ql.trapezoid(3, 6, 8, 10))
    s.input("b", 0, 10, few=ql.ramp(8, 1), many=ql.gaussian(7, 2))
    s.output("y", 0, 20, p=ql.triangle(0, 5, 10), q=ql.trapezoid(6, 9, 12, 16), r=ql.triangle(12, 18, 20),
             defuzzifier=defuzzifier, samples=fml.SAMPLES, aggregation=aggregation)
    s.rule("if a is lo and b is many then y is p")
    s.rule("if a is hi or b is few then y is q")
    s.rule("if a is hi and b is many then y is r")
    return s


# Where JFML 1.3 computes the standard's operators; it departs from them
# (measured here, and left out) for the andMethods BSUM and DRS (it takes
# the minimum) and HPROD (above 1), the orMethod HSUM at (1, 1) (NaN), and
# MOM, which it takes as the middle of the leftmost and rightmost maxima
# (the same where they are one run); its activations BSUM, DRS, EPROD and
# HPROD give other numbers too.
AGREED = ([{"conjunction": n} for n in ("product", "einstein_product", "nilpotent_minimum")] +
          [{"disjunction": n} for n in ("probabilistic_sum", "bounded_sum", "drastic_sum", "einstein_sum",
                                        "nilpotent_maximum")] +
          [{"implication": n} for n in ("product", "nilpotent_minimum")] +
          [{"aggregation": n} for n in fml.SNORMS.values()] +
          [{"defuzzifier": n} for n in ("som", "lom", "bisector")])


@needs_jfml
@pytest.mark.parametrize("setting", AGREED, ids=lambda d: "-".join(d.values()))
def test_jfml_gives_this_systems_numbers_for_each_operator(jfml, tmp_path, setting):
    s = operators(**setting)
    path = tmp_path / "operators.xml"
    s.save(path)
    assert _against_jfml(jfml, s, path, _inputs(s, 500, seed=2))["y"] <= 1e-3


# -- fuzzed -----------------------------------------------------------------------------


@settings(max_examples=_examples(300), deadline=None)
@given(st.data())
def test_mutated_files_give_a_system_or_a_format_error(data):
    pieces = list("<>/=\"' \n-0123456789eE.") + ["<!DOCTYPE x>", "&amp;", "&e;", "very", "clause", "<rule>", "]]>"]
    text = mutated(data, FML, pieces)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            s = ql.loads(text, "fml")
        except ql.FormatError:
            return
        for target in ("fml", "fll", "fis", "fcl"):
            try:
                s.dumps(target)
            except ql.FormatError:
                pass


# -- the command line ------------------------------------------------------------------


def test_convert_and_describe(tmp_path):
    from test_command_line import FLL as DIMMER

    (tmp_path / "dimmer.fll").write_text(DIMMER)
    run = [sys.executable, "-m", "quorinlogic"]
    for name in ("dimmer.fml", "dimmer.xml"):
        done = subprocess.run([*run, "convert", tmp_path / "dimmer.fll", tmp_path / name], capture_output=True,
                              text=True, timeout=120)
        # fuzzylite's 200 midpoints, written as FML's 2,001 points: warned.
        assert done.returncode == 0 and "written as COG (over 2001 points" in done.stderr, done.stderr
        assert ql.load(tmp_path / name).rules == ql.load(tmp_path / "dimmer.fll").rules
    s = tipping()
    s.save(tmp_path / "tipping.fml")
    again = subprocess.run([*run, "convert", tmp_path / "tipping.fml", tmp_path / "again.xml"], capture_output=True,
                           text=True, timeout=120)
    assert again.returncode == 0 and again.stderr == ""
    _same(s, ql.load(tmp_path / "again.xml"), _inputs(s))
    described = subprocess.run([*run, "describe", tmp_path / "tipping.fml"], capture_output=True, text=True,
                               timeout=120)
    assert described.returncode == 0 and described.stdout.splitlines()[0] == "System('tipping')"
    assert "if service is great then tip is high" in described.stdout
