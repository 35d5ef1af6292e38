"""MATLAB's and Octave's FIS files, read into a System and written from one.

A system read from FIS gives MATLAB's numbers: ``DefuzzMethod='centroid'``
is the weighted mean over 101 points including the range's ends
(``weighted_mean`` over ``np.linspace(low, high, 101)``), and 'som', 'mom'
and 'lom' look at the same points.  MATLAB's 'bisector' (the first point
where the running sum of memberships reaches half the total) has no
counterpart here and is refused.  MATLAB's dsigmf is f1 - f2; here it is
|f1 - f2| (the same wherever f1 >= f2, as with the usual parameters).

A file that fuzzylite wrote gives fuzzylite's numbers, as fuzzylite reads
it.  Its exporter says so on the first line; what only fuzzylite's
exporters write says so too: the keys Enabled, Default, LockPrevious,
LockValid and LockRange, Type='hybrid' or 'tsukamoto', a formula in a
'function' term's brackets, more terms or rules than the file declares
among fuzzylite's own membership functions.  Its centroid, som, mom and lom
are fuzzylite's over the midpoints of 100 cells (its resolution, which the
file does not hold; 'mom' is fuzzylite's MeanOfMaximum, ``first_plateau``),
its weighted average merges no equal values, its hedge codes are fuzzylite's
(.01 seldom, .05 somewhat, .2 very, .3 extremely, .4 very very, .99 any,
on consequents too, as fuzzylite applies them), and in a 'hybrid' file an
output of constant, linear and function terms only is Takagi-Sugeno's.  A
FormatWarning names each departure from MATLAB's format and how it was read.
"""

import math
import re
import sys

from .. import rules as _rules
from .. import terms as _terms
from ..rules import closest
from ..system import TAKAGI_SUGENO, System
from .errors import FormatError, Lines
from .fuzzylite import STATELESS, number, running_hedges
from .reading import add_block, add_variable, choice, known_key, value_terms_fit
from .writing import caveat, check_names, clamping, nearest, written_names

SUFFIX = "fis"  # quorinlogic.formats.Format

POINTS = 101  # MATLAB's evalfis samples each output range at 101 points

# MATLAB's name -> (our shape, ours[i] = MATLAB's params[order[i]]), from
# the kinds' rows (None: points or coefficients, in the file's order).
MFS = {kind.fis[0]: (kind.name, kind.fis[1]) for kind in _terms.KIND.values() if kind.fis}
SHAPES = {shape: (name, order) for name, (shape, order) in MFS.items()}
# MATLAB's names, then Octave's and fuzzylite's for the others.  The first
# name of each method is the one written.
TNORM_NAMES = {"min": "minimum", "prod": "product", "algebraic_product": "product",
               "bounded_difference": "bounded_difference", "drastic_product": "drastic_product",
               "einstein_product": "einstein_product", "hamacher_product": "hamacher_product",
               "nilpotent_minimum": "nilpotent_minimum"}
SNORM_NAMES = {"max": "maximum", "probor": "probabilistic_sum", "algebraic_sum": "probabilistic_sum", "sum": "sum",
               "bounded_sum": "bounded_sum", "drastic_sum": "drastic_sum", "einstein_sum": "einstein_sum",
               "hamacher_sum": "hamacher_sum", "nilpotent_maximum": "nilpotent_maximum"}
# The keys of each section, as MATLAB, Octave and fuzzylite write them.
SYSTEM_KEYS = ("Name", "Type", "Version", "NumInputs", "NumOutputs", "NumRules", "AndMethod", "OrMethod",
               "ImpMethod", "AggMethod", "DefuzzMethod")
VARIABLE_KEYS = ("Name", "Range", "NumMFs")
# Octave's hedges: the fractional part f of a rule's index (to two digits)
# raises the degree to the power 100 f / 10, before a minus sign's NOT.
HEDGE_POWERS = {0.5: ("somewhat",), 2.0: ("very",), 3.0: ("cubed",), 4.0: ("very", "very")}
POWER_CODES = {hedges: power for power, hedges in HEDGE_POWERS.items()}
# On a Sugeno consequent Octave raises the rule's height to 1 / power.
ROOT_POWERS = {0.5: ("very",), 2.0: ("somewhat",), 3.0: ("cube_root",), 4.0: ("somewhat", "somewhat")}
ROOT_CODES = {hedges: power for power, hedges in ROOT_POWERS.items()}
AND = IMP = TNORM_NAMES
OR = AGG = SNORM_NAMES
DEFUZZ = {"centroid": "weighted_mean", "som": "som", "mom": "mom", "lom": "lom"}
# A Sugeno system's: over the rules' heights and their outputs' values.
SUGENO_DEFUZZ = {"wtaver": "weighted_average", "wtsum": "weighted_sum"}
# What each defuzzifier is written as: its own, or MATLAB's nearest.
DEFUZZ_NAMES = {"weighted_mean": "centroid", "centroid": "centroid", "som": "som", "mom": "mom", "lom": "lom"}

