"""fuzzylite's FLL text, read into a System and written from one.

A system read from FLL gives fuzzylite's numbers: an output's
``defuzzifier: Centroid R`` is the weighted mean over the midpoints of R
equal cells (``weighted_mean`` with ``sampling="midpoints"``), and the
maxima defuzzifiers look at the same midpoints (``MeanOfMaximum`` is
``first_plateau``, the middle of the first run of maxima).  Rule blocks run
in order, each with its connectives and activation method, and a rule may
read an output of a chained system.  The remaining difference: fuzzylite
compares with a tolerance of 1e-6 (a rule whose strength is at most 1e-6
does not fire there, and maxima within 1e-6 count as equal).
"""


from ..system import TSUKAMOTO, System
from . import fuzzylite
from .errors import Lines
from .fuzzylite import HEDGES as FUZZYLITE_HEDGES
from .fuzzylite import flag, fmt, number, resolution, term_text
from .. import blocks as _blocks
from .reading import add_block, add_variable, choice, known_key, value_terms_fit
from .writing import block_output, check_hedges, fuzzylite_names, nearest, renamed_rule, written_names

SUFFIX = "fll"  # quorinlogic.formats.Format

TNORMS = {"Minimum": "minimum", "AlgebraicProduct": "product", "BoundedDifference": "bounded_difference",
          "DrasticProduct": "drastic_product", "EinsteinProduct": "einstein_product",
          "HamacherProduct": "hamacher_product", "NilpotentMinimum": "nilpotent_minimum"}
SNORMS = {"Maximum": "maximum", "AlgebraicSum": "probabilistic_sum", "BoundedSum": "bounded_sum",
          "DrasticSum": "drastic_sum", "EinsteinSum": "einstein_sum", "HamacherSum": "hamacher_sum",
          "NilpotentMaximum": "nilpotent_maximum", "UnboundedSum": "sum"}
DEFUZZIFIERS = {"Centroid": "weighted_mean", "SmallestOfMaximum": "som", "LargestOfMaximum": "lom",
                "MeanOfMaximum": "first_plateau"}
# Takagi-Sugeno's and Tsukamoto's, with fuzzylite's type word and the
# kinds of term that each allows (Automatic: either, term by term).
WEIGHTED = {"WeightedAverage": "weighted_average", "WeightedSum": "weighted_sum"}
WEIGHTED_TYPES = {"TakagiSugeno": ("constant", "linear", "function"), "Tsukamoto": TSUKAMOTO,
                  "Automatic": ("constant", "linear", "function", *TSUKAMOTO)}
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
ACTIVATIONS = {"General": "general", "First": "first", "Last": "last", "Highest": "highest", "Lowest": "lowest",
               "Proportional": "proportional", "Threshold": "threshold"}
PARTS = {"Engine": "the engine", "InputVariable": "an input variable", "OutputVariable": "an output variable",
         "RuleBlock": "a rule block"}


# -- reading ----------------------------------------------------------------------


def loads(text, source="<string>"):
    lines = Lines(text, source)
    name, variables, blocks = _parts(lines)
    # A system of no variables is written with its Engine line; a text
    # without any part is no system.
    if not variables and name is None and not blocks:
        lines.fail("no engine, variables or rule blocks: the file is empty", line=1)
    settings = [_block_settings(lines, block) for block in blocks]
    # The System's connectives are the first block's; each later block has
    # its own.
    first = settings[0] if settings else {"conjunction": None, "disjunction": None, "implication": "minimum"}
    s = System(name or None, conjunction=first["conjunction"] or "minimum",
               disjunction=first["disjunction"] or "maximum", implication=first["implication"] or "minimum")
    for v in variables:
        lines.at = v["line"]
        if not flag(lines, lines.value(v["props"], "enabled", "true"), "enabled"):
            lines.fail(f"{v['name']!r}: a disabled variable is not supported")
        if v["kind"] == "InputVariable":
            _input(lines, s, v)
        else:
            _output(lines, s, v)
    value_terms_fit(lines, s, {v["name"]: v["line"] for v in variables}.get)
    for k, (block, given) in enumerate(zip(blocks, settings)):
        own = {} if k == 0 else {key: given[key] or default for key, default in
                                 (("conjunction", "minimum"), ("disjunction", "maximum"), ("implication", "minimum"))}
        add_block(lines, s, block, given["conjunction"] is not None, given["disjunction"] is not None,
                  given["implication"] is not None, reading=fuzzylite.running_hedges, activation=given["activation"],
                  **own)
    return s


