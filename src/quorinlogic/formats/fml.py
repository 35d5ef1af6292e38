"""FML (IEEE Std 1855-2016, the Fuzzy Markup Language), read into a System
and written from one.

A ``fuzzySystem`` holds a ``knowledgeBase`` of variables and one or more
rule bases, each a block here.  Mamdani outputs (``fuzzyVariable`` of
type output) are defuzzified over ``SAMPLES`` points from end to end of
their domain; ``tskVariable`` outputs are Takagi-Sugeno's weighted average
(an order-1 term's first value is the constant, then one coefficient per
input in the order the inputs are declared); ``tsukamotoVariable`` outputs
are Tsukamoto's.  A term's shape is the System's own where it has one:
left and right Gaussians are ``gaussian2`` with the flat side reaching the
largest double, left and right linear shapes are ramps, a pi shape (a, b)
is JFML's (an S-shape from a up to its top at b, its mirror image down to
2b - a), a singleton is a rectangle of no width, a ``pointSetShape`` of
linear interpolation a piecewise term, ``complement="true"`` the hedge
``not`` on every clause that reads the term.

The modifiers, applied to a clause's degree m: ``not`` 1 - m, ``very`` m²,
``extremely`` m³, ``somewhat`` m^(1/2), ``more_or_less`` m^(1/3),
``intensify`` 2m² up to 0.5 and 1 - 2(1 - m)² above, ``seldom`` its
inverse (sqrt(m/2) up to 0.5, 1 - sqrt((1 - m)/2) above) and ``any`` 1.
``above``, ``below``, ``norm``, ``plus`` (m^1.25) and ``slightly`` have no
counterpart and are refused, as are AnYa rule bases, custom shapes,
circular definitions, aggregated variables and ``else`` consequents.

Reading is strict: an unknown element or attribute is a FormatError at its
line, naming the closest known one.  The parser refuses any DOCTYPE, so no
entity is declared, expanded or fetched.
"""

import math
import re
import sys
import xml.parsers.expat

from .. import terms as _terms
from ..rules import closest
from ..system import System
from .errors import FormatError, Lines
from .reading import add_block, add_variable, choice, value_terms_fit
from .writing import caveat, nearest, written_names

SUFFIX = "fml"  # quorinlogic.formats.Format
# A file's other suffix, as most FML files are named.
ALIASES = ("xml",)
NAMESPACE = "http://www.ieee1855.org"
# How many points a Mamdani output is sampled at, from end to end: JFML's
# centroid and maxima are over 2,000 steps of the domain (and its terms'
# vertices), which these come within 2.5e-4 of the range of on JFML's
# examples, where MATLAB's 101 came within 4.8e-3.
SAMPLES = 2001

TNORMS = {"MIN": "minimum", "PROD": "product", "BSUM": "bounded_difference", "DRS": "drastic_product",
          "EPROD": "einstein_product", "HPROD": "hamacher_product", "NILMIN": "nilpotent_minimum"}
SNORMS = {"MAX": "maximum", "PROBOR": "probabilistic_sum", "BSUM": "bounded_sum", "DRS": "drastic_sum",
          "ESUM": "einstein_sum", "HSUM": "hamacher_sum", "NILMAX": "nilpotent_maximum"}
DEFUZZIFIERS = {"COG": "weighted_mean", "MOM": "mom", "LM": "som", "RM": "lom", "COA": "bisector"}
COMBINATIONS = {"WA": "weighted_average"}
# The standard's modifiers -> the System's hedges; None: no counterpart.
MODIFIERS = {"not": "not", "very": "very", "extremely": "cubed", "somewhat": "somewhat",
             "more_or_less": "cube_root", "intensify": "extremely", "seldom": "seldom", "any": "any",
             "above": None, "below": None, "norm": None, "plus": None, "slightly": None}
HEDGES = {hedge: modifier for modifier, hedge in MODIFIERS.items() if hedge is not None}
# Shapes: element -> (the System's kind, how many parameters).
SHAPES = {"triangularShape": 3, "trapezoidShape": 4, "rectangularShape": 2, "gaussianShape": 2,
          "leftGaussianShape": 2, "rightGaussianShape": 2, "leftLinearShape": 2, "rightLinearShape": 2,
          "piShape": 2, "sShape": 2, "zShape": 2, "singletonShape": 1}
MONOTONIC_SHAPES = ("rightLinearShape", "leftLinearShape", "rightGaussianShape", "leftGaussianShape", "zShape",
                    "sShape")
REFUSED = {"anYaRuleBase": "AnYa rule bases", "anYaDataCloud": "AnYa data clouds",
           "aggregatedFuzzyVariable": "aggregated variables", "customShape": "custom shapes",
           "customMonotonicShape": "custom shapes", "circularDefinition": "circular definitions",
           "else": "else consequents", "tskElse": "else consequents"}