# fuzzylite's FIS: what its exporters write beyond MATLAB's format, and how
# its importer reads it.  fuzzylite 6 marks its files on the first line;
# fuzzylite 4 and 5 wrote these keys of a variable.
FUZZYLITE_MARK = re.compile(r"#.*generated with fuzzylite", re.I)
INPUT_KEYS = ("Enabled", "LockRange")
OUTPUT_KEYS = ("Enabled", "Default", "LockPrevious", "LockValid", "LockRange")
FUZZYLITE_TYPES = ("hybrid", "tsukamoto")
# fuzzylite's membership functions, which MATLAB lacks.
FUZZYLITE_MFS = (*(kind.fis[0] for kind in _terms.KIND.values() if kind.fis and kind.fis_by_fuzzylite), "function")
FUZZYLITE_DEFUZZ = {"centroid": "weighted_mean", "som": "som", "mom": "first_plateau", "lom": "lom"}
RESOLUTION = 100
# Its hedge codes: the fractional part of a rule's index, in hundredths.
FUZZYLITE_HEDGES = {1: ("seldom",), 5: ("somewhat",), 20: ("very",), 30: ("extremely",), 40: ("very", "very"),
                    99: ("any",)}
# The terms of a Takagi-Sugeno output, which tell one in a 'hybrid' file.
VALUES = ("constant", "linear", "function")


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
            if not re.fullmatch(r"System|Rules|(Input|Output)[1-9]\d*", current):
                lines.fail(f"unknown section [{current}]{closest(current, ('System', 'Input1', 'Output1', 'Rules'))}")
            sections[current] = {"": ({}, number)}
            continue
        if current is None:
            lines.fail(f"{text!r} outside a section")
        if current == "Rules":
            rules.append((text, number))
            continue
        key, sep, value = text.partition("=")
        if not sep:
            lines.fail(f"expected key=value, found {text!r}")
        key = key.strip()
        known = SYSTEM_KEYS if current == "System" else VARIABLE_KEYS + OUTPUT_KEYS
        if not (current != "System" and re.fullmatch(r"MF[1-9]\d*", key)):
            known_key(lines, key, known, f"[{current}]")
        sections[current][key] = (value.strip(), number)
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


class _Reading:
    """How a file is read: with MATLAB's meanings, or with fuzzylite's for a
    file that fuzzylite wrote; and the departures from MATLAB's format met
    on the way, each kind warned of once, naming its lines."""

    def __init__(self, lines, sections, rule_lines, kind):
        self.lines = lines
        self.fuzzylite = _by_fuzzylite(lines, sections, rule_lines, kind)
        self.departures = {}

    def departs(self, what, line):
        self.departures.setdefault(what, []).append(line)

    def warn(self):
        for what, at in sorted(self.departures.items(), key=lambda item: item[1][0]):
            also = f" (lines {', '.join(map(str, at))})" if len(at) > 1 else ""
            self.lines.warn(what + also, line=at[0])


def _by_fuzzylite(lines, sections, rule_lines, kind):
    """Whether fuzzylite wrote the file: its exporter's mark, or what only
    its exporters write (MATLAB's readers refuse it, fuzzylite's reads it)."""
    if any(FUZZYLITE_MARK.match(raw.strip()) for raw in lines.lines) or kind in FUZZYLITE_TYPES:
        return True
    variables = [section for name, section in sections.items() if name not in ("System", "Rules")]
    if any(key in OUTPUT_KEYS for section in variables for key in section):
        return True
    kinds = {re.match(r"\s*'[^']*'\s*:\s*'([^']*)'", value) for section in variables
             for key, (value, _) in section.items() if key.startswith("MF")}
    kinds = {match.group(1) for match in kinds if match}
    if "function" in kinds:
        return True
    # qtfuzzylite counted fewer terms and rules than it wrote.
    return bool(kinds & set(FUZZYLITE_MFS)) and (_declared(sections.get("System", {}), "NumRules") != len(rule_lines)
                                                 or any(_overfull(section) for section in variables))


def _declared(section, key):
    value, _ = section.get(key, ("", None))
    return int(value) if value.strip().isdigit() else None


def _overfull(section):
    count = _declared(section, "NumMFs")
    return count is not None and any(int(key[2:]) > count for key in section if key.startswith("MF"))


def _method(lines, system, key, table, default, reading):
    value = _string(lines, system, key, f"'{default}'")
    if value == "" and reading.fuzzylite:
        reading.departs(f"fuzzylite's FIS exporter writes {key}='' where there is none; MATLAB's format names a "
                        "method: read as fuzzylite reads it, none (a rule or output that needs one is refused)",
                        lines.at)
        return None
    return choice(lines, value, table, key, said=f"{key}={value!r}")


