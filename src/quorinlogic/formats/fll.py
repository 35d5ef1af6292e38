"""fuzzylite's FLL text, read into a System and written from one.

A system read from FLL gives fuzzylite's numbers: an output's
``defuzzifier: Centroid R`` is the weighted mean over the midpoints of R
equal cells (``weighted_mean`` with ``sampling="midpoints"``), and the
maxima defuzzifiers look at the same midpoints.  Remaining differences:
fuzzylite compares with a tolerance of 1e-6 (a rule whose strength is at
most 1e-6 does not fire there, and maxima within 1e-6 count as equal), and
its MeanOfMaximum is the middle of the first plateau, where this one is the
mean of every sample at the maximum.
"""

import math
import re

from .. import terms as _terms
from ..rules import closest
from ..system import System
from .errors import FormatError, Lines
from .writing import check_hedges, fuzzylite_names, nearest, renamed_rule

# fuzzylite's names -> (our shape, order of fuzzylite's parameters in ours)
TERMS = {
    "Triangle": ("triangle", None), "Trapezoid": ("trapezoid", None), "Rectangle": ("rectangle", None),
    "Ramp": ("ramp", None), "Gaussian": ("gaussian", None), "GaussianProduct": ("gaussian2", None),
    "Bell": ("bell", None), "Sigmoid": ("sigmoid", None),
    # left, rising, falling, right -> inflection1, slope1, inflection2, slope2
    "SigmoidDifference": ("dsigmoid", (0, 1, 3, 2)), "SigmoidProduct": ("psigmoid", (0, 1, 3, 2)),
    "SShape": ("s_shape", None), "ZShape": ("z_shape", None), "PiShape": ("pi_shape", None),
    "Cosine": ("cosine", None), "Concave": ("concave", None), "Spike": ("spike", None),
    "Discrete": ("piecewise", None), "Constant": ("constant", None), "Binary": ("binary", None),
}
SHAPES = {shape: (name, order) for name, (shape, order) in TERMS.items()}
TNORMS = {"Minimum": "minimum", "AlgebraicProduct": "product", "BoundedDifference": "bounded_difference",
          "DrasticProduct": "drastic_product", "EinsteinProduct": "einstein_product",
          "HamacherProduct": "hamacher_product", "NilpotentMinimum": "nilpotent_minimum"}
SNORMS = {"Maximum": "maximum", "AlgebraicSum": "probabilistic_sum", "BoundedSum": "bounded_sum",
          "DrasticSum": "drastic_sum", "EinsteinSum": "einstein_sum", "HamacherSum": "hamacher_sum",
          "NilpotentMaximum": "nilpotent_maximum", "UnboundedSum": "sum"}
# The hedges fuzzylite knows.
FUZZYLITE_HEDGES = ("not", "very", "somewhat", "extremely", "seldom", "any")
DEFUZZIFIERS = {"Centroid": "weighted_mean", "SmallestOfMaximum": "som", "LargestOfMaximum": "lom",
                "MeanOfMaximum": "mom"}


def _number(lines, text, what):
    try:
        value = float(text)
    except ValueError:
        lines.fail(f"{what} must be a number, not {text!r}")
    return value


def _flag(lines, text, what):
    if text not in ("true", "false"):
        lines.fail(f"{what} must be true or false, not {text!r}")
    return text == "true"


def _term(lines, value):
    parts = value.split()
    if len(parts) < 2:
        lines.fail(f"a term needs a name and a shape, got {value!r}")
    name, kind, *raw = parts
    if kind not in TERMS:
        lines.fail(f"term {name!r}: the shape {kind!r} is not supported (known: {', '.join(TERMS)})")
    shape, order = TERMS[kind]
    numbers = [_number(lines, p, f"term {name!r}: a parameter") for p in raw]
    if order is not None:
        if len(numbers) != len(order):
            lines.fail(f"term {name!r}: {kind} takes {len(order)} parameters, got {len(numbers)}")
        numbers = [numbers[i] for i in order]
    try:
        if shape == "piecewise":
            if len(numbers) % 2:
                lines.fail(f"term {name!r}: Discrete takes pairs of x and y")
            return name, _terms.piecewise(list(zip(numbers[::2], numbers[1::2])))
        return name, getattr(_terms, shape)(*numbers)
    except (TypeError, ValueError) as error:
        lines.fail(f"term {name!r}: {error}")


