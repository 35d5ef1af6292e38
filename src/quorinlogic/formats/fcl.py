"""IEC 61131-7 FCL, read into a System and written from one.

Terms are read in fuzzylite's notation (``TERM poor := Triangle 0 0 5;``)
or as IEC point lists (``TERM poor := (0, 1) (5, 0);``, a piecewise-linear
term).  The choice made for FCL's numbers: ``METHOD : COG`` is the weighted
mean over the midpoints of ``RESOLUTION`` cells (``RESOLUTION := n;``, 100
when absent), as fuzzylite computes its centroid; ``LM``, ``RM`` and ``MM``
(left-most maximum, right-most, and the middle of the first run of maxima,
fuzzylite's MeanOfMaximum) look at the same midpoints.  Each RULEBLOCK has
its own ``AND``, ``OR`` and ``ACT``; they run in order.
``COA`` (the bisector) and the singleton methods have no counterpart here
and are refused.
"""

import re

from .. import terms as _terms
from ..rules import closest
from ..system import System
from .errors import FormatError, Lines
from .fuzzylite import HEDGES, STATELESS, fmt, number, resolution, running_hedges, term, term_text, written_hedges
from .reading import add_block, add_variable, choice, known_key, value_terms_fit
from .writing import (block_output, check_hedges, check_names, clamping, fuzzylite_names, nearest, renamed_rule,
                      written_names)

SUFFIX = "fcl"  # quorinlogic.formats.Format

METHODS = {"COG": "weighted_mean", "LM": "som", "RM": "lom", "MM": "first_plateau",
           # Takagi-Sugeno: the weighted average of singletons (their terms a
           # bare number, or fuzzylite's Constant and Linear).
           "COGS": "weighted_average"}
TNORMS = {"MIN": "minimum", "PROD": "product", "BDIF": "bounded_difference", "DPROD": "drastic_product",
          "EPROD": "einstein_product", "HPROD": "hamacher_product", "NMIN": "nilpotent_minimum"}
# fuzzylite names the unbounded sum by its class, UnboundedSum (it refuses
# SUM, which earlier versions of this writer wrote and the reader still reads).
SNORMS = {"MAX": "maximum", "ASUM": "probabilistic_sum", "BSUM": "bounded_sum", "DSUM": "drastic_sum",
          "ESUM": "einstein_sum", "HSUM": "hamacher_sum", "NMAX": "nilpotent_maximum", "UnboundedSum": "sum",
          "SUM": "sum"}
RESOLUTION = 100
# The settings each block takes.  IEC 61131-7 puts ACCU in the rule block
# (for its outputs); fuzzylite in each DEFUZZIFY block, which wins here.
# RESOLUTION, and LOCK : RANGE on an input, are this package's own.
KEYS = {"FUZZIFY": {"RANGE", "LOCK"}, "DEFUZZIFY": {"RANGE", "METHOD", "ACCU", "DEFAULT", "RESOLUTION", "LOCK"},
        "RULEBLOCK": {"AND", "OR", "ACT", "ACCU"}}
WORDS = ("FUNCTION_BLOCK", "VAR_INPUT", "VAR_OUTPUT", "END_VAR", "FUZZIFY", "DEFUZZIFY", "END_FUZZIFY",
         "END_DEFUZZIFY", "RULEBLOCK", "END_RULEBLOCK", "END_FUNCTION_BLOCK", "TERM", "RULE")


# -- reading ----------------------------------------------------------------------


def loads(text, source="<string>"):
    lines = Lines(_strip_comments(text), source)
    file = _File(lines)
    for at, raw in enumerate(lines.lines, start=1):
        lines.at = at
        if file.line(at, raw.strip().rstrip(";").strip()):
            break
    if file.empty():
        lines.fail("no FUNCTION_BLOCK, variables or rule blocks: the file is empty", line=1)
    settings = [_block_settings(lines, block["props"]) for block in file.rule_blocks]
    # The System's connectives are the first block's; each later block has
    # its own.
    s = System(file.name, **(settings[0] if settings else _block_settings(lines, {})))
    rules = file.rule_blocks[0]["props"] if file.rule_blocks else {}
    for kind, word, add in (("VAR_INPUT", "FUZZIFY", _input), ("VAR_OUTPUT", "DEFUZZIFY", _output)):
        for var in file.declared[kind]:
            if (word, var) not in file.blocks:
                lines.fail(f"{var!r} is declared but has no {word} block", line=len(lines.lines))
            add(lines, s, var, file.blocks[(word, var)], rules)
    value_terms_fit(lines, s, lambda name: file.blocks[("DEFUZZIFY", name)]["line"])
    for k, (block, own) in enumerate(zip(file.rule_blocks, settings)):
        add_block(lines, s, block, reading=running_hedges, **({} if k == 0 else own))
    return s