def _variable(lines, sections, kind, index, reading):
    name = f"{kind}{index}"
    if name not in sections:
        lines.fail(f"missing section [{name}]", line=len(lines.lines))
    section = sections[name]
    var = _string(lines, section, "Name")
    bounds = _vector(lines, _string(lines, section, "Range"), "Range")
    if len(bounds) != 2:
        lines.fail(f"Range must hold two numbers, not {len(bounds)}")
    low, high = bounds
    terms = {}
    count = _int(lines, section, "NumMFs")
    extra = sorted((line, key) for key, (_, line) in section.items() if key.startswith("MF") and int(key[2:]) > count)
    if extra and not reading.fuzzylite:
        lines.fail(f"{extra[0][1]} in [{name}], which has NumMFs={count}", line=extra[0][0])
    if extra:
        count = max(int(key[2:]) for _, key in extra)
        reading.departs(f"[{name}] has terms past its NumMFs, up to MF{count}: read as fuzzylite reads them, all "
                        "of them; MATLAB's format counts every term in NumMFs", extra[0][0])
    for k in range(1, count + 1):
        text = _string(lines, section, f"MF{k}")
        match = re.fullmatch(r"'([^']*)'\s*:\s*'([^']*)'\s*,\s*(\[.*\])", text)
        if not match:
            lines.fail(f"MF{k} must read 'name':'type',[params], not {text!r}")
        term, mf = match.group(1), match.group(2)
        if term in terms:
            # The rules name terms by position: a second name is made unique.
            unique = f"{term}_{k}"
            lines.warn(f"[{name}] MF{k} is named {term!r} like an earlier one; read as {unique!r}")
            term = unique
        if mf == "function" and reading.fuzzylite:
            reading.departs("fuzzylite's FIS exporter writes a function term's formula in its brackets; MATLAB's "
                            "format has numbers there: read as fuzzylite reads it, a Takagi-Sugeno value",
                            lines.at)
            try:
                terms[term] = _terms.function(match.group(3)[1:-1].strip())
            except ValueError as error:
                lines.fail(f"MF{k} {term!r}: {error}")
            continue
        params = _vector(lines, match.group(3), f"MF{k}")
        if mf not in MFS:
            lines.fail(f"MF{k} {term!r}: the membership function {mf!r} is not supported (known: {', '.join(MFS)})")
        shape, order = MFS[mf]
        if shape == "linear":
            order = range(len(params))
        elif order is None:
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
    settings = _fuzzylite_keys(lines, section, name, var, kind, reading)
    return var, low, high, terms, sections[name][""][1], settings


# What fuzzylite 4 and 5 meant by the keys they wrote.
KEY_MEANINGS = {"Enabled": "whether the variable is in use",
                "Default": "the output's value where no rule fires",
                "LockPrevious": "whether to keep the output's previous value where no rule fires",
                "LockValid": "fuzzylite 5's LockPrevious",
                "LockRange": "whether to clamp the variable to its range"}


def _fuzzylite_keys(lines, section, name, var, kind, reading):
    """The System settings of fuzzylite's keys of a variable (a dict of
    System.input's or System.output's arguments)."""
    settings = {}
    for key in OUTPUT_KEYS:
        if key not in section:
            continue
        value, lines.at = section[key]
        if key not in (INPUT_KEYS if kind == "Input" else OUTPUT_KEYS):
            lines.fail(f"unknown key {key!r} in [{name}]; fuzzylite writes it for an output only")
        reading.departs(f"fuzzylite's FIS exporter writes {key}=... ({KEY_MEANINGS[key]}); MATLAB's format has no "
                        "such key: read as fuzzylite reads it", lines.at)
        if key == "Default":
            settings["when_no_rule_fires"] = number(lines, value, "Default")
            continue
        if value not in ("0", "1"):
            lines.fail(f"{key} must be 0 or 1, not {value!r}")
        on = value == "1"
        if key == "Enabled" and not on:
            lines.fail(f"{var!r}: a disabled variable is not supported")
        elif key in ("LockPrevious", "LockValid") and on:
            lines.warn(STATELESS.format(name=var, what=f"{key}=1"))
        elif key == "LockRange" and kind == "Input":
            settings["clamp"] = on
        elif key == "LockRange" and on:
            lines.fail(f"{var!r}: LockRange=1 on an output is not supported")
    return settings