_ADDRESS = ("networkAddress",)
_RULE_ATTRS = ("name", "andMethod", "orMethod", "connector", "weight", *_ADDRESS)
_BASE_ATTRS = ("name", "activationMethod", "andMethod", "orMethod", *_ADDRESS)
_PARAMS = {n: tuple(f"param{k}" for k in range(1, n + 1)) for n in (1, 2, 3, 4)}
# Each element: (its attributes, its children); text elements have None.
GRAMMAR = {
    "fuzzySystem": (("name", *_ADDRESS), ("knowledgeBase", "mamdaniRuleBase", "tsukamotoRuleBase", "tskRuleBase",
                                          "anYaRuleBase")),
    "knowledgeBase": (_ADDRESS, ("fuzzyVariable", "tsukamotoVariable", "tskVariable", "aggregatedFuzzyVariable",
                                 "anYaDataCloud")),
    "fuzzyVariable": (("name", "scale", "domainleft", "domainright", "type", "accumulation", "defuzzifier",
                       "defaultValue", *_ADDRESS), ("fuzzyTerm",)),
    "fuzzyTerm": (("name", "complement"), (*SHAPES, "pointSetShape", "circularDefinition", "customShape")),
    "tsukamotoVariable": (("name", "scale", "domainleft", "domainright", "type", "combination", "defaultValue",
                           *_ADDRESS), ("tsukamotoTerm",)),
    "tsukamotoTerm": (("name", "complement"), (*MONOTONIC_SHAPES, "pointSetMonotonicShape", "customMonotonicShape")),
    "tskVariable": (("name", "scale", "type", "combination", "defaultValue", *_ADDRESS), ("tskTerm",)),
    "tskTerm": (("name", "order"), ("tskValue",)),
    "tskValue": ((), None),
    "pointSetShape": (("interpolationMethod", "degree"), ("point",)),
    "pointSetMonotonicShape": (("interpolationMethod",), ("point",)),
    "point": (("x", "y"), ()),
    "mamdaniRuleBase": (_BASE_ATTRS, ("rule",)),
    "tsukamotoRuleBase": (_BASE_ATTRS, ("rule",)),
    "tskRuleBase": (_BASE_ATTRS, ("tskRule",)),
    "rule": (_RULE_ATTRS, ("antecedent", "consequent")),
    "tskRule": (_RULE_ATTRS, ("antecedent", "tskConsequent")),
    "antecedent": ((), ("clause",)),
    "consequent": ((), ("then", "else")),
    "tskConsequent": ((), ("tskThen", "tskElse")),
    "then": ((), ("clause",)),
    "tskThen": ((), ("tskClause",)),
    "clause": (("modifier",), ("variable", "term")),
    "tskClause": ((), ("variable", "term")),
    "variable": ((), None),
    "term": ((), None),
    **{name: (_PARAMS[n], ()) for name, n in SHAPES.items()},
}


# -- reading ----------------------------------------------------------------------


class _Node:
    __slots__ = ("tag", "attrs", "children", "text", "line")

    def __init__(self, tag, attrs, line):
        self.tag, self.attrs, self.children, self.text, self.line = tag, attrs, [], "", line


def _tree(lines, text):
    """The document's root, each element with its line; a FormatError for
    malformed XML, any DOCTYPE (so that no entity is declared, expanded or
    fetched), and elements or attributes outside the schema."""
    parser = xml.parsers.expat.ParserCreate(namespace_separator=" ")
    parser.SetParamEntityParsing(xml.parsers.expat.XML_PARAM_ENTITY_PARSING_NEVER)
    stack, root = [], []

    def doctype(*_):
        lines.fail("a DOCTYPE is not read (FML needs none, and it could declare entities)",
                   line=parser.CurrentLineNumber)

    def start(name, attrs):
        line = parser.CurrentLineNumber
        namespace, _, tag = name.rpartition(" ")
        if namespace not in ("", NAMESPACE):
            lines.fail(f"the element {tag!r} is in the namespace {namespace!r}, not FML's {NAMESPACE!r}", line=line)
        parent = stack[-1] if stack else None
        known = ("fuzzySystem",) if parent is None else GRAMMAR[parent.tag][1]
        if tag in REFUSED and tag in known:
            lines.fail(f"<{tag}>: {REFUSED[tag]} are not supported", line=line)
        if known is None or tag not in known:
            where = "at the top" if parent is None else f"in <{parent.tag}>"
            lines.fail(f"unknown element <{tag}> {where}{closest(tag, known or ())}", line=line)
        allowed = GRAMMAR[tag][0]
        plain = {}
        for key, value in attrs.items():
            key = key.rpartition(" ")[2]
            if key not in allowed:
                lines.fail(f"unknown attribute {key!r} of <{tag}>{closest(key, allowed)}", line=line)
            plain[key] = value
        node = _Node(tag, plain, line)
        (parent.children if parent is not None else root).append(node)
        stack.append(node)

    def end(name):
        stack.pop()

    def characters(data):
        if stack:
            node = stack[-1]
            if GRAMMAR[node.tag][1] is None:
                node.text += data
            elif data.strip():
                lines.fail(f"unexpected text {data.strip()[:40]!r} in <{node.tag}>", line=parser.CurrentLineNumber)

    parser.StartDoctypeDeclHandler = doctype
    parser.EntityDeclHandler = doctype
    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = characters
    try:
        parser.Parse(text, True)
    except xml.parsers.expat.ExpatError as error:
        lines.fail(f"not well-formed XML: {xml.parsers.expat.ErrorString(error.code)}", line=error.lineno)
    if not root:
        lines.fail("no <fuzzySystem>: the file is empty", line=1)
    return root[0]


