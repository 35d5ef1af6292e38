"""IEC 61131-7 FCL, read into a System and written from one.

Terms are read in fuzzylite's notation (``TERM poor := Triangle 0 0 5;``)
or as IEC point lists (``TERM poor := (0, 1) (5, 0);``, a piecewise-linear
term).  The choice made for FCL's numbers: ``METHOD : COG`` is the weighted
mean over the midpoints of ``RESOLUTION`` cells (``RESOLUTION := n;``, 100
when absent), as fuzzylite computes its centroid; ``LM``, ``RM`` and ``MM``
(left-most, right-most and mean of maxima) look at the same midpoints.
``COA`` (the bisector) and the singleton methods have no counterpart here
and are refused.
"""

import re

from .. import terms as _terms
from ..rules import closest
from ..system import System
from . import fll
from .errors import FormatError, Lines
from .writing import check_hedges, check_names, fuzzylite_names, nearest, renamed_rule

METHODS = {"COG": "weighted_mean", "LM": "som", "RM": "lom", "MM": "mom"}
TNORMS = {"MIN": "minimum", "PROD": "product", "BDIF": "bounded_difference", "DPROD": "drastic_product",
          "EPROD": "einstein_product", "HPROD": "hamacher_product", "NMIN": "nilpotent_minimum"}
SNORMS = {"MAX": "maximum", "ASUM": "probabilistic_sum", "BSUM": "bounded_sum", "DSUM": "drastic_sum",
          "ESUM": "einstein_sum", "HSUM": "hamacher_sum", "NMAX": "nilpotent_maximum", "SUM": "sum"}
RESOLUTION = 100