def loads(text, source="<string>"):
    lines = Lines(text, source)
    sections, rule_lines = _sections(lines)
    if "System" not in sections:
        lines.fail("missing section [System]", line=1)
    system = sections["System"]
    kind = _string(lines, system, "Type", "'mamdani'").lower()
    choice(lines, kind, dict.fromkeys(("mamdani", "sugeno", *FUZZYLITE_TYPES)), "Type", said=f"Type={kind!r}")
    reading = _Reading(lines, sections, rule_lines, kind)
    if kind in FUZZYLITE_TYPES:
        reading.departs(f"Type={kind!r} is fuzzylite's; MATLAB's format has no such type: read as fuzzylite reads "
                        "it, " + ("each output Takagi-Sugeno's where its terms are all constant, linear or function "
                                  "values, Mamdani's otherwise" if kind == "hybrid" else
                                  "each rule's value where its monotonic term's degree is the rule's height, weighted "
                                  "as DefuzzMethod says"),
                        lines.at)
    sugeno = kind in ("sugeno", "tsukamoto")
    if reading.fuzzylite:
        table = SUGENO_DEFUZZ if sugeno else FUZZYLITE_DEFUZZ
        table = {**FUZZYLITE_DEFUZZ, **SUGENO_DEFUZZ} if kind == "hybrid" else table
    else:
        table = SUGENO_DEFUZZ if sugeno else DEFUZZ
    said = _string(lines, system, "DefuzzMethod", "'wtaver'" if sugeno else "'centroid'")
    defuzz = choice(lines, said, table, "DefuzzMethod", said=f"DefuzzMethod={said!r}")
    methods = {key: _method(lines, system, key, table, default, reading) for key, table, default in (
        ("AndMethod", AND, "min"), ("OrMethod", OR, "max"), ("ImpMethod", IMP, "min"),
        ("AggMethod", AGG, "sum" if sugeno else "max"))}
    s = System(_string(lines, system, "Name", "''") or None, conjunction=methods["AndMethod"] or "minimum",
               disjunction=methods["OrMethod"] or "maximum", implication=methods["ImpMethod"] or "minimum",
               aggregation=methods["AggMethod"] or "maximum")
    inputs, outputs = [], []
    for kind_, count, into in (("Input", "NumInputs", inputs), ("Output", "NumOutputs", outputs)):
        for i in range(1, _int(lines, system, count) + 1):
            into.append(_variable(lines, sections, kind_, i, reading))
    for name, low, high, terms, line, settings in inputs:
        add_variable(lines, name, s.input, low, high, terms=terms, line=line, **settings)
    for name, low, high, terms, line, settings in outputs:
        lines.at = line
        if reading.fuzzylite:
            more = _fuzzylite_output(lines, reading, kind, (said, defuzz), name, terms, methods["AggMethod"])
        else:
            more = {"defuzzifier": defuzz, "samples": POINTS}
            if sugeno:
                # Octave merges a Sugeno output's singletons of equal value
                # with AggMethod before their weighted average.
                more["aggregation"] = s.aggregation
        add_variable(lines, name, s.output, low, high, terms=terms, line=line, **settings, **more)
    value_terms_fit(lines, s, {name: line for name, _, _, _, line, _ in outputs}.get)
    declared = _int(lines, system, "NumRules")
    if declared != len(rule_lines) and not reading.fuzzylite:
        lines.fail(f"NumRules={declared} but [Rules] has {len(rule_lines)} rules")
    if declared != len(rule_lines):
        reading.departs(f"NumRules={declared} but [Rules] has {len(rule_lines)} rules: read as fuzzylite reads "
                        "them, all of them; MATLAB's format counts them in NumRules", lines.at)
    block = {"name": None, "line": sections.get("Rules", {"": ({}, 1)})[""][1], "rules": []}
    for text, line in rule_lines:
        lines.at = line
        rule = _rule_text(lines, text, inputs, outputs, sugeno, reading)
        if rule is not None:
            block["rules"].append((rule, line))
    if block["rules"]:
        add_block(lines, s, block, *(methods[key] is not None for key in ("AndMethod", "OrMethod", "ImpMethod")),
                  reading=running_hedges if reading.fuzzylite else None)
    reading.warn()
    return s


def _fuzzylite_output(lines, reading, kind, method, name, terms, aggregation):
    """System.output's settings of an output as fuzzylite reads them (the
    file's DefuzzMethod as said and as read): a weighted output merges no
    equal values, a sampled one is sampled at the midpoints of fuzzylite's
    100 cells; in a 'hybrid' file its terms tell which it is."""
    said, defuzz = method
    weighted = kind in ("sugeno", "tsukamoto") or (
        kind == "hybrid" and bool(terms) and all(t.kind in VALUES for t in terms.values()))
    if (defuzz in TAKAGI_SUGENO) != weighted:
        # The exporter writes the first output's method: the others' kind
        # gets fuzzylite's default, which its .fll files give it.
        defuzz = "weighted_average" if weighted else "weighted_mean"
        reading.departs(f"output {name!r} is {'Takagi-Sugeno' if weighted else 'Mamdani'}'s, and DefuzzMethod={said!r} "
                        f"(fuzzylite's FIS exporter writes the first output's) is not: read as fuzzylite's default, "
                        f"{'WeightedAverage' if weighted else 'Centroid over 100 cells'} (fuzzylite's FIS reader "
                        f"gives it {said!r}{', over terms without a shape' if weighted else ''})", lines.at)
    if weighted:
        return {"defuzzifier": defuzz}
    if aggregation is None:
        lines.fail(f"{name!r} has no aggregation (AggMethod=''), which fuzzylite needs to evaluate it")
    return {"defuzzifier": defuzz, "samples": RESOLUTION, "sampling": "midpoints"}