def loads(text, source="<string>"):
    lines = Lines(text, source)
    root = _tree(lines, text)
    bases = [n for n in root.children if n.tag.endswith("RuleBase")]
    knowledge = [n for n in root.children if n.tag == "knowledgeBase"]
    if len(knowledge) != 1:
        lines.fail(f"a <fuzzySystem> has one <knowledgeBase>, not {len(knowledge)}", line=root.line)
    first = _base_settings(lines, bases[0]) if bases else {}
    s = System(root.attrs.get("name") or None, **first)
    variables = knowledge[0].children
    names, complements, renamed = {}, {}, _Renamed()
    for node in variables:
        name = _name(lines, node)
        if name in names:
            lines.fail(f"the variable {name!r} is defined twice", line=node.line)
        names[name] = node
        inputs = [renamed.variable(n) for n, v in names.items() if n != name and _is_input(lines, v)]
        complements[name] = _variable(lines, s, node, renamed.variable(name, node.line), inputs, renamed)
    value_terms_fit(lines, s, lambda name: names[renamed.original[name]].line)
    for k, base in enumerate(bases):
        _base(lines, s, base, names, complements, k, first, renamed)
    renamed.warn(lines)
    return s


class _Renamed:
    """FML's names as a System's (a rule's words: no spaces or
    parentheses), runs of those made one ``_``, each renaming warned of."""

    def __init__(self):
        self.variables, self.terms, self.original, self.changed, self.line = {}, {}, {}, [], None

    @staticmethod
    def _plain(name, taken):
        new = re.sub(r"[\s()]+", "_", name)
        while new in taken:
            new += "_"
        return new

    def variable(self, name, line=None):
        if name not in self.variables:
            new = self._plain(name, set(self.variables.values()))
            self.variables[name], self.original[new] = new, name
            self._note(name, new, "variable", line)
        return self.variables[name]

    def term(self, variable, name, line=None):
        known = self.terms.setdefault(variable, {})
        if name not in known:
            known[name] = self._plain(name, set(known.values()))
            self._note(name, known[name], f"a term of {variable!r}", line)
        return known[name]

    def _note(self, name, new, what, line):
        if new != name:
            self.changed.append(f"{name!r} ({what}) as {new!r}")
            self.line = self.line or line

    def warn(self, lines):
        if self.changed:
            lines.warn("names read as a System's rules write them (no spaces or parentheses): " +
                       ", ".join(self.changed), line=self.line)


def _name(lines, node):
    name = node.attrs.get("name")
    if not name:
        lines.fail(f"<{node.tag}> has no name", line=node.line)
    return name


def _number(lines, node, key, default=None):
    text = node.attrs.get(key)
    if text is None:
        if default is None:
            lines.fail(f"<{node.tag}> needs {key!r}", line=node.line)
        return default
    return _float(lines, text, f"{key} of <{node.tag}>", node.line)


def _float(lines, text, what, line):
    # xs:float's lexical forms, as well as Python's.
    word = {"INF": "inf", "-INF": "-inf", "+INF": "inf", "NaN": "nan"}.get(text.strip(), text.strip())
    try:
        return float(word)
    except ValueError:
        lines.fail(f"{what} must be a number, not {text!r}", line=line)


def _is_input(lines, node):
    kind = node.attrs.get("type", "input")
    if kind.lower() not in ("input", "output"):
        lines.fail(f"the type of <{node.tag}> {node.attrs.get('name')!r} must be input or output, not {kind!r}",
                   line=node.line)
    return node.tag == "fuzzyVariable" and kind.lower() == "input"