def _strip_comments(text):
    text = re.sub(r"\(\*.*?\*\)", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return "\n".join(line.split("//", 1)[0] for line in text.splitlines())


def _points(lines, name, text):
    pairs = re.findall(r"\(\s*([^,()]+?)\s*,\s*([^,()]+?)\s*\)", text)
    if not pairs or re.sub(r"\(\s*[^,()]+?\s*,\s*[^,()]+?\s*\)", "", text).strip():
        lines.fail(f"term {name!r}: expected points (x, y) ..., found {text!r}")
    try:
        return _terms.piecewise([(float(x), float(y)) for x, y in pairs])
    except ValueError as error:
        lines.fail(f"term {name!r}: {error}")


def _choice(lines, value, table, what):
    if value not in table:
        lines.fail(f"the {what} {value!r} is not supported (known: {', '.join(table)}){closest(value, table)}")
    return table[value]


# The settings each block takes.  IEC 61131-7 puts ACCU in the rule block
# (for its outputs); fuzzylite in each DEFUZZIFY block, which wins here.
# RESOLUTION, and LOCK : RANGE on an input, are this package's own.
KEYS = {"FUZZIFY": {"RANGE", "LOCK"}, "DEFUZZIFY": {"RANGE", "METHOD", "ACCU", "DEFAULT", "RESOLUTION", "LOCK"},
        "RULEBLOCK": {"AND", "OR", "ACT", "ACCU"}}
WORDS = ("FUNCTION_BLOCK", "VAR_INPUT", "VAR_OUTPUT", "END_VAR", "FUZZIFY", "DEFUZZIFY", "END_FUZZIFY",
         "END_DEFUZZIFY", "RULEBLOCK", "END_RULEBLOCK", "END_FUNCTION_BLOCK", "TERM", "RULE")


def loads(text, source="<string>"):
    lines = Lines(_strip_comments(text), source)
    name = None
    declared = {"VAR_INPUT": [], "VAR_OUTPUT": []}
    blocks = {}  # (kind, variable) -> {"terms": {}, "props": {}, "line": n}
    rule_block, block = None, None
    kind = None
    for number, raw in enumerate(lines.lines, start=1):
        lines.at = number
        text = raw.strip().rstrip(";").strip()
        if not text:
            continue
        word = text.split()[0]
        if word == "FUNCTION_BLOCK":
            name = text[len(word):].strip() or None
        elif word in ("VAR_INPUT", "VAR_OUTPUT"):
            kind = word
        elif word == "END_VAR":
            kind = None
        elif kind is not None:
            var, sep, typ = text.partition(":")
            if not sep or typ.strip().upper() != "REAL":
                lines.fail(f"expected 'name: REAL;', found {text!r}")
            declared[kind].append(var.strip())
        elif word in ("FUZZIFY", "DEFUZZIFY"):
            var = text[len(word):].strip()
            block = blocks.setdefault((word, var), {"kind": word, "terms": {}, "props": {}, "line": number})
        elif word in ("END_FUZZIFY", "END_DEFUZZIFY", "END_RULEBLOCK"):
            block = None
        elif word == "RULEBLOCK":
            if rule_block is not None:
                lines.fail("more than one rule block is not supported")
            rule_block = block = {"kind": word, "rules": [], "props": {}, "line": number}
        elif word == "END_FUNCTION_BLOCK":
            break
        elif block is None:
            lines.fail(f"{text!r} outside a block{closest(word, WORDS)}")
        elif word == "TERM":
            match = re.fullmatch(r"TERM\s+(\S+)\s*:=\s*(.+)", text)
            if not match or "terms" not in block:
                lines.fail(f"expected 'TERM name := ...', found {text!r}")
            term_name, body = match.group(1), match.group(2).strip()
            term = _points(lines, term_name, body) if body.startswith("(") else fll._term(lines, f"{term_name} {body}")[1]
            block["terms"][term_name] = term
        elif word == "RULE":
            match = re.fullmatch(r"RULE\s+\S+\s*:\s*(.+)", text)
            if not match or "rules" not in block:
                lines.fail(f"expected 'RULE n : if ... then ...', found {text!r}")
            block["rules"].append((match.group(1).strip(), number))
        else:
            match = re.fullmatch(r"(\w+)\s*(?::=|:)\s*(.*)", text)
            if not match:
                lines.fail(f"expected 'KEY : value' or 'KEY := value', found {text!r}{closest(word, WORDS)}")
            key = match.group(1).upper()
            known = KEYS[block["kind"]]
            if key not in known:
                lines.fail(f"unknown setting {match.group(1)!r} in a {block['kind']} block"
                           f"{closest(key, sorted(known | {'TERM', 'RULE'}))}")
            block["props"][key] = (match.group(2).strip(), number)
    props = rule_block["props"] if rule_block else {}
    prop = lines.value

    s = System(name, conjunction=_choice(lines, prop(props, "AND", "MIN"), TNORMS, "AND method"),
               disjunction=_choice(lines, prop(props, "OR", "MAX"), SNORMS, "OR method"),
               implication=_choice(lines, prop(props, "ACT", "MIN"), TNORMS, "activation ACT"))
    for kind, word in (("VAR_INPUT", "FUZZIFY"), ("VAR_OUTPUT", "DEFUZZIFY")):
        for var in declared[kind]:
            if (word, var) not in blocks:
                lines.fail(f"{var!r} is declared but has no {word} block", line=len(lines.lines))
            b = blocks[(word, var)]
            p = b["props"]
            lines.at = b["line"]
            match = re.fullmatch(r"\(\s*(\S+)\s*\.\.\s*(\S+)\s*\)", prop(p, "RANGE", "") or "")
            if not match:
                lines.fail(f"{var!r}: RANGE must read (low .. high)")
            low, high = (fll._number(lines, v, "a range end") for v in match.groups())
            lock = prop(p, "LOCK", None)
            try:
                if word == "FUZZIFY":
                    s.input(var, low, high, terms=b["terms"], clamp=lock is not None and "RANGE" in lock.upper())
                    continue
                if lock is not None:
                    lines.fail(f"{var!r}: LOCK on an output is not supported")
                method = _choice(lines, prop(p, "METHOD", "COG"), METHODS, "defuzzification METHOD")
                default = fll._number(lines, prop(p, "DEFAULT", "nan"), "DEFAULT")
                resolution = fll.resolution(lines, prop(p, "RESOLUTION", str(RESOLUTION)), "RESOLUTION")
                aggregation = _choice(lines, prop(p, "ACCU", prop(props, "ACCU", "MAX")), SNORMS,
                                      "accumulation ACCU")
                s.output(var, low, high, terms=b["terms"], defuzzifier=method, samples=resolution,
                         when_no_rule_fires=default, aggregation=aggregation, sampling="midpoints")
            except (TypeError, ValueError) as error:
                if isinstance(error, FormatError):
                    raise
                lines.fail_for(var, error)
    fll.add_rules(lines, s, rule_block["rules"] if rule_block else [], set(declared["VAR_OUTPUT"]))
    return s


def write(system):
    """The FCL text of a system as fuzzylite 6 reads it, and the settings
    changed on the way: as for FLL, and with fuzzylite's fixed resolution of
    100 and no clamping of inputs (it reads neither RESOLUTION nor LOCK on
    an input)."""
    check_hedges(system, "FCL", fll.FUZZYLITE_HEDGES)
    tnorm = {v: k for k, v in TNORMS.items()}
    snorm = {v: k for k, v in SNORMS.items()}
    method = {v: k for k, v in METHODS.items()}
    changes = []
    nm = fuzzylite_names(system, "FCL", changes)
    check_names(system, "FCL", (), WORDS + tuple(set().union(*KEYS.values())) + ("REAL",), nm)
    nearest(changes, system.when_input_is_nan == "raise",
            "when_input_is_nan='raise' dropped (FCL gives NaN for a NaN input)")
    out = [f"FUNCTION_BLOCK {nm(system.name or '')}".rstrip(), "", "VAR_INPUT"]
    out += [f"  {nm(n)}: REAL;" for n in system.inputs] + ["END_VAR", "", "VAR_OUTPUT"]
    out += [f"  {nm(n)}: REAL;" for n in system.outputs] + ["END_VAR", ""]
    for name in system.inputs:
        v = system.variable(name)
        nearest(changes, v.clamp, f"input {name!r}: clamping dropped (fuzzylite's FCL has no LOCK on an input)")
        out += [f"FUZZIFY {nm(v.name)}", f"  RANGE := ({fll._fmt(v.low)} .. {fll._fmt(v.high)});"]
        out += [f"  TERM {nm(n)} := {fll._term_text(t)};" for n, t in v.terms.items()]
        out += ["END_FUZZIFY", ""]
    for name in system.outputs:
        v = system.variable(name)
        written = method.get(v.defuzzifier, "COG")
        nearest(changes, v.sampling != "midpoints" or v.defuzzifier not in method or v.samples != RESOLUTION,
                f"output {name!r}: {v.defuzzifier!r} over {v.samples} {v.sampling} written as {written} (at the "
                f"midpoints of fuzzylite's {RESOLUTION} cells)")
        default = float("nan") if v.when_no_rule_fires == "raise" else v.when_no_rule_fires
        nearest(changes, v.when_no_rule_fires == "raise",
                f"output {name!r}: when_no_rule_fires='raise' written as DEFAULT := nan")
        nearest(changes, v.implication != system.implication,
                f"output {name!r}: its implication {v.implication!r} written as the block's {system.implication!r}")
        out += [f"DEFUZZIFY {nm(v.name)}", f"  RANGE := ({fll._fmt(v.low)} .. {fll._fmt(v.high)});"]
        out += [f"  TERM {nm(n)} := {fll._term_text(t)};" for n, t in v.terms.items()]
        out += [f"  METHOD : {written};", f"  ACCU : {snorm[v.aggregation]};",
                f"  DEFAULT := {fll._fmt(default)};", "END_DEFUZZIFY", ""]
    out += ["RULEBLOCK rules", f"  AND : {tnorm[system.conjunction]};", f"  OR : {snorm[system.disjunction]};",
            f"  ACT : {tnorm[system.implication]};"]
    out += [f"  RULE {k} : {renamed_rule(r, nm)};" for k, r in enumerate(system.rules, start=1)]
    out += ["END_RULEBLOCK", "", "END_FUNCTION_BLOCK"]
    return "\n".join(out) + "\n", changes, nm
