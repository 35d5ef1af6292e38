"""MATLAB's and Octave's FIS files, read into a System and written from one.

A system read from FIS gives MATLAB's numbers: ``DefuzzMethod='centroid'``
is the weighted mean over 101 points including the range's ends
(``weighted_mean`` over ``np.linspace(low, high, 101)``), and 'som', 'mom'
and 'lom' look at the same points.  MATLAB's 'bisector' (the first point
where the running sum of memberships reaches half the total) has no
counterpart here and is refused.  MATLAB's dsigmf is f1 - f2; here it is
|f1 - f2| (the same wherever f1 >= f2, as with the usual parameters).
"""

import math
import re

from .. import rules as _rules
from .. import terms as _terms
from ..system import System
from .errors import Lines

POINTS = 101  # MATLAB's evalfis samples each output range at 101 points

# MATLAB's name -> (our shape, ours[i] = MATLAB's params[order[i]])
MFS = {
    "trimf": ("triangle", (0, 1, 2)), "trapmf": ("trapezoid", (0, 1, 2, 3)), "gaussmf": ("gaussian", (1, 0)),
    "gauss2mf": ("gaussian2", (1, 0, 3, 2)), "gbellmf": ("bell", (2, 0, 1)), "sigmf": ("sigmoid", (1, 0)),
    "dsigmf": ("dsigmoid", (1, 0, 3, 2)), "psigmf": ("psigmoid", (1, 0, 3, 2)), "smf": ("s_shape", (0, 1)),
    "zmf": ("z_shape", (0, 1)), "pimf": ("pi_shape", (0, 1, 2, 3)),
    # fuzzylite's additions to the format
    "rampmf": ("ramp", (0, 1)), "rectmf": ("rectangle", (0, 1)), "concavemf": ("concave", (0, 1)),
    "cosinemf": ("cosine", (0, 1)), "spikemf": ("spike", (0, 1)), "discretemf": ("piecewise", None),
    "constant": ("constant", (0,)),
}
SHAPES = {shape: (name, order) for name, (shape, order) in MFS.items()}
# MATLAB's names, and fuzzylite's for the others.
TNORM_NAMES = {"min": "minimum", "prod": "product", "bounded_difference": "bounded_difference",
               "drastic_product": "drastic_product", "einstein_product": "einstein_product",
               "hamacher_product": "hamacher_product", "nilpotent_minimum": "nilpotent_minimum"}
SNORM_NAMES = {"max": "maximum", "probor": "probabilistic_sum", "sum": "sum", "bounded_sum": "bounded_sum",
               "drastic_sum": "drastic_sum", "einstein_sum": "einstein_sum", "hamacher_sum": "hamacher_sum",
               "nilpotent_maximum": "nilpotent_maximum"}
AND = IMP = TNORM_NAMES
OR = AGG = SNORM_NAMES
DEFUZZ = {"centroid": "weighted_mean", "som": "som", "mom": "mom", "lom": "lom"}


def _sections(lines):
    """{section: {key: (value, line)}} in order, and the rule lines."""
    sections, rules, current = {}, [], None
    for number, raw in enumerate(lines.lines, start=1):
        lines.at = number
        # MATLAB comments with %, fuzzylite's writer with #.
        text = re.split(r"[%#]", raw, maxsplit=1)[0].strip()
        if not text:
            continue
        header = re.fullmatch(r"\[(\w+)\]", text)
        if header:
            current = header.group(1)
            if current in sections:
                lines.fail(f"section [{current}] appears twice")
            sections[current] = {}
            continue
        if current is None:
            lines.fail(f"{text!r} outside a section")
        if current == "Rules":
            rules.append((text, number))
            continue
        key, sep, value = text.partition("=")
        if not sep:
            lines.fail(f"expected key=value, found {text!r}")
        sections[current][key.strip()] = (value.strip(), number)
    return sections, rules


def _string(lines, section, key, default=None):
    value, line = section.get(key, (default, None))
    if value is None:
        lines.fail(f"missing {key}")
    if line is not None:
        lines.at = line
    if len(value) >= 2 and value[0] == value[-1] == "'":
        return value[1:-1]
    return value


def _int(lines, section, key):
    text = _string(lines, section, key)
    try:
        return int(text)
    except ValueError:
        lines.fail(f"{key} must be an integer, not {text!r}")


def _vector(lines, text, what):
    match = re.fullmatch(r"\[([^\]]*)\]", text.strip())
    if not match:
        lines.fail(f"{what} must be a bracketed list of numbers, not {text!r}")
    try:
        return [float(v) for v in match.group(1).replace(",", " ").split()]
    except ValueError:
        lines.fail(f"{what} must hold numbers, not {text!r}")


def _method(lines, system, key, table, default):
    value = _string(lines, system, key, f"'{default}'")
    if value not in table:
        lines.fail(f"{key}={value!r} is not supported (known: {', '.join(table)})")
    return table[value]


