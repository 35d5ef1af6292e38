"""What every reader refuses, and how it says so, written once for the
three formats: a value outside a format's table, an unknown key, a
variable, block or rule that System refuses, and a rule that needs a
connective or an implication that its block lacks."""

import re

from ..rules import closest, parse
from ..system import TAKAGI_SUGENO, term_misfit
from .errors import FormatError


def choice(lines, value, table, what, said=None):
    """``table[value]``; otherwise an error naming the value (as ``said``,
    or as "the <what> 'value'"), the known ones and the closest."""
    if value not in table:
        said = f"the {what} {value!r}" if said is None else said
        lines.fail(f"{said} is not supported (known: {', '.join(table)}){closest(value, table)}")
    return table[value]


def known_key(lines, key, known, where, word="key", also=()):
    """Refuses a ``key`` that is not one of ``known`` in ``where``,
    suggesting the closest of those and of ``also`` (words that may stand
    there too, such as the starts of other parts)."""
    if key not in known:
        lines.fail(f"unknown {word} {key!r} in {where}{closest(key, sorted(set(known) | set(also)))}")


def add_variable(lines, name, add, *args, line=None, **kwargs):
    """``add(name, *args, **kwargs)`` (System.input or System.output), its
    refusal reported as the file's, naming the variable once."""
    try:
        add(name, *args, **kwargs)
    except FormatError:
        raise
    except (TypeError, ValueError) as error:
        if line is not None:
            lines.at = line
        lines.fail_for(name, error)


def value_terms_fit(lines, system, line_of):
    """Every linear term has a coefficient per input and the constant, and
    every function reads the system's variables only, checked once the
    variables are all read (the error at the output's line,
    ``line_of(name)``)."""
    for name in system.outputs:
        for key, term in system.variable(name).terms.items():
            misfit = term_misfit(name, key, term, system.inputs, system.outputs)
            if misfit:
                lines.fail(misfit, line=line_of(name))


def add_block(lines, system, block, has_conjunction=True, has_disjunction=True, has_implication=True, reading=None,
              **settings):
    """A rule block of the file (a dict with its "name", "line" and "rules",
    each rule as (text, line)), added to ``system`` with ``settings`` (as
    System.block takes them) and its rules.  A block whose name System
    refuses is refused at its line; so is a rule that needs the
    conjunction or disjunction the block lacks, or a block without an
    implication that has a rule for a sampled output (fuzzylite refuses to
    evaluate them).  ``reading(parsed_rule)`` gives the text of a rule as
    the format means it, where the two differ."""
    lines.at = block["line"]
    try:
        target = system.block(block["name"] or None, **settings)
    except (TypeError, ValueError) as error:
        lines.fail(f"rule block {block['name']!r}: {error}")
    # The variables' terms, read once for all the rules (which add none).
    terms = [{n: system.variable(n).terms for n in names} for names in (system.inputs, system.outputs)]
    for text, line in block["rules"]:
        lines.at = line
        try:
            parsed = parse(text, *terms)
            if reading is not None:
                text = reading(parsed)
            target.rule(text)
        except ValueError as error:
            lines.fail(str(error))
        antecedent = [w.lower() for w in _antecedent_words(text)]
        for word, present, what in (("and", has_conjunction, "conjunction"), ("or", has_disjunction, "disjunction")):
            if not present and word in antecedent:
                lines.fail(f"the rule {text!r} uses {word!r} but the rule block has no {what}")
        # The consequents as parsed here: those of the rule as added (the
        # reading changes hedges only), without the block's every rule.
        sampled = [o for o, _ in parsed.consequents if system.variable(o).defuzzifier not in TAKAGI_SUGENO]
        if not has_implication and sampled:
            lines.at = block["line"]
            lines.fail(f"the rule block has no implication, which fuzzylite needs to evaluate its rule {text!r} "
                       f"for the output {sampled[0]!r}")
    return target


def _antecedent_words(text):
    words = re.findall(r"\(|\)|[^\s()]+", text)
    lowered = [w.lower() for w in words]
    return words[:lowered.index("then")] if "then" in lowered else words