def _variable(lines, s, node, name, inputs, renamed):
    """Adds the variable of ``node`` as ``name``; the names of its
    complemented terms."""
    original = renamed.original[name]
    lines.at = node.line
    is_input = _is_input(lines, node)
    if node.tag == "tskVariable":
        terms = {renamed.term(original, _name(lines, t), t.line): _tsk_term(lines, t, name, inputs)
                 for t in node.children}
        _combination(lines, node)
        add_variable(lines, name, s.output, -sys.float_info.max, sys.float_info.max, terms=terms,
                     defuzzifier="weighted_average", when_no_rule_fires=_number(lines, node, "defaultValue", 0.0),
                     line=node.line)
        return set()
    if not is_input and node.tag == "fuzzyVariable" and node.attrs.get("combination"):
        lines.fail("a fuzzyVariable has no combination", line=node.line)
    low, high = _number(lines, node, "domainleft"), _number(lines, node, "domainright")
    terms, complemented = {}, set()
    for t in node.children:
        if _name(lines, t) in renamed.terms.get(original, {}):
            lines.fail(f"the term {t.attrs['name']!r} of {original!r} is defined twice", line=t.line)
        key = renamed.term(original, t.attrs["name"], t.line)
        terms[key] = _shape(lines, t, key)
        flag = t.attrs.get("complement", "false")
        if flag not in ("true", "false"):
            lines.fail(f"complement must be true or false, not {flag!r}", line=t.line)
        if flag == "true":
            complemented.add(key)
    if is_input:
        if "accumulation" in node.attrs or "defuzzifier" in node.attrs:
            lines.fail(f"the input {name!r} has an accumulation or defuzzifier, which only outputs have",
                       line=node.line)
        add_variable(lines, name, s.input, low, high, terms=terms, line=node.line)
        return complemented
    if complemented:
        lines.fail(f"output {name!r}: a complemented output term is not supported", line=node.line)
    default = _number(lines, node, "defaultValue", 0.0)
    if node.tag == "tsukamotoVariable":
        _combination(lines, node)
        add_variable(lines, name, s.output, low, high, terms=terms, defuzzifier="weighted_average",
                     when_no_rule_fires=default, line=node.line)
        return set()
    lines.at = node.line
    aggregation = choice(lines, node.attrs.get("accumulation", "MAX"), SNORMS, "accumulation")
    defuzzifier = choice(lines, node.attrs.get("defuzzifier", "COG"), DEFUZZIFIERS, "defuzzifier")
    add_variable(lines, name, s.output, low, high, terms=terms, defuzzifier=defuzzifier, samples=SAMPLES,
                 when_no_rule_fires=default, aggregation=aggregation, line=node.line)
    return set()


def _combination(lines, node):
    lines.at = node.line
    choice(lines, node.attrs.get("combination", "WA"), COMBINATIONS, "combination")


def _tsk_term(lines, node, variable, inputs):
    order = node.attrs.get("order")
    values = [_float(lines, v.text, f"a tskValue of {node.attrs.get('name')!r}", v.line) for v in node.children]
    if order == "0":
        if len(values) != 1:
            lines.fail(f"the order-0 term {node.attrs['name']!r} has one tskValue, not {len(values)}", line=node.line)
        return _terms.constant(values[0])
    if order != "1":
        lines.fail(f"a tskTerm's order is 0 or 1, not {order!r}", line=node.line)
    if len(values) != len(inputs) + 1:
        lines.fail(f"the order-1 term {node.attrs['name']!r} of {variable!r} has {len(values)} tskValues; it needs "
                   f"the constant and one for each of the {len(inputs)} inputs declared before it", line=node.line)
    # FML's constant comes first; the System's linear term takes it last.
    return _terms.linear(*values[1:], values[0])


def _shape(lines, node, name):
    if len(node.children) != 1:
        lines.fail(f"the term {name!r} needs one shape, not {len(node.children)}", line=node.line)
    shape = node.children[0]
    lines.at = shape.line
    try:
        if shape.tag in ("pointSetShape", "pointSetMonotonicShape"):
            method = shape.attrs.get("interpolationMethod", "linear")
            if method != "linear":
                lines.fail(f"term {name!r}: the interpolation {method!r} is not supported (only linear)")
            return _terms.piecewise([(_number(lines, p, "x"), _number(lines, p, "y")) for p in shape.children])
        p = [_number(lines, shape, key) for key in _PARAMS[SHAPES[shape.tag]]]
        return _made(shape.tag, p)
    except (TypeError, ValueError) as error:
        if isinstance(error, FormatError):
            raise
        lines.fail(f"term {name!r}: {error}")


def _made(tag, p):
    big = sys.float_info.max
    if tag == "triangularShape":
        return _terms.triangle(*p)
    if tag == "trapezoidShape":
        return _terms.trapezoid(*p)
    if tag == "rectangularShape":
        return _terms.rectangle(*p)
    if tag == "singletonShape":
        return _terms.rectangle(p[0], p[0])
    if tag == "gaussianShape":
        return _terms.gaussian(*p)
    if tag == "leftGaussianShape":
        return _terms.gaussian2(-big, 1.0, p[0], p[1])
    if tag == "rightGaussianShape":
        return _terms.gaussian2(p[0], p[1], big, 1.0)
    if tag == "leftLinearShape":
        return _terms.ramp(p[1], p[0])
    if tag == "rightLinearShape":
        return _terms.ramp(p[0], p[1])
    if tag == "sShape":
        return _terms.s_shape(*p)
    if tag == "zShape":
        return _terms.z_shape(*p)
    # piShape (a, b), as JFML reads it: an s shape from a up to its top at
    # b, and its mirror image down to 2b - a.
    a, b = p
    return _terms.pi_shape(a, b, b, 2 * b - a)


def _base_settings(lines, base):
    lines.at = base.line
    return dict(conjunction=choice(lines, base.attrs.get("andMethod", "MIN"), TNORMS, "andMethod"),
                disjunction=choice(lines, base.attrs.get("orMethod", "MAX"), SNORMS, "orMethod"),
                implication=choice(lines, base.attrs.get("activationMethod", "MIN"), TNORMS, "activationMethod"))