def _variable(lines, sections, kind, index):
    name = f"{kind}{index}"
    if name not in sections:
        lines.fail(f"missing section [{name}]", line=len(lines.lines))
    section = sections[name]
    var = _string(lines, section, "Name")
    low, high = _vector(lines, _string(lines, section, "Range"), "Range")[:2]
    terms = {}
    for k in range(1, _int(lines, section, "NumMFs") + 1):
        text = _string(lines, section, f"MF{k}")
        match = re.fullmatch(r"'([^']*)'\s*:\s*'([^']*)'\s*,\s*(\[.*\])", text)
        if not match:
            lines.fail(f"MF{k} must read 'name':'type',[params], not {text!r}")
        term, mf, params = match.group(1), match.group(2), _vector(lines, match.group(3), f"MF{k}")
        if mf not in MFS:
            lines.fail(f"MF{k} {term!r}: the membership function {mf!r} is not supported (known: {', '.join(MFS)})")
        shape, order = MFS[mf]
        if order is None:
            if len(params) % 2:
                lines.fail(f"MF{k} {term!r}: {mf} takes pairs of x and y")
            order = range(len(params))
        elif len(params) != len(order):
            lines.fail(f"MF{k} {term!r}: {mf} takes {len(order)} parameters, got {len(params)}")
        try:
            if shape == "piecewise":
                terms[term] = _terms.piecewise(list(zip(params[::2], params[1::2])))
                continue
            terms[term] = getattr(_terms, shape)(*[params[i] for i in order])
        except (TypeError, ValueError) as error:
            lines.fail(f"MF{k} {term!r}: {error}")
    return var, low, high, terms


def loads(text, source="<string>"):
    lines = Lines(text, source)
    sections, rule_lines = _sections(lines)
    if "System" not in sections:
        lines.fail("missing section [System]", line=1)
    system = sections["System"]
    kind = _string(lines, system, "Type", "'mamdani'")
    if kind.lower() != "mamdani":
        lines.fail(f"Type={kind!r}: only Mamdani systems are supported")
    defuzz = _method(lines, system, "DefuzzMethod", DEFUZZ, "centroid")
    s = System(_string(lines, system, "Name", "''") or None,
               conjunction=_method(lines, system, "AndMethod", AND, "min"),
               disjunction=_method(lines, system, "OrMethod", OR, "max"),
               implication=_method(lines, system, "ImpMethod", IMP, "min"),
               aggregation=_method(lines, system, "AggMethod", AGG, "max"))
    inputs, outputs = [], []
    for kind, count, into in (("Input", "NumInputs", inputs), ("Output", "NumOutputs", outputs)):
        for i in range(1, _int(lines, system, count) + 1):
            into.append(_variable(lines, sections, kind, i))
    try:
        for name, low, high, terms in inputs:
            s.input(name, low, high, terms=terms)
        for name, low, high, terms in outputs:
            s.output(name, low, high, terms=terms, defuzzifier=defuzz, samples=POINTS)
    except ValueError as error:
        lines.fail(str(error), line=1)
    declared = _int(lines, system, "NumRules")
    if declared != len(rule_lines):
        lines.fail(f"NumRules={declared} but [Rules] has {len(rule_lines)} rules")
    for text, line in rule_lines:
        lines.at = line
        s.rule(_rule_text(lines, text, inputs, outputs))
    return s


def _rule_text(lines, text, inputs, outputs):
    match = re.fullmatch(r"([-\d\s.]+),([-\d\s.]+)\(\s*([\d.eE+-]+)\s*\)\s*:\s*(\d+)", text)
    if not match:
        lines.fail(f"a rule must read 'inputs, outputs (weight) : connective', not {text!r}")
    ins = [int(float(v)) for v in match.group(1).split()]
    outs = [int(float(v)) for v in match.group(2).split()]
    weight, connective = float(match.group(3)), match.group(4)
    if len(ins) != len(inputs) or len(outs) != len(outputs):
        lines.fail(f"the rule {text!r} needs {len(inputs)} input and {len(outputs)} output indices")
    if connective not in ("1", "2"):
        lines.fail(f"the rule {text!r}: the connective must be 1 (and) or 2 (or), not {connective}")

    def proposition(variables, k, index, kind):
        name, _, _, terms = variables[k]
        if abs(index) > len(terms):
            lines.fail(f"the rule {text!r}: {kind} {name!r} has no term {abs(index)}")
        term = list(terms)[abs(index) - 1]
        return f"{name} is {'not ' if index < 0 else ''}{term}"

    antecedent = [proposition(inputs, k, i, "input") for k, i in enumerate(ins) if i != 0]
    if any(o < 0 for o in outs):
        lines.fail(f"the rule {text!r}: a negated consequent is not supported")
    consequent = [proposition(outputs, k, o, "output") for k, o in enumerate(outs) if o != 0]
    if not antecedent:
        lines.fail(f"the rule {text!r} reads no input (a rule that reads an output, of a chained system, is "
                   "written this way; one Mamdani system cannot express it)")
    if not consequent:
        lines.fail(f"the rule {text!r} has no consequent")
    joined = (" and " if connective == "1" else " or ").join(antecedent)
    return f"if {joined} then {' and '.join(consequent)}" + ("" if weight == 1.0 else f" with {weight!r}")