def _rule_text(lines, text, inputs, outputs, sugeno, reading):
    """The rule of a line of [Rules], in the notation of the file's engine
    (fuzzylite's hedges for a file it wrote); None for fuzzylite's rule that
    reads no input, which never fires."""
    match = re.fullmatch(r"([-\d\s.]+),([-\d\s.]+)\(\s*([\d.eE+-]+)\s*\)\s*:\s*(\d+)", text)
    if not match:
        lines.fail(f"a rule must read 'inputs, outputs (weight) : connective', not {text!r}")
    try:
        ins = [float(v) for v in match.group(1).split()]
        outs = [float(v) for v in match.group(2).split()]
        weight = float(match.group(3))
    except ValueError:
        lines.fail(f"a rule's indices and weight must be numbers, not {text!r}")
    connective = match.group(4)
    if len(ins) != len(inputs) or len(outs) != len(outputs):
        lines.fail(f"the rule {text!r} needs {len(inputs)} input and {len(outputs)} output indices")
    if connective not in ("1", "2"):
        lines.fail(f"the rule {text!r}: the connective must be 1 (and) or 2 (or), not {connective}")

    def proposition(variables, k, code, kind):
        name, _, _, terms, _, _ = variables[k]
        index = int(abs(code))
        if index > len(terms):
            lines.fail(f"the rule {text!r}: {kind} {name!r} has no term {index}")
        hedges = (_fuzzylite_hedges if reading.fuzzylite else _octave_hedges)(lines, text, name, code, kind, sugeno)
        if hedges == ("any",):
            return f"{name} is {'not ' if code < 0 else ''}any"
        if index == 0:
            lines.fail(f"the rule {text!r}: {kind} {name!r} has no term 0")
        words = "".join(f"{h} " for h in hedges)
        return f"{name} is {'not ' if code < 0 else ''}{words}{list(terms)[index - 1]}"

    # fuzzylite writes 'any' as the code .99 of no term.
    def present(code):
        return int(abs(code)) != 0 or (reading.fuzzylite and code != 0)

    antecedent = [proposition(inputs, k, i, "input") for k, i in enumerate(ins) if present(i)]
    if any(o < 0 for o in outs) and not reading.fuzzylite:
        lines.fail(f"the rule {text!r}: a negated consequent is not supported")
    consequent = [proposition(outputs, k, o, "output") for k, o in enumerate(outs) if int(abs(o)) != 0]
    if not antecedent and reading.fuzzylite:
        reading.departs("fuzzylite's FIS exporter writes a rule that reads an output (of a chained system) as one "
                        "that reads no input, as MATLAB's format cannot say which output it reads: read as fuzzylite "
                        "reads it, a rule that never fires, and left out", lines.at)
        return None
    if not antecedent:
        lines.fail(f"the rule {text!r} reads no input (fuzzylite writes a rule that reads an output, of a chained "
                   "system, this way: FIS cannot say which output it reads, and Octave refuses it too)")
    if not consequent:
        lines.fail(f"the rule {text!r} has no consequent")
    joined = (" and " if connective == "1" else " or ").join(antecedent)
    return f"if {joined} then {' and '.join(consequent)}" + ("" if weight == 1.0 else f" with {weight!r}")


def _octave_hedges(lines, text, name, code, kind, sugeno):
    """The hedges of Octave's code: its fraction f (to two digits) raises
    the degree to the power 100 f / 10, or on a Sugeno consequent the
    rule's height to 1 / power."""
    index = int(abs(code))
    power = round(100 * (abs(code) - index)) / 10
    if power and power not in HEDGE_POWERS:
        lines.fail(f"the rule {text!r}: {kind} {name!r}: the hedge code {code!r} (the power {power!r}) has no "
                   f"counterpart here (known: .05 somewhat, .2 very, .3 cubed, .4 very very)")
    if power and kind == "output" and not sugeno:
        lines.fail(f"the rule {text!r}: a hedge on a Mamdani consequent is not supported (Octave raises the "
                   "output's term to the power, which no hedge on the rule's height expresses)")
    return (ROOT_POWERS if kind == "output" else HEDGE_POWERS).get(power, ())


def _fuzzylite_hedges(lines, text, name, code, kind, sugeno):
    """The hedges of fuzzylite's code, in its notation (on a consequent they
    act on the rule's height, and on those of the later consequents)."""
    index = int(abs(code))
    hundredths = round(100 * (abs(code) - index))
    if hundredths and hundredths not in FUZZYLITE_HEDGES:
        lines.fail(f"the rule {text!r}: {kind} {name!r}: the hedge code {code!r} is not one of fuzzylite's (.01 "
                   "seldom, .05 somewhat, .2 very, .3 extremely, .4 very very, .99 any)")
    return FUZZYLITE_HEDGES.get(hundredths, ())


def _fmt(x):
    x = float(x)
    return repr(int(x)) if x.is_integer() and abs(x) < 1e15 else repr(x)


def write(system):
    """The FIS text of a system, and the settings changed on the way:
    MATLAB's methods (fuzzylite's names for the others), outputs sampled as
    MATLAB samples them (101 points with the range's ends), one
    defuzzification, implication and aggregation for the system, rules that
    are one flat AND or OR of propositions with Octave's hedges.  Reads the
    system through its public view only."""
    check_names(system, "FIS", ("'", "%", "#", "\n"))
    changes = []
    nearest(changes, system.when_input_is_nan == "raise",
            "when_input_is_nan='raise' dropped (FIS gives NaN for a NaN input)")
    _one_block(system)
    sugeno = [system.variable(n).defuzzifier in SUGENO_DEFUZZ.values() for n in system.outputs]
    if any(sugeno) and not all(sugeno):
        _refuse("FIS holds Mamdani or Sugeno systems, not one with outputs of both kinds ("
                + ", ".join(f"{n!r}: {system.variable(n).defuzzifier}" for n in system.outputs) + ")")
    out = _sugeno_section(system, changes) if any(sugeno) else _system_section(system, changes)
    for kind, names in (("Input", system.inputs), ("Output", system.outputs)):
        for i, name in enumerate(names, start=1):
            out += _variable_section(kind, i, system.variable(name), changes)
    # Each variable's term numbers, once: a Takagi-Sugeno output may have a
    # term a rule.
    codes = {n: {t: k for k, t in enumerate(system.variable(n).terms, start=1)} for n in system.inputs + system.outputs}
    out += ["", "[Rules]", *(_rule_row(system, rule, codes, changes) for rule in system.parsed_rules)]
    return "\n".join(out) + "\n", changes, str