def _parts(lines):
    """The engine's name, the variables and the rule blocks, each a dict of
    its kind, line, properties as (value, line) and terms or rules."""
    name = None
    variables, blocks = [], []
    current = {"kind": "Engine", "props": {}}
    for line, key, value in lines.items(":"):
        if key == "Engine":
            name = value
            current = {"kind": "Engine", "props": {}}
        elif key in ("InputVariable", "OutputVariable"):
            current = {"kind": key, "name": value, "terms": {}, "line": line, "props": {}}
            variables.append(current)
        elif key == "RuleBlock":
            current = {"kind": key, "name": value, "props": {}, "rules": [], "line": line}
            blocks.append(current)
        else:
            _property(lines, current, line, key, value)
    return name, variables, blocks


def _property(lines, part, line, key, value):
    known_key(lines, key, KEYS[part["kind"]], PARTS[part["kind"]], also=("InputVariable", "OutputVariable", "RuleBlock"))
    if key == "term":
        name, term = fuzzylite.term(lines, value)
        if name in part["terms"]:
            lines.fail(f"term {name!r} defined twice")
        part["terms"][name] = term
    elif key == "rule":
        part["rules"].append((value, line))
    elif key == "activation" and value in TNORMS:
        # fuzzylite 5's activation is fuzzylite 6's implication.
        part["props"].setdefault("implication", (value, line))
    elif key != "description":
        part["props"][RENAMED.get(key, key)] = (value, line)


def _norm(lines, value, table, what):
    return None if value == "none" else choice(lines, value, table, what)


def _block_settings(lines, block):
    """A rule block's connectives as the file gives them (None for
    fuzzylite's none) and its activation method."""
    props, prop = block["props"], lines.value
    lines.at = block["line"]
    if not flag(lines, prop(props, "enabled", "true"), "enabled"):
        lines.fail("a disabled rule block is not supported")
    return {"conjunction": _norm(lines, prop(props, "conjunction", "none"), TNORMS, "conjunction"),
            "disjunction": _norm(lines, prop(props, "disjunction", "none"), SNORMS, "disjunction"),
            "implication": _norm(lines, prop(props, "implication", "Minimum"), TNORMS, "implication"),
            "activation": _activation(lines, prop(props, "activation", "General"))}


def _activation(lines, value):
    """fuzzylite's activation text ("Highest 2", "Threshold >= 0.5") as
    System.block takes it."""
    if not value.split():
        lines.fail("the rule block's activation is empty")
    name, *words = value.split()
    method = choice(lines, name, ACTIVATIONS, "activation")
    count = len(_blocks.DEFAULTS.get(method, ()))
    if len(words) > count:
        lines.fail(f"the activation {value!r} has {len(words)} parameters; {name} takes at most {count}")
    params = []
    for k, word in enumerate(words):
        if method == "threshold" and k == 0:
            params.append(word)
        elif k == 0:
            params.append(_count(lines, word, value))
        else:
            params.append(number(lines, word, "an activation's threshold"))
    try:
        return _blocks.activation((method, *params))
    except (TypeError, ValueError) as error:
        lines.fail(f"the activation {value!r}: {error}")


def _count(lines, word, value):
    if not word.isdigit():
        lines.fail(f"the activation {value!r}: the number of rules must be a whole number, not {word!r}")
    return int(word)