def _norm(lines, value, table, what):
    if value == "none":
        return None
    if value not in table:
        lines.fail(f"the {what} {value!r} is not supported (known: {', '.join(table)}){closest(value, table)}")
    return table[value]


# The keys fuzzylite reads in each part of a file; `accumulation` is
# fuzzylite 5's name of `aggregation`, `lock-valid` its `lock-previous`.
KEYS = {
    "Engine": {"description"},
    "InputVariable": {"description", "enabled", "range", "lock-range", "term"},
    "OutputVariable": {"description", "enabled", "range", "lock-range", "aggregation", "accumulation",
                       "defuzzifier", "default", "lock-previous", "lock-valid", "term"},
    "RuleBlock": {"description", "enabled", "conjunction", "disjunction", "implication", "activation", "rule"},
}
RENAMED = {"accumulation": "aggregation", "lock-valid": "lock-previous"}
PARTS = {"Engine": "the engine", "InputVariable": "an input variable", "OutputVariable": "an output variable",
         "RuleBlock": "a rule block"}


def loads(text, source="<string>"):
    lines = Lines(text, source)
    system = None
    variables = []  # (kind, name, properties, terms, line)
    blocks = []  # (properties, rules as (text, line))
    current = {"kind": "Engine", "props": {}}
    for line, key, value in lines.items(":"):
        if key == "Engine":
            system = value
            current = {"kind": "Engine", "props": {}}
        elif key in ("InputVariable", "OutputVariable"):
            current = {"kind": key, "name": value, "terms": {}, "line": line, "props": {}}
            variables.append(current)
        elif key == "RuleBlock":
            current = {"kind": key, "props": {}, "rules": [], "line": line}
            blocks.append(current)
        elif key not in KEYS[current["kind"]]:
            known = KEYS[current["kind"]] | {"InputVariable", "OutputVariable", "RuleBlock"}
            lines.fail(f"unknown key {key!r} in {PARTS[current['kind']]}{closest(key, sorted(known))}")
        elif key == "term":
            name, term = _term(lines, value)
            if name in current["terms"]:
                lines.fail(f"term {name!r} defined twice")
            current["terms"][name] = term
        elif key == "rule":
            current["rules"].append((value, line))
        elif key == "activation" and value in TNORMS:
            # fuzzylite 5's activation is fuzzylite 6's implication.
            current["props"].setdefault("implication", (value, line))
        elif key != "description":
            current["props"][RENAMED.get(key, key)] = (value, line)
    if not variables:
        lines.fail("no variables", line=1)
    block = _one_block(lines, blocks)
    props = block["props"] if block else {}
    prop = lines.value

    conjunction = _norm(lines, prop(props, "conjunction", "none"), TNORMS, "conjunction")
    disjunction = _norm(lines, prop(props, "disjunction", "none"), SNORMS, "disjunction")
    implication = _norm(lines, prop(props, "implication", "Minimum"), TNORMS, "implication")
    if implication is None and block and block["rules"]:
        lines.fail("the rule block has no implication, which fuzzylite needs to evaluate its rules")
    activation = prop(props, "activation", "General")
    if activation != "General":
        lines.fail(f"the activation {activation!r} is not supported (only General){closest(activation, ['General'])}")
    if block and not _flag(lines, prop(props, "enabled", "true"), "enabled"):
        lines.fail("a disabled rule block is not supported")
    s = System(system or None, conjunction=conjunction or "minimum", disjunction=disjunction or "maximum",
               implication=implication or "minimum")
    outputs = set()
    for v in variables:
        p = v["props"]
        lines.at = v["line"]
        if not _flag(lines, prop(p, "enabled", "true"), "enabled"):
            lines.fail(f"{v['name']!r}: a disabled variable is not supported")
        low, high = _range(lines, prop(p, "range", None), v["name"])
        locked = _flag(lines, prop(p, "lock-range", "false"), "lock-range")
        try:
            if v["kind"] == "InputVariable":
                s.input(v["name"], low, high, terms=v["terms"], clamp=locked)
                continue
            if locked:
                lines.fail(f"{v['name']!r}: lock-range on an output is not supported")
            if _flag(lines, prop(p, "lock-previous", "false"), "lock-previous"):
                lines.fail(f"{v['name']!r}: lock-previous is not supported")
            aggregation = _norm(lines, prop(p, "aggregation", "Maximum"), SNORMS, "aggregation")
            if aggregation is None:
                lines.fail(f"{v['name']!r} has no aggregation, which fuzzylite needs to evaluate it")
            defuzzifier, resolution = _defuzzifier(lines, prop(p, "defuzzifier", None), v["name"])
            default = _number(lines, prop(p, "default", "nan"), "default")
            s.output(v["name"], low, high, terms=v["terms"], defuzzifier=defuzzifier, samples=resolution,
                     when_no_rule_fires=default, aggregation=aggregation, sampling="midpoints")
            outputs.add(v["name"])
        except (TypeError, ValueError) as error:
            if isinstance(error, FormatError):
                raise
            lines.fail_for(v["name"], error)
    add_rules(lines, s, block["rules"] if block else [], outputs, conjunction is not None, disjunction is not None)
    return s