def _one_block(system):
    """FIS has one rule block, of the system's connectives, whose rules all
    fire: blocks of the system's settings that fire every rule read as one
    (they run one after another, as its rules do); others are refused."""
    for block in system.blocks:
        own = [key for key in ("conjunction", "disjunction", "implication") if getattr(block, key)]
        if own or block.activation != "general":
            what = f"its own {', '.join(own)}" if own else f"the activation {block.activation!r}"
            _refuse(f"FIS has one rule block, of the system's connectives, that fires every rule: rule block "
                    f"{block.name!r} has {what}")


def _system_section(system, changes):
    """[System], with the one defuzzifier, implication and aggregation FIS
    has for every output (the first output's, noting the others')."""
    views = [system.variable(name) for name in system.outputs]
    methods = {v.defuzzifier: DEFUZZ_NAMES.get(v.defuzzifier, "centroid") for v in views}
    written = methods[views[0].defuzzifier] if views else "centroid"
    for v in views:
        nearest(changes, v.sampling != "endpoints" or v.samples != POINTS or methods[v.defuzzifier] != written or
                v.defuzzifier not in DEFUZZ.values(),
                f"output {v.name!r}: {v.defuzzifier!r} over {v.samples} {v.sampling} written as DefuzzMethod="
                f"'{written}' (MATLAB's, over {POINTS} points with the range's ends)")
        nearest(changes, v.implication != system.implication,
                f"output {v.name!r}: its implication {v.implication!r} written as the system's {system.implication!r}")
        nearest(changes, v.aggregation != system.aggregation,
                f"output {v.name!r}: its aggregation {v.aggregation!r} written as the system's {system.aggregation!r}")
        nearest(changes, v.when_no_rule_fires == "raise" or not math.isnan(v.when_no_rule_fires),
                f"output {v.name!r}: when_no_rule_fires={v.when_no_rule_fires!r} dropped (FIS gives NaN)")
    return _system_lines(system, "mamdani", system.aggregation, written, changes)


# The methods written that not every engine evaluates (fuzzylite reads
# every name written), by what each says of the file.
OCTAVE_LACKS = {"probor"}  # Octave's toolkit names it algebraic_sum
MATLAB_LACKS = {"bounded_difference", "drastic_product", "einstein_product", "hamacher_product", "bounded_sum",
                "drastic_sum", "einstein_sum", "hamacher_sum"}  # Octave's own
FUZZYLITE_ONLY_METHODS = {"nilpotent_minimum", "nilpotent_maximum"}


def _methods_evaluated(methods, changes):
    """Notes each method name that MATLAB or Octave cannot evaluate: one
    that MATLAB lacks is a change (strict refuses it), one that only
    Octave lacks a caveat."""
    for key, name in methods:
        nearest(changes, name in MATLAB_LACKS, f"{key}='{name}': Octave and fuzzylite read it; MATLAB cannot "
                "evaluate the file")
        nearest(changes, name in FUZZYLITE_ONLY_METHODS, f"{key}='{name}': fuzzylite reads it; MATLAB and Octave cannot "
                "evaluate the file")
        caveat(changes, name in OCTAVE_LACKS, f"{key}='{name}': MATLAB and fuzzylite evaluate it; Octave cannot "
               "(its toolkit names the method algebraic_sum)")


def _system_lines(system, kind, aggregation, defuzzifier, changes):
    methods = [("AndMethod", _first(AND, system.conjunction)), ("OrMethod", _first(OR, system.disjunction)),
               ("ImpMethod", _first(IMP, system.implication)), ("AggMethod", _first(AGG, aggregation))]
    _methods_evaluated(methods, changes)
    return ["[System]", f"Name='{system.name or ''}'", f"Type='{kind}'", "Version=2.0",
            f"NumInputs={len(system.inputs)}", f"NumOutputs={len(system.outputs)}", f"NumRules={len(system.rules)}",
            *(f"{key}='{name}'" for key, name in methods), f"DefuzzMethod='{defuzzifier}'"]