def _fmt(x):
    x = float(x)
    return repr(int(x)) if x.is_integer() and abs(x) < 1e15 else repr(x)


def dumps(system):
    """The FIS text of a system, where FIS can say it: MATLAB's methods,
    every output sampled as MATLAB samples it (101 points with its ends),
    rules that are one flat AND or OR of propositions with at most a NOT."""
    inverse = lambda table, value, what: next(  # noqa: E731
        (k for k, v in table.items() if v == value), None) or _refuse(f"FIS has no {what} {value!r}")
    outs = list(system._outputs.values())
    defuzz = {o.defuzzifier for o in outs}
    for o in outs:
        if o.sampling != "endpoints" or o.samples != POINTS or o.defuzzifier not in DEFUZZ.values():
            _refuse(f"output {o.name!r}: FIS defuzzifies over 101 points with its ends by centroid "
                    "(weighted mean), som, mom or lom")
        if o.implication not in (None, system._implication) or o.aggregation not in (None, system._aggregation):
            _refuse(f"output {o.name!r}: FIS has one implication and one aggregation per system")
        if o.when_no_rule_fires == "raise" or not math.isnan(o.when_no_rule_fires):
            _refuse(f"output {o.name!r}: FIS has no value for when no rule fires (it must be NaN)")
    if len(defuzz) > 1:
        _refuse("FIS has one defuzzification method per system")
    out = ["[System]", f"Name='{system.name or ''}'", "Type='mamdani'", "Version=2.0",
           f"NumInputs={len(system.inputs)}", f"NumOutputs={len(outs)}", f"NumRules={len(system.rules)}",
           f"AndMethod='{inverse(AND, system._conjunction, 'AND method')}'",
           f"OrMethod='{inverse(OR, system._disjunction, 'OR method')}'",
           f"ImpMethod='{inverse(IMP, system._implication, 'implication')}'",
           f"AggMethod='{inverse(AGG, system._aggregation, 'aggregation')}'",
           f"DefuzzMethod='{inverse(DEFUZZ, defuzz.pop() if defuzz else 'weighted_mean', 'defuzzifier')}'"]
    for kind, variables in (("Input", list(system._inputs.values())), ("Output", outs)):
        for i, v in enumerate(variables, start=1):
            if kind == "Input" and (system._clamp if v.clamp is None else v.clamp):
                _refuse(f"input {v.name!r}: FIS has no clamping")
            out += ["", f"[{kind}{i}]", f"Name='{v.name}'", f"Range=[{_fmt(v.low)} {_fmt(v.high)}]",
                    f"NumMFs={len(v.terms)}"]
            for k, (name, term) in enumerate(v.terms.items(), start=1):
                if term.kind not in SHAPES:
                    _refuse(f"{kind.lower()} {v.name!r}: FIS has no shape for {term!r}")
                mf, order = SHAPES[term.kind]
                if order is None:
                    params = list(term.params)
                else:
                    params = [0.0] * len(order)
                    for ours, theirs in enumerate(order):
                        params[theirs] = term.params[ours]
                out.append(f"MF{k}='{name}':'{mf}',[{' '.join(_fmt(p) for p in params)}]")
    out += ["", "[Rules]"]
    for rule in system._rules:
        out.append(_rule_row(system, rule))
    return "\n".join(out) + "\n"


def _rule_row(system, rule):
    node = rule.antecedent
    connective = 2 if isinstance(node, _rules.Or) else 1
    literals = _rules.flatten(node, _rules.Or if connective == 2 else _rules.And)
    row = [0] * len(system.inputs)
    names = list(system.inputs)
    for literal in literals:
        negated = False
        if isinstance(literal, _rules.Not):
            literal, negated = literal.operand, True
        if not isinstance(literal, _rules.Proposition) or literal.term is None:
            _refuse(f"rule {rule.text!r}: FIS rules are one flat AND or OR of propositions")
        hedges = list(literal.hedges)
        if hedges == ["not"]:
            negated = not negated
        elif hedges:
            _refuse(f"rule {rule.text!r}: FIS has no hedges but NOT")
        k = names.index(literal.variable)
        if row[k]:
            _refuse(f"rule {rule.text!r}: FIS reads each input once per rule")
        index = list(system._inputs[literal.variable].terms).index(literal.term) + 1
        row[k] = -index if negated else index
    outs = [0] * len(system.outputs)
    for output, term in rule.consequents:
        outs[list(system.outputs).index(output)] = list(system._outputs[output].terms).index(term) + 1
    return f"{' '.join(map(str, row))}, {' '.join(map(str, outs))} ({_fmt(rule.weight)}) : {connective}"


def _refuse(message):
    raise ValueError(message)