def _base(lines, s, base, names, complements, k, first, renamed):
    """The rule base ``base`` as blocks: one, or one for each run of rules
    whose own and/or methods differ from the base's (a System's rules take
    their block's)."""
    settings = _base_settings(lines, base)
    runs = []
    for rule in base.children:
        text, own = _rule(lines, rule, names, complements, settings, renamed)
        if not runs or runs[-1][0] != own:
            runs.append((own, []))
        runs[-1][1].append((text, rule.line))
    name = _name(lines, base)
    for j, (own, rules) in enumerate(runs or [(settings, [])]):
        block = {"name": name if j == 0 else f"{name}.{j + 1}", "line": base.line, "rules": rules}
        # Only what differs from the system's: a block of the system's own
        # connectives says so, as other formats' readers give it.
        add_block(lines, s, block, **{key: value for key, value in own.items() if value != first.get(key)})


def _rule(lines, rule, names, complements, settings, renamed):
    """The text of ``rule`` and the block settings it needs."""
    children = {c.tag: c for c in rule.children}
    if len(children) != len(rule.children) or "antecedent" not in children:
        lines.fail(f"a <{rule.tag}> has one antecedent and one consequent", line=rule.line)
    connector = rule.attrs.get("connector", "and").lower()
    if connector not in ("and", "or"):
        lines.fail(f"a rule's connector is and or or, not {rule.attrs['connector']!r}", line=rule.line)
    own = dict(settings)
    lines.at = rule.line
    if connector == "and" and "andMethod" in rule.attrs:
        own["conjunction"] = choice(lines, rule.attrs["andMethod"], TNORMS, "andMethod")
    if connector == "or" and "orMethod" in rule.attrs:
        own["disjunction"] = choice(lines, rule.attrs["orMethod"], SNORMS, "orMethod")
    antecedent = [_clause(lines, c, names, complements, True, renamed) for c in children["antecedent"].children]
    if not antecedent:
        lines.fail("a rule's antecedent has at least one clause", line=children["antecedent"].line)
    consequent = children.get("consequent") or children.get("tskConsequent")
    if consequent is None or not consequent.children:
        lines.fail(f"a <{rule.tag}> has a consequent with its then", line=rule.line)
    then = consequent.children[0]
    clauses = [_clause(lines, c, names, complements, False, renamed) for c in then.children]
    if not clauses:
        lines.fail("a rule's consequent has at least one clause", line=then.line)
    weight = _number(lines, rule, "weight", 1.0)
    text = f"if {f' {connector} '.join(antecedent)} then {' and '.join(clauses)}"
    return text + ("" if weight == 1.0 else f" with {weight!r}"), own


def _clause(lines, clause, names, complements, antecedent, renamed):
    parts = {c.tag: c for c in clause.children}
    if len(parts) != 2 or len(clause.children) != 2:
        lines.fail(f"a <{clause.tag}> has one variable and one term", line=clause.line)
    variable, term = parts["variable"].text.strip(), parts["term"].text.strip()
    if variable not in names:
        lines.fail(f"unknown variable {variable!r}{closest(variable, names)}", line=parts["variable"].line)
    hedges = []
    modifier = clause.attrs.get("modifier")
    if modifier is not None:
        lines.at = clause.line
        hedge = choice(lines, modifier, MODIFIERS, "modifier")
        if hedge is None:
            lines.fail(f"the modifier {modifier!r} has no counterpart here")
        if not antecedent:
            lines.fail(f"the modifier {modifier!r} on a consequent is not supported (FML applies it to the term, "
                       "a System's hedges to the rule's height)")
        hedges.append(hedge)
    if term not in renamed.terms.get(variable, {}):
        lines.fail(f"{variable!r} has no term {term!r}{closest(term, renamed.terms.get(variable, {}))}",
                   line=parts["term"].line)
    # A complement is the term's own, under the clause's modifier.
    if term in complements.get(variable, ()):
        hedges.insert(0, "not")
    word = renamed.term(variable, term)
    variable = renamed.variable(variable)
    if hedges and hedges[-1] == "any":
        return f"{variable} is any" if len(hedges) == 1 else f"{variable} is not any"
    return " ".join([variable, "is", *reversed(hedges), word])


# -- writing ----------------------------------------------------------------------


def write(system):
    """The FML text of a system, and the settings changed on the way: names
    made identifiers unique across the file, as the schema's xs:ID needs;
    Mamdani outputs at ``SAMPLES`` points from end to end.  Reads the
    system through its public view only."""
    if not system.rules:
        raise FormatError("FML's schema needs a rule base of at least one rule; the system has none")
    changes = []
    ids = _Identifiers(changes)
    nm = ids.name
    term_id = {}
    # The variables keep their names first, then the terms; the system's
    # name yields to both.
    for name in system.inputs + system.outputs:
        ids.new(name, "variable", key=("v", name))
    for name in system.inputs + system.outputs:
        for t in system.variable(name).terms:
            term_id[(name, t)] = ids.new(t, f"a term of {name!r}", key=("t", name, t), prefix=ids.name(("v", name)))
    _complements(system, ids, changes)
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           f'<fuzzySystem xmlns="{NAMESPACE}" name="{ids.new(system.name or "system", "the system")}">',
           "  <knowledgeBase>"]
    nearest(changes, system.when_input_is_nan == "raise",
            "when_input_is_nan='raise' dropped (FML gives no error for a NaN input)")
    for name in system.inputs:
        out += _input_text(system.variable(name), ids, term_id, changes)
    for name in system.outputs:
        out += _output_text(system, system.variable(name), ids, term_id, changes)
    out.append("  </knowledgeBase>")
    out += _rule_bases(system, ids, term_id, changes)
    out.append("</fuzzySystem>")
    renamed = {old: ids.name(("v", old)) for old in system.inputs + system.outputs}
    ids.note()
    return "\n".join(out) + "\n", changes, lambda name: renamed.get(name, name)