def add_rules(lines, system, rules, outputs, conjunction=True, disjunction=True):
    """Text rules, each with its line; a rule that reads an output (of a
    chained system) is refused as such, and so is one that needs the
    conjunction or disjunction the block lacks (fuzzylite refuses to
    evaluate it)."""
    for text, line in rules:
        lines.at = line
        try:
            system.rule(text)
        except ValueError as error:
            read = _output_read(text, outputs)
            if read is not None:
                lines.fail(f"the rule {text!r} reads the output {read!r} (a chained system), "
                           "which one Mamdani system cannot express")
            lines.fail(str(error))
        antecedent = [w.lower() for w in _antecedent_words(text)]
        for word, present, what in (("and", conjunction, "conjunction"), ("or", disjunction, "disjunction")):
            if not present and word in antecedent:
                lines.fail(f"the rule {text!r} uses {word!r} but the rule block has no {what}")


def _antecedent_words(text):
    words = re.findall(r"\(|\)|[^\s()]+", text)
    lowered = [w.lower() for w in words]
    return words[:lowered.index("then")] if "then" in lowered else words


def _output_read(text, outputs):
    """The first output that the antecedent of ``text`` reads as a
    variable (a name followed by ``is``), or None."""
    words = _antecedent_words(text)
    for k in range(len(words) - 1):
        if words[k] in outputs and words[k + 1].lower() == "is":
            return words[k]
    return None


def _one_block(lines, blocks):
    if len(blocks) > 1:
        lines.at = blocks[1]["line"]
        lines.fail("more than one rule block is not supported")
    return blocks[0] if blocks else None


def _range(lines, value, name):
    if value is None:
        lines.fail(f"{name!r} has no range")
    parts = value.split()
    if len(parts) != 2:
        lines.fail(f"{name!r}: a range is two numbers, not {value!r}")
    return [_number(lines, p, "a range end") for p in parts]


# More samples than this would only cost memory: fuzzylite's own default is
# 100 and its examples use up to 500.
MAX_RESOLUTION = 1_000_000


def resolution(lines, text, what="the resolution"):
    value = _number(lines, text, what)
    if not (value.is_integer() and 2 <= value <= MAX_RESOLUTION):
        lines.fail(f"{what} must be a whole number from 2 to {MAX_RESOLUTION:,}, not {text!r}")
    return int(value)