def _sugeno_section(system, changes):
    """[System] of a Sugeno system: one defuzzifier, and AggMethod the
    aggregation with which Octave merges the singletons of equal value (the
    first output's; 'sum' for outputs that merge none)."""
    views = [system.variable(name) for name in system.outputs]
    names = written_names(SUGENO_DEFUZZ, "FIS")
    written, merge = names[views[0].defuzzifier], views[0].aggregation or "sum"
    for v in views:
        tsukamoto = next((k for k, t in v.terms.items() if t.kind not in ("constant", "linear")), None)
        if tsukamoto is not None:
            kind = v.terms[tsukamoto].kind
            what = "function terms" if kind == "function" else "Tsukamoto outputs"
            _refuse(f"output {v.name!r}: term {tsukamoto!r} is {v.terms[tsukamoto]!r}; FIS has no {what} "
                    "(a Sugeno output's terms are constant or linear)")
        nearest(changes, names[v.defuzzifier] != written,
                f"output {v.name!r}: {v.defuzzifier!r} written as DefuzzMethod='{written}'")
        nearest(changes, (v.aggregation or "sum") != merge or v.aggregation is None,
                f"output {v.name!r}: " + (f"its singletons merged with {merge!r}" if v.aggregation is None else
                                          f"its merge with {v.aggregation!r} written as {merge!r}") +
                " (Octave's AggMethod)")
        nearest(changes, v.when_no_rule_fires == "raise" or not math.isnan(v.when_no_rule_fires),
                f"output {v.name!r}: when_no_rule_fires={v.when_no_rule_fires!r} dropped (FIS gives NaN)")
    return _system_lines(system, "sugeno", merge, written, changes)


def _variable_section(kind, i, v, changes):
    if kind == "Input":
        clamping(changes, v, "FIS has none")
    out = ["", f"[{kind}{i}]", f"Name='{v.name}'", f"Range=[{_fmt(v.low)} {_fmt(v.high)}]", f"NumMFs={len(v.terms)}"]
    for k, (term_name, term) in enumerate(v.terms.items(), start=1):
        mf, params = _membership_function(f"{kind.lower()} {v.name!r}: term {term_name!r}", term, changes)
        out.append(f"MF{k}='{term_name}':'{mf}',[{' '.join(_fmt(p) for p in params)}]")
    return out


# The largest double and the one below it: the far end of a top that goes
# on for ever, as trapmf's strictly increasing feet need two.
FAR = (math.nextafter(sys.float_info.max, 0.0), sys.float_info.max)
# The membership functions that fuzzylite adds to the format, which MATLAB
# and Octave cannot evaluate.
FUZZYLITE_ONLY = FUZZYLITE_MFS[:-1]


def _membership_function(where, term, changes):
    """MATLAB's name and parameters for a term: its own function, or an
    equivalent that MATLAB has (``_EQUIVALENTS``); otherwise fuzzylite's
    name, noted as a change (MATLAB and Octave cannot evaluate it).  A
    function that Octave refuses with these parameters is a caveat."""
    if term.kind not in SHAPES:
        _refuse(f"{where}: FIS has no membership function for the shape {term.kind!r}")
    written = _EQUIVALENTS[term.kind](term) if term.kind in _EQUIVALENTS else None
    if written is not None:
        mf, params, exact = written
        nearest(changes, not exact, f"{where}: {term!r} written as MATLAB's {mf} [{' '.join(map(_fmt, params))}] "
                "(the same lines; its degrees computed by a division, within a rounding, and 0 past 1.8e308)")
        return mf, params
    mf, order = SHAPES[term.kind]
    params = list(term.params)
    if order is not None:
        params = [0.0] * len(order)
        for ours, theirs in enumerate(order):
            params[theirs] = term.params[ours]
    nearest(changes, mf in FUZZYLITE_ONLY, f"{where}: {term!r} written as fuzzylite's {mf}: fuzzylite reads it; MATLAB "
            "and Octave cannot evaluate the file")
    params = _strict_feet(mf, params)
    caveat(changes, _octave_refuses(mf, params), f"{where}: Octave refuses {mf} [{' '.join(map(_fmt, params))}] "
           f"({_octave_refuses(mf, params)}); MATLAB evaluates it")
    return mf, params


def _strict_feet(mf, params):
    """The parameters of a trimf or trapmf with a vertical side moved to the
    adjacent double, so that the feet increase strictly as Octave needs:
    the same degrees at every value.  Not for a triangle whose reciprocal
    width would overflow there (a side at 0): its caveat says so."""
    if mf not in ("trimf", "trapmf"):
        return params
    moved = list(params)
    if moved[0] == moved[1]:
        moved[0] = math.nextafter(moved[0], -math.inf)
    if moved[-2] == moved[-1]:
        moved[-1] = math.nextafter(moved[-1], math.inf)
    # A trapezoid divides by its widths; a triangle multiplies by their
    # reciprocals, which must stay finite.
    widths = [moved[1] - moved[0], moved[-1] - moved[-2]]
    if not all(map(math.isfinite, moved)) or (mf == "trimf" and not all(math.isfinite(1.0 / w) for w in widths)):
        return params
    return moved


def _octave_refuses(mf, params):
    """Why Octave's toolkit refuses MATLAB's ``mf`` with ``params``, or
    None: its feet and peaks must increase strictly, a bell's slope be whole."""
    if mf == "trimf" and not params[0] < params[1] < params[2]:
        return "its feet and peak must increase strictly"
    if mf == "trapmf" and not params[0] < params[1] <= params[2] < params[3]:
        return "its feet must lie strictly outside its top"
    if mf == "gbellmf" and not float(params[1]).is_integer():
        return "a bell's slope must be a whole number"
    return None


