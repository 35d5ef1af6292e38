"""A System shows itself in notebooks (_repr_html_): its variables with a
picture of their terms, its rules in a table, every text escaped."""

import html.parser
import re

import numpy as np
import pytest

import quorinlogic as ql


class Parsed(html.parser.HTMLParser):
    def __init__(self, text):
        super().__init__()
        self.open, self.tags, self.titles, self.cells, self._in = [], [], [], [], None
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, dict(attrs)))
        if tag != "br":  # the one void element here
            self.open.append(tag)
        self._in = tag

    def handle_startendtag(self, tag, attrs):
        self.tags.append((tag, dict(attrs)))

    def handle_endtag(self, tag):
        assert self.open and self.open[-1] == tag, (tag, self.open[-3:])
        self.open.pop()

    def handle_data(self, data):
        if self._in == "title":
            self.titles.append(data)
        if self._in == "code":
            self.cells.append(data)


def tipping(name="tipping"):
    s = ql.System(name)
    sets = dict(poor=ql.ramp(5, 0), average=ql.triangle(0, 5, 10), good=ql.ramp(5, 10))
    s.input("service", 0, 10, **sets)
    s.input("food", 0, 10, **sets)
    s.output("tip", 0, 25, low=ql.ramp(13, 0), medium=ql.triangle(0, 13, 25), high=ql.ramp(13, 25))
    s.rule("if service is poor and food is poor then tip is low")
    s.rule("if service is good or food is good then tip is high")
    return s


def test_each_variable_is_drawn_and_each_rule_listed():
    s = tipping()
    page = Parsed(s._repr_html_())
    assert not page.open
    assert [a["aria-label"] for t, a in page.tags if t == "svg"] == ["terms of service", "terms of food", "terms of tip"]
    assert page.titles == ["poor", "average", "good"] * 2 + ["low", "medium", "high"]
    assert page.cells == list(s.rules)
    # The triangle 'average' peaks at the middle of service's picture, at the top.
    line = [a for t, a in page.tags if t == "polyline"][1]
    points = np.array([p.split(",") for p in line["points"].split()], dtype=float)
    width = float(next(a for t, a in page.tags if t == "svg")["width"])
    assert points[np.argmin(points[:, 1]), 0] == pytest.approx(width / 2)


def test_takagi_sugeno_values_are_written_out_and_text_is_escaped():
    s = ql.System("a<b>&c")
    s.input("x", 0, 1, lo=ql.ramp(1, 0), hi=ql.ramp(0, 1))
    s.output("y", 0, 2, c=ql.constant(0.5), f=ql.linear(1.5, 0.25), defuzzifier="weighted_average")
    s.rule("if x is lo then y is c").rule("if x is hi then y is f")
    text = s._repr_html_()
    assert "a&lt;b&gt;&amp;c" in text and "<b>&c" not in text
    assert "f = linear(1.5, 0.25)" in text
    assert len(re.findall("<svg", text)) == 1  # the input only


def test_several_blocks_are_named_with_their_kinds():
    s = tipping()
    s.block("later").rule("if service is average then tip is medium")
    page = Parsed(s._repr_html_())
    assert page.cells[-1] == "if service is average then tip is medium"
    assert "later (mamdani)" in s._repr_html_()
