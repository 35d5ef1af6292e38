"""What every writer shares: the names a format can hold, and the changes a
writer makes to a system's settings, listed for the FormatWarning."""

import re

from .errors import FormatError


def check_names(system, format, fragments, words=(), name_of=str):
    """Every name of ``system`` (its own, its variables' and their terms'),
    as ``name_of`` writes it, reads back from ``format``: none holds one of
    ``fragments`` (comment marks, delimiters) or is one of ``words`` (the
    format's keywords, in any case)."""
    upper = {w.upper() for w in words}
    for what, original in _names(system):
        name = name_of(original)
        bad = next((f for f in fragments if f in name), None)
        if bad is not None:
            raise FormatError(f"{format} cannot hold the name {name!r} ({what}): {bad!r} means something else there")
        if name.upper() in upper:
            raise FormatError(f"{format} cannot hold the name {name!r} ({what}): it is a keyword there")


def nearest(changes, condition, text):
    """Notes ``text`` among the ``changes`` where ``condition`` holds."""
    if condition:
        changes.append(text)


def check_hedges(system, format, known):
    """Every hedge of the rules is one of ``known``, the format's."""
    for rule in system.parsed_rules:
        for step in rule.program:
            if step[0] == "hedge" and step[1] not in known:
                raise FormatError(f"{format} has no hedge {step[1]!r} (rule {rule.text!r}); its hedges are "
                                  f"{', '.join(known)}")


def _names(system):
    names = [("the system", system.name)] if system.name else []
    for variable in system.inputs + system.outputs:
        names.append(("variable", variable))
        names += [(f"a term of {variable!r}", term) for term in system.variable(variable).terms]
    return names


def fuzzylite_names(system, format, changes):
    """A function giving each name of ``system`` as fuzzylite reads it
    (letters, digits, ``_`` and ``.``; it drops the others), noting the
    names that change.  Two names that would read alike are an error."""
    renamed, seen = {}, {}
    for what, name in _names(system):
        new = re.sub(r"[^A-Za-z0-9_.]", "", name)
        if not new:
            raise FormatError(f"{format}: fuzzylite reads no name in {name!r} ({what})")
        if new != name:
            renamed[name] = new
        if seen.setdefault(new, name) != name and what != "the system":
            raise FormatError(f"{format}: fuzzylite reads {name!r} and {seen[new]!r} as the same name {new!r}")
    nearest(changes, bool(renamed), "names written as fuzzylite reads them: " +
            ", ".join(f"{old!r} as {new!r}" for old, new in renamed.items()))
    return lambda name: renamed.get(name, name)


def renamed_rule(text, name):
    """The rule ``text`` with every word renamed by ``name``."""
    return "".join(name(part) if part.strip() and part not in "()" else part
                   for part in re.split(r"(\s+|[()])", text))