def _rectangle(term):
    """A trapmf whose sides rise and fall between adjacent doubles: the
    same degrees at every value, in MATLAB, Octave and here."""
    a, b = term.params
    feet = math.nextafter(a, -math.inf), math.nextafter(b, math.inf)
    return ("trapmf", [feet[0], a, b, feet[1]], True) if all(map(math.isfinite, feet)) else None


def _ramp(term):
    """A trapmf of the same rising or falling line, its top going on to the
    largest double."""
    start, end = term.params
    return "trapmf", ([start, end, *FAR] if start < end else [-FAR[1], -FAR[0], end, start]), False


def _piecewise(term):
    """A trapmf for points that rise from 0 to 1, stay at 1 and fall to 0
    (either side may be missing: the top then goes on to the largest
    double); None for other points."""
    xs, ys = term.params[::2], term.params[1::2]
    top = [k for k, y in enumerate(ys) if y == 1.0]
    if not top or any(y not in (0.0, 1.0) for y in ys) or top != list(range(top[0], top[-1] + 1)):
        return None
    first, last = top[0], top[-1]
    rise = [xs[first - 1], xs[first]] if first else [-FAR[1], -FAR[0]]
    fall = [xs[last], xs[last + 1]] if last + 1 < len(xs) else list(FAR)
    return "trapmf", rise + fall, False


_EQUIVALENTS = {"rectangle": _rectangle, "ramp": _ramp, "piecewise": _piecewise}


def _first(table, value):
    """The name written for a method: the first of its names."""
    name = next((k for k, v in table.items() if v == value), None)
    if name is None:
        _refuse(f"FIS has no name for {value!r}")
    return name


def _rule_row(system, rule, codes, changes):
    node = rule.antecedent
    connective = 2 if isinstance(node, _rules.Or) else 1
    literals = _rules.flatten(node, _rules.Or if connective == 2 else _rules.And)
    names = system.inputs
    row = [0] * len(names)
    for literal in literals:
        negated = False
        if isinstance(literal, _rules.Not):
            literal, negated = literal.operand, True
        if not isinstance(literal, _rules.Proposition) or literal.term is None:
            _refuse(f"rule {rule.text!r}: FIS rules are one flat AND or OR of propositions")
        if literal.variable not in system.inputs:
            _refuse(f"rule {rule.text!r}: FIS rules read inputs only, not the output {literal.variable!r}")
        hedges = list(literal.hedges)
        if hedges and hedges[-1] == "not":
            negated = not negated
            hedges.pop()
        if tuple(hedges) not in POWER_CODES and hedges:
            _refuse(f"rule {rule.text!r}: FIS has Octave's hedges (somewhat, very, cubed, very very) under a NOT, "
                    f"not {' '.join(literal.hedges)!r}")
        k = names.index(literal.variable)
        if row[k]:
            _refuse(f"rule {rule.text!r}: FIS reads each input once per rule")
        index = codes[literal.variable][literal.term]
        # Octave's code: the power p as the fraction p / 10.
        code = index + POWER_CODES[tuple(hedges)] / 10 if hedges else index
        row[k] = -code if negated else code
    _input_order(system, rule, literals, system.disjunction if connective == 2 else system.conjunction, changes)
    outs = [0] * len(system.outputs)
    for k, (output, term) in enumerate(rule.consequents):
        code = codes[output][term]
        hedges = tuple(reversed(rule.consequent_hedges[k])) if rule.consequent_hedges else ()
        if hedges and (hedges not in ROOT_CODES or system.variable(output).defuzzifier not in SUGENO_DEFUZZ.values()):
            _refuse(f"rule {rule.text!r}: FIS has hedges on Sugeno consequents only, Octave's roots of the height "
                    f"(very, somewhat, cube_root, somewhat somewhat), not {' '.join(hedges)!r} on {output!r}")
        outs[system.outputs.index(output)] = code + ROOT_CODES[hedges] / 10 if hedges else code
    return f"{' '.join(map(_fmt, row))}, {' '.join(map(_fmt, outs))} ({_fmt(rule.weight)}) : {connective}"


# The norms whose result does not depend on the order of their operands,
# bit for bit: they pick one of them (or 0).  Two operands commute under
# every norm.
ORDER_FREE = ("minimum", "maximum", "drastic_product", "drastic_sum")


def _input_order(system, rule, literals, norm, changes):
    """A FIS rule has one column for each input, so its propositions read in
    the inputs' order: noted where that order is another and the norm
    rounds differently in it."""
    read = [getattr(p, "operand", p).variable for p in literals]
    ordered = sorted(read, key=system.inputs.index)
    # The propositions fold from the left, and the first two commute.
    nearest(changes, read[2:] != ordered[2:] and norm not in ORDER_FREE,
            f"rule {rule.text!r}: its propositions written in the inputs' order ({', '.join(ordered)}), as FIS has "
            f"a column for each input; the {norm} of three or more rounds differently in another order")


def _refuse(message):
    raise FormatError(message)