def _defuzzifier(lines, value, name):
    parts = (value or "").split()
    if not parts:
        lines.fail(f"{name!r} has no defuzzifier")
    if parts[0] not in DEFUZZIFIERS:
        lines.fail(f"{name!r}: the defuzzifier {parts[0]!r} is not supported (known: {', '.join(DEFUZZIFIERS)}; "
                   "fuzzylite's Bisector and the Takagi-Sugeno ones have no counterpart here)")
    if len(parts) > 2:
        lines.fail(f"{name!r}: unexpected {' '.join(parts[2:])!r} after the resolution")
    return DEFUZZIFIERS[parts[0]], resolution(lines, parts[1]) if len(parts) > 1 else 100


def _fmt(x):
    return repr(float(x))


def write(system):
    """The FLL text of a system, and the settings changed on the way: one
    rule block, outputs defuzzified at the midpoints of cells (fuzzylite's
    Centroid or maxima), names as fuzzylite reads them, numbers that read
    back exactly."""
    check_hedges(system, "FLL", FUZZYLITE_HEDGES)
    tnorm = {v: k for k, v in TNORMS.items()}
    snorm = {v: k for k, v in SNORMS.items()}
    defuzz = {v: k for k, v in DEFUZZIFIERS.items()}
    changes = []
    nm = fuzzylite_names(system, "FLL", changes)
    nearest(changes, system.when_input_is_nan == "raise",
            "when_input_is_nan='raise' dropped (FLL gives NaN for a NaN input)")
    out = [f"Engine: {nm(system.name or '')}".rstrip()]
    for name in system.inputs:
        v = system.variable(name)
        out += [f"InputVariable: {nm(v.name)}", "  enabled: true", f"  range: {_fmt(v.low)} {_fmt(v.high)}",
                f"  lock-range: {'true' if v.clamp else 'false'}"]
        out += [f"  term: {nm(n)} {_term_text(t)}" for n, t in v.terms.items()]
    for name in system.outputs:
        v = system.variable(name)
        method = defuzz.get(v.defuzzifier, "Centroid")
        nearest(changes, v.sampling != "midpoints" or v.defuzzifier not in defuzz,
                f"output {name!r}: {v.defuzzifier!r} over {v.samples} {v.sampling} written as {method} "
                f"{v.samples} (at the midpoints of {v.samples} cells)")
        default = math.nan if v.when_no_rule_fires == "raise" else v.when_no_rule_fires
        nearest(changes, v.when_no_rule_fires == "raise",
                f"output {name!r}: when_no_rule_fires='raise' written as default: nan")
        nearest(changes, v.implication != system.implication,
                f"output {name!r}: its implication {v.implication!r} written as the block's {system.implication!r}")
        out += [f"OutputVariable: {nm(v.name)}", "  enabled: true", f"  range: {_fmt(v.low)} {_fmt(v.high)}",
                "  lock-range: false", f"  aggregation: {snorm[v.aggregation]}",
                f"  defuzzifier: {method} {v.samples}", f"  default: {_fmt(default)}", "  lock-previous: false"]
        out += [f"  term: {nm(n)} {_term_text(t)}" for n, t in v.terms.items()]
    out += ["RuleBlock: ", "  enabled: true", f"  conjunction: {tnorm[system.conjunction]}",
            f"  disjunction: {snorm[system.disjunction]}", f"  implication: {tnorm[system.implication]}",
            "  activation: General"]
    out += [f"  rule: {renamed_rule(r, nm)}" for r in system.rules]
    return "\n".join(out) + "\n", changes, nm


def _term_text(term):
    name, order = SHAPES[term.kind]
    params = list(term.params)
    if order is not None:
        inverse = [0] * len(order)
        for ours, theirs in enumerate(order):
            inverse[theirs] = ours
        params = [params[i] for i in inverse]
    return " ".join([name] + [_fmt(p) for p in params])


