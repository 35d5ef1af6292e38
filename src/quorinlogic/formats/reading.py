"""What every reader refuses, and how it says so, written once for the
three formats: a value outside a format's table, an unknown key, more than
one rule block, a variable or rule that System refuses, and a rule that
reads an output (of a chained system) or needs a connective that the block
lacks."""

import re

from ..rules import closest
from ..system import linear_misfit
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


def single_rule_block(lines, blocks):
    """The one rule block of a file (or None); a second is refused at its
    line."""
    if len(blocks) > 1:
        lines.at = blocks[1]["line"]
        lines.fail("more than one rule block is not supported")
    return blocks[0] if blocks else None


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


def linear_terms_fit(lines, system, line_of):
    """Every linear term has a coefficient per input and the constant,
    checked once the inputs are all read (the error at the output's line,
    ``line_of(name)``)."""
    for name in system.outputs:
        for key, term in system.variable(name).terms.items():
            misfit = linear_misfit(name, key, term, len(system.inputs))
            if misfit:
                lines.fail(misfit, line=line_of(name))


def add_rules(lines, system, rules, outputs, conjunction=True, disjunction=True):
    """Text rules, each with its line.  A rule that reads an output (of a
    chained system) is refused as such, and so is one that needs the
    conjunction or disjunction the block lacks (fuzzylite refuses to
    evaluate it)."""
    for text, line in rules:
        lines.at = line
        try:
            system.rule(text)
        except ValueError as error:
            read = output_read(text, outputs)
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


def output_read(text, outputs):
    """The first output that the antecedent of ``text`` reads as a
    variable (a name followed by ``is``), or None."""
    words = _antecedent_words(text)
    for k in range(len(words) - 1):
        if words[k] in outputs and words[k + 1].lower() == "is":
            return words[k]
    return None