class _Identifiers:
    """Names as xs:ID holds them (NCNames, unique across the file), noting
    the ones changed."""

    def __init__(self, changes):
        self.changes, self.taken, self.given, self.renamed = changes, set(), {}, []
        # (input, term): the name of its complemented copy.
        self.complements = {}

    def new(self, name, what, key=None, prefix=None):
        base = re.sub(r"[^\w.\-]", "_", name, flags=re.ASCII)
        if not re.match(r"[A-Za-z_]", base):
            base = "_" + base
        new = base
        if new in self.taken and prefix is not None:
            new = f"{prefix}.{base}"
        k = 2
        while new in self.taken:
            new, k = f"{base}_{k}", k + 1
        self.taken.add(new)
        if key is not None:
            self.given[key] = new
        if new != name:
            self.renamed.append((what, name, new))
        return new

    def name(self, key):
        return self.given[key]

    def note(self):
        # The numbers are the same: a note, which strict does not refuse.
        caveat(self.changes, bool(self.renamed), "names are written as identifiers unique in the file, as FML's "
               "schema needs: " + ", ".join(f"{old!r} ({what}) as {new!r}" for what, old, new in self.renamed))


def _num(x):
    x = float(x)
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "INF" if x > 0 else "-INF"
    return repr(x)


def _input_text(v, ids, term_id, changes):
    nearest(changes, v.clamp, f"input {v.name!r}: clamping dropped (FML has none)")
    out = [f'    <fuzzyVariable name="{ids.name(("v", v.name))}" domainleft="{_num(v.low)}" '
           f'domainright="{_num(v.high)}" type="input">']
    out += [_term_text(v, key, term, term_id) for key, term in v.terms.items()]
    out += [f'      <fuzzyTerm name="{name}" complement="true">{_shape_text(v.name, key, v.terms[key])}</fuzzyTerm>'
            for (variable, key), name in ids.complements.items() if variable == v.name]
    return out + ["    </fuzzyVariable>"]


def _complements(system, ids, changes):
    """A complemented copy of each input term that a rule puts a hedge on
    the 'not' of ("x is very not t"): FML's clause has one modifier, and
    its term may be a complement."""
    for rule in system.parsed_rules:
        try:
            leaves = _flat(rule)[0]
        except FormatError:
            continue  # refused where the rule is written
        for variable, hedges, term in leaves:
            if (len(hedges) == 2 and hedges[0] == "not" and term is not None and variable in system.inputs
                    and (variable, term) not in ids.complements):
                ids.complements[(variable, term)] = ids.new(f"not_{term}", f"the complement of {term!r}",
                                                            prefix=ids.name(("v", variable)))
    caveat(changes, bool(ids.complements), "terms written again as their complements, for the clauses that put a "
           "modifier on their 'not': " + ", ".join(f"{t!r} of {v!r}" for v, t in ids.complements))


def _term_text(v, key, term, term_id, element="fuzzyTerm"):
    return (f'      <{element} name="{term_id[(v.name, key)]}" complement="false">'
            f'{_shape_text(v.name, key, term)}</{element}>')


def _shape_text(variable, key, term):
    p = list(term.params)
    big = sys.float_info.max
    kind = term.kind

    def shape(tag, *params):
        return f"<{tag} " + " ".join(f'param{k}="{_num(x)}"' for k, x in enumerate(params, start=1)) + "/>"

    if kind == "triangle":
        return shape("triangularShape", *p)
    if kind == "trapezoid":
        return shape("trapezoidShape", *p)
    if kind == "rectangle":
        return shape("singletonShape", p[0]) if p[0] == p[1] else shape("rectangularShape", *p)
    if kind == "gaussian":
        return shape("gaussianShape", *p)
    if kind == "gaussian2" and p[0] == -big:
        return shape("leftGaussianShape", p[2], p[3])
    if kind == "gaussian2" and p[2] == big:
        return shape("rightGaussianShape", p[0], p[1])
    if kind == "ramp":
        return shape("rightLinearShape", *p) if p[0] < p[1] else shape("leftLinearShape", p[1], p[0])
    if kind == "s_shape":
        return shape("sShape", *p)
    if kind == "z_shape":
        return shape("zShape", *p)
    if kind == "pi_shape" and p[1] == p[2] and p[3] == 2 * p[1] - p[0]:
        return shape("piShape", p[0], p[1])
    if kind == "piecewise":
        points = "".join(f'<point x="{_num(x)}" y="{_num(y)}"/>' for x, y in zip(p[::2], p[1::2]))
        return f'<pointSetShape interpolationMethod="linear">{points}</pointSetShape>'
    raise FormatError(f"FML has no shape for the term {key!r} of {variable!r}: {term!r}")