def _activation_text(activation):
    name, params = (activation, ()) if isinstance(activation, str) else (activation[0], activation[1:])
    words = [str(p) if isinstance(p, (int, str)) else fmt(p) for p in params]
    return " ".join([{v: k for k, v in ACTIVATIONS.items()}[name], *words])


def _range(lines, value, name):
    if value is None:
        lines.fail(f"{name!r} has no range")
    parts = value.split()
    if len(parts) != 2:
        lines.fail(f"{name!r}: a range is two numbers, not {value!r}")
    return [number(lines, p, "a range end") for p in parts]


def _input(lines, s, v):
    p = v["props"]
    low, high = _range(lines, lines.value(p, "range", None), v["name"])
    locked = flag(lines, lines.value(p, "lock-range", "false"), "lock-range")
    add_variable(lines, v["name"], s.input, low, high, terms=v["terms"], clamp=locked)


def _output(lines, s, v):
    p, name, prop = v["props"], v["name"], lines.value
    low, high = _range(lines, prop(p, "range", None), name)
    if flag(lines, prop(p, "lock-range", "false"), "lock-range"):
        lines.fail(f"{name!r}: lock-range on an output is not supported")
    if flag(lines, prop(p, "lock-previous", "false"), "lock-previous"):
        lines.warn(fuzzylite.STATELESS.format(name=name, what="lock-previous"))
    default = number(lines, prop(p, "default", "nan"), "default")
    aggregation = _norm(lines, prop(p, "aggregation", "Maximum"), SNORMS, "aggregation")
    # Read last, so that System's refusal of the terms for this defuzzifier
    # names its line.
    defuzzifier, samples = _defuzzifier(lines, prop(p, "defuzzifier", None), name, v["terms"])
    if aggregation is None and defuzzifier not in WEIGHTED.values():
        lines.fail(f"{name!r} has no aggregation, which fuzzylite needs to evaluate it")
    # fuzzylite's weighted defuzzifiers use no aggregation (from 6.0 on).
    weighted = defuzzifier in WEIGHTED.values()
    add_variable(lines, name, s.output, low, high, terms=v["terms"], defuzzifier=defuzzifier, samples=samples,
                 when_no_rule_fires=default, aggregation=None if weighted else aggregation, sampling="midpoints")


def _defuzzifier(lines, value, name, terms):
    parts = (value or "").split()
    if not parts:
        lines.fail(f"{name!r} has no defuzzifier")
    if parts[0] in WEIGHTED:
        kind = parts[1] if len(parts) > 1 else "Automatic"
        allowed = choice(lines, kind, WEIGHTED_TYPES, f"type of {parts[0]}")
        misfit = next((key for key, term in terms.items() if term.kind not in allowed), None)
        if misfit is not None and kind != "Automatic":
            lines.fail(f"{name!r}: the term {misfit!r} ({terms[misfit]!r}) is not one of {kind}'s "
                       f"({', '.join(allowed)})")
        if len(parts) > 2:
            lines.fail(f"{name!r}: unexpected {' '.join(parts[2:])!r} after the type")
        return WEIGHTED[parts[0]], 100
    if parts[0] not in DEFUZZIFIERS:
        lines.fail(f"{name!r}: the defuzzifier {parts[0]!r} is not supported (known: "
                   f"{', '.join([*DEFUZZIFIERS, *WEIGHTED])}; fuzzylite's Bisector has no counterpart here)")
    if len(parts) > 2:
        lines.fail(f"{name!r}: unexpected {' '.join(parts[2:])!r} after the resolution")
    return DEFUZZIFIERS[parts[0]], resolution(lines, parts[1]) if len(parts) > 1 else 100


# -- writing ----------------------------------------------------------------------