def _block_settings(lines, props):
    prop = lines.value
    return dict(conjunction=choice(lines, prop(props, "AND", "MIN"), TNORMS, "AND method"),
                disjunction=choice(lines, prop(props, "OR", "MAX"), SNORMS, "OR method"),
                implication=choice(lines, prop(props, "ACT", "MIN"), TNORMS, "activation ACT"))


def _strip_comments(text):
    text = re.sub(r"\(\*.*?\*\)", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return "\n".join(line.split("//", 1)[0] for line in text.splitlines())


class _File:
    """The constructs of an FCL file, read line by line: the declared
    variables, each block's terms, settings (as (value, line)) and rules."""

    def __init__(self, lines):
        self.lines = lines
        self.name = None
        self.named = False
        self.declared = {"VAR_INPUT": [], "VAR_OUTPUT": []}
        self.blocks = {}  # (FUZZIFY or DEFUZZIFY, variable) -> block
        self.rule_blocks = []
        self.block = self.section = None

    def empty(self):
        """Whether the file held nothing of a function block."""
        return not (self.named or self.declared["VAR_INPUT"] or self.declared["VAR_OUTPUT"] or self.blocks or
                    self.rule_blocks)

    def line(self, at, text):
        """Reads one line; True at END_FUNCTION_BLOCK."""
        if not text:
            return False
        word = text.split()[0]
        if word == "FUNCTION_BLOCK":
            self.name = text[len(word):].strip() or None
            self.named = True
        elif word in ("VAR_INPUT", "VAR_OUTPUT"):
            self.section = word
        elif word == "END_VAR":
            self.section = None
        elif self.section is not None:
            self._declaration(text)
        elif word in ("FUZZIFY", "DEFUZZIFY"):
            var = text[len(word):].strip()
            self.block = self.blocks.setdefault((word, var), {"kind": word, "terms": {}, "props": {}, "line": at})
        elif word in ("END_FUZZIFY", "END_DEFUZZIFY", "END_RULEBLOCK"):
            self.block = None
        elif word == "RULEBLOCK":
            self.block = {"kind": word, "name": text[len(word):].strip(), "rules": [], "props": {}, "line": at}
            self.rule_blocks.append(self.block)
        elif word == "END_FUNCTION_BLOCK":
            return True
        elif self.block is None:
            self.lines.fail(f"{text!r} outside a block{closest(word, WORDS)}")
        elif word == "TERM":
            self._term(text)
        elif word == "RULE":
            self._rule(text, at)
        else:
            self._setting(text, word, at)
        return False

    def _declaration(self, text):
        var, sep, typ = text.partition(":")
        if not sep or typ.strip().upper() != "REAL":
            self.lines.fail(f"expected 'name: REAL;', found {text!r}")
        self.declared[self.section].append(var.strip())

    def _term(self, text):
        match = re.fullmatch(r"TERM\s+(\S+)\s*:=\s*(.+)", text)
        if not match or "terms" not in self.block:
            self.lines.fail(f"expected 'TERM name := ...', found {text!r}")
        name, body = match.group(1), match.group(2).strip()
        if body.startswith("("):
            made = _points(self.lines, name, body)
        elif re.fullmatch(r"[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?|[-+]?(inf|nan)", body, flags=re.I):
            made = _singleton(self.lines, name, body)
        else:
            made = term(self.lines, f"{name} {body}")[1]
        self.block["terms"][name] = made

    def _rule(self, text, at):
        match = re.fullmatch(r"RULE\s+\S+\s*:\s*(.+)", text)
        if not match or "rules" not in self.block:
            self.lines.fail(f"expected 'RULE n : if ... then ...', found {text!r}")
        self.block["rules"].append((match.group(1).strip(), at))

    def _setting(self, text, word, at):
        match = re.fullmatch(r"(\w+)\s*(?::=|:)\s*(.*)", text)
        if not match:
            self.lines.fail(f"expected 'KEY : value' or 'KEY := value', found {text!r}{closest(word, WORDS)}")
        key = match.group(1).upper()
        known_key(self.lines, key, KEYS[self.block["kind"]], f"a {self.block['kind']} block", word="setting",
                  also=("TERM", "RULE"))
        self.block["props"][key] = (match.group(2).strip(), at)


def _points(lines, name, text):
    pairs = re.findall(r"\(\s*([^,()]+?)\s*,\s*([^,()]+?)\s*\)", text)
    if not pairs or re.sub(r"\(\s*[^,()]+?\s*,\s*[^,()]+?\s*\)", "", text).strip():
        lines.fail(f"term {name!r}: expected points (x, y) ..., found {text!r}")
    try:
        return _terms.piecewise([(float(x), float(y)) for x, y in pairs])
    except ValueError as error:
        lines.fail(f"term {name!r}: {error}")


def _singleton(lines, name, text):
    try:
        return _terms.constant(number(lines, text, f"term {name!r}"))
    except ValueError as error:
        lines.fail(f"term {name!r}: {error}")


def _range(lines, var, props):
    match = re.fullmatch(r"\(\s*(\S+)\s*\.\.\s*(\S+)\s*\)", lines.value(props, "RANGE", "") or "")
    if not match:
        lines.fail(f"{var!r}: RANGE must read (low .. high)")
    return [number(lines, v, "a range end") for v in match.groups()]


def _input(lines, s, var, block, rules):
    lines.at = block["line"]
    low, high = _range(lines, var, block["props"])
    lock = lines.value(block["props"], "LOCK", None)
    add_variable(lines, var, s.input, low, high, terms=block["terms"],
                 clamp=lock is not None and "RANGE" in lock.upper())


def _output(lines, s, var, block, rules):
    p, prop = block["props"], lines.value
    lines.at = block["line"]
    low, high = _range(lines, var, p)
    if prop(p, "LOCK", None) is not None:
        lines.fail(f"{var!r}: LOCK on an output is not supported")
    default, nc, rest = prop(p, "DEFAULT", "nan").partition("|")
    if nc and rest.strip().upper() != "NC":
        lines.fail(f"{var!r}: DEFAULT := value | NC is the only choice a DEFAULT has, not {rest.strip()!r}")
    if nc:
        lines.warn(STATELESS.format(name=var, what="DEFAULT ... | NC"))
    default = number(lines, default.strip(), "DEFAULT")
    samples = resolution(lines, prop(p, "RESOLUTION", str(RESOLUTION)), "RESOLUTION")
    aggregation = choice(lines, prop(p, "ACCU", prop(rules, "ACCU", "MAX")), SNORMS, "accumulation ACCU")
    # Read last, so that System's refusal of the terms for this METHOD
    # names its line; fuzzylite's weighted average uses no aggregation.
    method = choice(lines, prop(p, "METHOD", "COG"), METHODS, "defuzzification METHOD")
    add_variable(lines, var, s.output, low, high, terms=block["terms"], defuzzifier=method, samples=samples,
                 when_no_rule_fires=default, aggregation=None if method == "weighted_average" else aggregation,
                 sampling="midpoints")


# -- writing ----------------------------------------------------------------------


def write(system):
    """The FCL text of a system as fuzzylite 6 reads it, and the settings
    changed on the way: as for FLL, and with fuzzylite's fixed resolution of
    100 and no clamping of inputs (it reads neither RESOLUTION nor LOCK on
    an input).  Reads the system through its public view only."""
    check_hedges(system, "FCL", HEDGES)
    changes = []
    nm = fuzzylite_names(system, "FCL", changes)
    check_names(system, "FCL", (), WORDS + tuple(set().union(*KEYS.values())) + ("REAL",), nm)
    nearest(changes, system.when_input_is_nan == "raise",
            "when_input_is_nan='raise' dropped (FCL gives NaN for a NaN input)")
    out = [f"FUNCTION_BLOCK {nm(system.name or '')}".rstrip(), "", "VAR_INPUT"]
    out += [f"  {nm(n)}: REAL;" for n in system.inputs] + ["END_VAR", "", "VAR_OUTPUT"]
    out += [f"  {nm(n)}: REAL;" for n in system.outputs] + ["END_VAR", ""]
    for name in system.inputs:
        out += _fuzzify_text(system.variable(name), nm, changes)
    for name in system.outputs:
        out += _defuzzify_text(system, system.variable(name), nm, changes)
    out += _rule_block_text(system, nm)
    return "\n".join(out) + "\n", changes, nm


def _variable_text(v, nm):
    return [f"  RANGE := ({fmt(v.low)} .. {fmt(v.high)});", *(f"  TERM {nm(n)} := {term_text(t)};"
                                                            for n, t in v.terms.items())]


def _fuzzify_text(v, nm, changes):
    clamping(changes, v, "fuzzylite's FCL has no LOCK on an input")
    return [f"FUZZIFY {nm(v.name)}", *_variable_text(v, nm), "END_FUZZIFY", ""]


def _defuzzify_text(system, v, nm, changes):
    if v.defuzzifier == "weighted_sum":
        raise FormatError(f"FCL has no weighted sum (output {v.name!r}); its Takagi-Sugeno method is COGS, the "
                          "weighted average")
    if v.defuzzifier == "weighted_average":
        default = block_output(system, v, changes, "DEFAULT := nan", implied=False)
        nearest(changes, v.aggregation is not None,
                f"output {v.name!r}: the merging of equal values with {v.aggregation!r} dropped (fuzzylite's COGS "
                "merges none)")
        return [f"DEFUZZIFY {nm(v.name)}", *_variable_text(v, nm), "  METHOD : COGS;",
                f"  DEFAULT := {fmt(default)};", "END_DEFUZZIFY", ""]
    method = written_names(METHODS, "FCL")
    snorm = written_names(SNORMS, "FCL")
    written = method.get(v.defuzzifier, "MM" if v.defuzzifier == "mom" else "COG")
    nearest(changes, v.sampling != "midpoints" or v.defuzzifier not in method or v.samples != RESOLUTION,
            f"output {v.name!r}: {v.defuzzifier!r} over {v.samples} {v.sampling} written as {written} (at the "
            f"midpoints of fuzzylite's {RESOLUTION} cells)")
    default = block_output(system, v, changes, "DEFAULT := nan")
    return [f"DEFUZZIFY {nm(v.name)}", *_variable_text(v, nm), f"  METHOD : {written};",
            f"  ACCU : {snorm[v.aggregation]};", f"  DEFAULT := {fmt(default)};", "END_DEFUZZIFY", ""]


def _rule_block_text(system, nm):
    """Each rule block, with its own connectives (FCL has no activation
    methods); a system of no rules has one empty block."""
    tnorm = written_names(TNORMS, "FCL")
    snorm = written_names(SNORMS, "FCL")
    out = []
    for k, block in enumerate(system.blocks or [None]):
        if block is not None and block.activation != "general":
            raise FormatError(f"FCL has no activation methods: rule block {block.name!r} has {block.activation!r}")
        own = (lambda key: getattr(block, key) or getattr(system, key)) if block else (lambda key: getattr(system, key))
        name = nm(block.name) if block is not None and block.name else _unused_name(system, k)
        out += [f"RULEBLOCK {name}", f"  AND : {tnorm[own('conjunction')]};", f"  OR : {snorm[own('disjunction')]};",
                f"  ACT : {tnorm[own('implication')]};",
                *(f"  RULE {k} : {renamed_rule(written_hedges(r, 'FCL'), nm)};"
                  for k, r in enumerate(block.parsed_rules if block is not None else (), start=1)),
                "END_RULEBLOCK", ""]
    return out + ["END_FUNCTION_BLOCK"]


def _unused_name(system, k):
    """A name for the unnamed k-th block that no other block has."""
    taken = {b.name for b in system.blocks}
    name = f"rules{k + 1 if k else ''}"
    while name in taken:
        name += "_"
    return name