def _output_text(system, v, ids, term_id, changes):
    name = ids.name(("v", v.name))
    default = v.when_no_rule_fires
    nearest(changes, default == "raise", f"output {v.name!r}: when_no_rule_fires='raise' written as defaultValue 0")
    default = 0.0 if default == "raise" else default
    nearest(changes, v.implication is not None and v.implication != system.implication,
            f"output {v.name!r}: its implication {v.implication!r} written as the rule base's")
    if v.defuzzifier == "weighted_average" and all(t.kind in ("constant", "linear") for t in v.terms.values()):
        nearest(changes, v.aggregation is not None,
                f"output {v.name!r}: the merging of equal values with {v.aggregation!r} dropped (FML's WA merges none)")
        out = [f'    <tskVariable name="{name}" type="output" combination="WA" defaultValue="{_num(default)}">']
        for key, term in v.terms.items():
            out.append(_tsk_text(system, v, key, term, term_id))
        return out + ["    </tskVariable>"]
    if v.defuzzifier == "weighted_average":
        nearest(changes, v.aggregation is not None,
                f"output {v.name!r}: the merging of equal values with {v.aggregation!r} dropped (FML's WA merges none)")
        out = [f'    <tsukamotoVariable name="{name}" domainleft="{_num(v.low)}" domainright="{_num(v.high)}" '
               f'type="output" combination="WA" defaultValue="{_num(default)}">']
        for key, term in v.terms.items():
            if term.kind not in ("ramp", "s_shape", "z_shape"):
                raise FormatError(f"FML has no Tsukamoto shape for the term {key!r} of {v.name!r}: {term!r}")
            out.append(_term_text(v, key, term, term_id, "tsukamotoTerm"))
        return out + ["    </tsukamotoVariable>"]
    if v.defuzzifier == "weighted_sum" or any(t.kind in ("constant", "linear", "function") for t in v.terms.values()):
        raise FormatError(f"FML has no {v.defuzzifier!r} for the output {v.name!r} (its Takagi-Sugeno combination "
                          "is WA, the weighted average)")
    method = written_names(DEFUZZIFIERS, "FML")
    written = method.get(v.defuzzifier, "MOM" if v.defuzzifier == "first_plateau" else "COG")
    nearest(changes, v.sampling != "endpoints" or v.defuzzifier not in method or v.samples != SAMPLES,
            f"output {v.name!r}: {v.defuzzifier!r} over {v.samples} {v.sampling} written as {written} (over "
            f"{SAMPLES} points from end to end)")
    aggregation = v.aggregation or system.aggregation
    if aggregation not in SNORMS.values():
        raise FormatError(f"FML has no accumulation {aggregation!r} (output {v.name!r})")
    out = [f'    <fuzzyVariable name="{name}" domainleft="{_num(v.low)}" domainright="{_num(v.high)}" '
           f'type="output" accumulation="{written_names(SNORMS, "FML")[aggregation]}" defuzzifier="{written}" '
           f'defaultValue="{_num(default)}">']
    out += [_term_text(v, key, term, term_id) for key, term in v.terms.items()]
    return out + ["    </fuzzyVariable>"]


def _tsk_text(system, v, key, term, term_id):
    if term.kind == "constant":
        values, order = [term.params[0]], 0
    else:
        coefficients = list(term.params)
        values, order = [coefficients[-1], *coefficients[:-1]], 1
    body = "".join(f"<tskValue>{_num(x)}</tskValue>" for x in values)
    return f'      <tskTerm name="{term_id[(v.name, key)]}" order="{order}">{body}</tskTerm>'


def _rule_bases(system, ids, term_id, changes):
    tnorm, snorm = written_names(TNORMS, "FML"), written_names(SNORMS, "FML")
    out = []
    for k, block in enumerate(system.blocks or []):
        if block.activation != "general":
            raise FormatError(f"FML has no activation methods that choose rules: rule block {block.name!r} has "
                              f"{block.activation!r}")
        own = lambda key: getattr(block, key) or getattr(system, key)  # noqa: E731
        for key, table in (("conjunction", tnorm), ("disjunction", snorm), ("implication", tnorm)):
            if own(key) not in table:
                raise FormatError(f"FML has no {key} {own(key)!r} (rule block {block.name!r})")
        groups = _by_kind(system, block)
        caveat(changes, len(groups) > 1, f"the rule block {block.name or k + 1!r} is written as {len(groups)} rule "
               "bases, one for each kind of output (FML's rule bases are of one kind)")
        for g, (tag, rules) in enumerate(groups.items()):
            first = block.name or f"rulebase{k + 1}"
            name = ids.new(first if g == 0 else f"{first}.{tag}", "a rule block")
            out.append(f'  <{tag} name="{name}" activationMethod="{tnorm[own("implication")]}" '
                       f'andMethod="{tnorm[own("conjunction")]}" orMethod="{snorm[own("disjunction")]}">')
            for j, r in enumerate(rules, start=1):
                out += _rule_text(r, ids.new(f"{name}.rule{j}", "a rule"), tag == "tskRuleBase", term_id, ids)
            out.append(f"  </{tag}>")
    return out