def write(system):
    """The FLL text of a system, and the settings changed on the way: one
    rule block, outputs defuzzified at the midpoints of cells (fuzzylite's
    Centroid or maxima), names as fuzzylite reads them, numbers that read
    back exactly.  Reads the system through its public view only."""
    check_hedges(system, "FLL", FUZZYLITE_HEDGES)
    changes = []
    nm = fuzzylite_names(system, "FLL", changes)
    nearest(changes, system.when_input_is_nan == "raise",
            "when_input_is_nan='raise' dropped (FLL gives NaN for a NaN input)")
    out = [f"Engine: {nm(system.name or '')}".rstrip()]
    for name in system.inputs:
        out += _input_text(system.variable(name), nm)
    for name in system.outputs:
        out += _output_text(system, system.variable(name), nm, changes)
    out += _rule_block_text(system, nm)
    return "\n".join(out) + "\n", changes, nm


def _terms_text(v, nm):
    return [f"  term: {nm(n)} {term_text(t)}" for n, t in v.terms.items()]


def _input_text(v, nm):
    return [f"InputVariable: {nm(v.name)}", "  enabled: true", f"  range: {fmt(v.low)} {fmt(v.high)}",
            f"  lock-range: {'true' if v.clamp else 'false'}", *_terms_text(v, nm)]


def _output_text(system, v, nm, changes):
    weighted = written_names(WEIGHTED, "FLL")
    if v.defuzzifier in weighted:
        # Takagi-Sugeno: neither sampled nor implied nor aggregated.
        default = block_output(system, v, changes, "default: nan", implied=False)
        nearest(changes, v.aggregation is not None,
                f"output {v.name!r}: the merging of equal values with {v.aggregation!r} dropped (fuzzylite's "
                f"{weighted[v.defuzzifier]} merges none)")
        return [f"OutputVariable: {nm(v.name)}", "  enabled: true", f"  range: {fmt(v.low)} {fmt(v.high)}",
                "  lock-range: false", "  aggregation: none",
                f"  defuzzifier: {weighted[v.defuzzifier]} {_weighted_type(v)}",
                f"  default: {fmt(default)}", "  lock-previous: false", *_terms_text(v, nm)]
    # The mean of every maximum is nearest the middle of the first run of them.
    defuzz = written_names(DEFUZZIFIERS, "FLL")
    method = defuzz.get(v.defuzzifier, "MeanOfMaximum" if v.defuzzifier == "mom" else "Centroid")
    nearest(changes, v.sampling != "midpoints" or v.defuzzifier not in defuzz,
            f"output {v.name!r}: {v.defuzzifier!r} over {v.samples} {v.sampling} written as {method} "
            f"{v.samples} (at the midpoints of {v.samples} cells)")
    default = block_output(system, v, changes, "default: nan")
    snorm = written_names(SNORMS, "FLL")
    return [f"OutputVariable: {nm(v.name)}", "  enabled: true", f"  range: {fmt(v.low)} {fmt(v.high)}",
            "  lock-range: false", f"  aggregation: {snorm[v.aggregation]}",
            f"  defuzzifier: {method} {v.samples}", f"  default: {fmt(default)}", "  lock-previous: false",
            *_terms_text(v, nm)]


def _weighted_type(v):
    """fuzzylite's type word for the terms of a weighted output."""
    return next(kind for kind, allowed in WEIGHTED_TYPES.items() if all(t.kind in allowed for t in v.terms.values()))


def _rule_block_text(system, nm):
    """Each rule block, with its own connectives and activation; a system of
    no rules has one empty block of its own connectives."""
    tnorm = written_names(TNORMS, "FLL")
    snorm = written_names(SNORMS, "FLL")
    out = []
    for block in system.blocks or [None]:
        own = (lambda key: getattr(block, key) or getattr(system, key)) if block else (lambda key: getattr(system, key))
        out += [f"RuleBlock: {nm(block.name) if block is not None and block.name else ''}".rstrip(), "  enabled: true",
                f"  conjunction: {tnorm[own('conjunction')]}", f"  disjunction: {snorm[own('disjunction')]}",
                f"  implication: {tnorm[own('implication')]}",
                f"  activation: {_activation_text('general' if block is None else block.activation)}",
                *(f"  rule: {renamed_rule(fuzzylite.written_hedges(r, 'FLL'), nm)}"
                  for r in (block.parsed_rules if block is not None else ()))]
    return out
