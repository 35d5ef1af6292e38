"""Docstring pieces that several public functions share, written once and
put into each docstring when its module is imported, so that every
docstring (and its doctest) still stands alone.  Docstrings are None under
python -OO: then nothing is done."""

import textwrap


def _split(doc, where):
    """(text before the Examples heading, its indent, the heading with its
    underline, the examples); a developer's error if there is none."""
    head, heading, rest = doc.partition("Examples\n")
    if not heading:
        raise ValueError(f"{where}: its docstring has no Examples section")
    indent = head[len(head.rstrip(" ")):]
    underline, newline, examples = rest.partition("\n")
    return head[:len(head) - len(indent)], indent, indent + heading + underline + newline, examples


def before_examples(sections):
    """Puts numpydoc ``sections`` (unindented) just before the Examples."""
    def apply(function):
        if function.__doc__:
            head, indent, heading, examples = _split(function.__doc__, function.__qualname__)
            function.__doc__ = head + textwrap.indent(sections.strip("\n") + "\n\n", indent) + heading + examples
        return function
    return apply


def examples_from(setup):
    """Starts the Examples with the doctest lines ``setup`` (unindented)."""
    def apply(function):
        if function.__doc__:
            head, indent, heading, examples = _split(function.__doc__, function.__qualname__)
            function.__doc__ = head + heading + textwrap.indent(setup.strip("\n") + "\n", indent) + examples
        return function
    return apply