def _by_kind(system, block):
    """{rule base element: the block's rules whose outputs are of its kind},
    in the order each kind first comes; a FormatError for a rule of two
    kinds, and for a block of two kinds whose rules read outputs (its
    rules' order matters then)."""
    groups = {}
    for rule in block.parsed_rules:
        kinds = {_kind(system.variable(o)) for o, _ in rule.consequents}
        if len(kinds) > 1:
            raise FormatError(f"FML's rule bases are Mamdani, Tsukamoto or Takagi-Sugeno: the rule {rule.text!r} "
                              "concludes outputs of two of these kinds")
        groups.setdefault(kinds.pop(), []).append(rule)
    reads_outputs = any(v in system.outputs for r in block.parsed_rules for v, _, _ in _flat(r)[0])
    if len(groups) > 1 and reads_outputs:
        raise FormatError(f"FML's rule bases are of one kind each, and the rule block {block.name!r}, of several, "
                          "reads outputs: its rules cannot be parted without changing what they read")
    return groups


def _kind(v):
    if v.defuzzifier != "weighted_average":
        return "mamdaniRuleBase"
    return "tskRuleBase" if all(t.kind in ("constant", "linear") for t in v.terms.values()) else "tsukamotoRuleBase"


def _rule_text(rule, name, sugeno, term_id, ids):
    """A rule as FML holds it: a chain of clauses under one connector, each
    with at most one modifier; a FormatError for any other."""
    clauses, connector = _flat(rule)
    if rule.consequent_hedges and any(rule.consequent_hedges):
        raise FormatError(f"FML cannot say the hedges of the consequents of {rule.text!r} (its modifiers apply to "
                          "the term, not to the rule's height)")
    tag = "tskRule" if sugeno else "rule"
    weight = f' weight="{_num(rule.weight)}"' if rule.weight != 1.0 else ""
    out = [f'    <{tag} name="{name}" connector="{connector}"{weight}>', "      <antecedent>"]
    for variable, hedges, term in clauses:
        out.append(_clause_text(variable, hedges, term, term_id, ids, rule))
    out.append("      </antecedent>")
    outer, then, clause = ("tskConsequent", "tskThen", "tskClause") if sugeno else ("consequent", "then", "clause")
    out.append(f"      <{outer}><{then}>")
    for variable, term in rule.consequents:
        out.append(f"        <{clause}><variable>{ids.name(('v', variable))}</variable>"
                   f"<term>{term_id[(variable, term)]}</term></{clause}>")
    out.append(f"      </{then}></{outer}>")
    return out + [f"    </{tag}>"]


def _clause_text(variable, hedges, term, term_id, ids, rule):
    if term is None:
        # "x is any": any term of x, with the modifier that holds everywhere.
        if hedges[1:]:
            raise FormatError(f"FML cannot say {' '.join(reversed(hedges))!r} (rule {rule.text!r})")
        hedges, term = ("any",), next(iter(t for (v, t) in term_id if v == variable), None)
        if term is None:
            raise FormatError(f"FML cannot say 'any' of a variable without terms (rule {rule.text!r})")
    name = term_id.get((variable, term))
    if len(hedges) == 2 and hedges[0] == "not" and (variable, term) in ids.complements:
        hedges, name = hedges[1:], ids.complements[(variable, term)]
    if len(hedges) > 1:
        raise FormatError(f"FML's clauses have one modifier: {' '.join(hedges)} (rule {rule.text!r})")
    modifier = ""
    if hedges:
        if hedges[0] not in HEDGES:
            raise FormatError(f"FML has no modifier for the hedge {hedges[0]!r} (rule {rule.text!r})")
        modifier = f' modifier="{HEDGES[hedges[0]]}"'
    return (f"        <clause{modifier}><variable>{ids.name(('v', variable))}</variable>"
            f"<term>{name}</term></clause>")


def _flat(rule):
    """The antecedent of ``rule`` as [(variable, hedges innermost first,
    term)] and its one connector; a FormatError where it is not one chain
    (t-norms and t-conorms are associative, so any grouping of one
    connective reads as the chain)."""
    from ..rules import And, Not, Or, Proposition

    leaves, kinds, pending = [], set(), [rule.antecedent]
    while pending:
        node = pending.pop()
        if isinstance(node, (And, Or)):
            kinds.add("and" if isinstance(node, And) else "or")
            pending += [node.right, node.left]
        elif isinstance(node, Not) and isinstance(node.operand, Proposition):
            leaves.append((node.operand.variable, (*node.operand.hedges, "not"), node.operand.term))
        elif isinstance(node, Proposition):
            leaves.append((node.variable, node.hedges, node.term))
        else:
            kinds.add("tree")
    if len(kinds) > 1 or "tree" in kinds:
        raise FormatError(f"FML's rules are one chain of clauses under one connector: it cannot say {rule.text!r}")
    return leaves, (kinds.pop() if kinds else "and")
