"""python -m quorinlogic: convert, evaluate, plot, describe and explain fuzzy systems in their files (FIS, FLL,
FCL).

    python -m quorinlogic convert IN OUT [--strict]
    python -m quorinlogic evaluate SYSTEM INPUTS.csv [-o OUT.csv]
    python -m quorinlogic plot SYSTEM OUT.png
    python -m quorinlogic describe SYSTEM
    python -m quorinlogic explain SYSTEM NAME=VALUE ...
    python -m quorinlogic export-c SYSTEM DIRECTORY [--prefix P] [--numeric double|float|q16.16]

Formats are told by the files' suffixes: .fis (MATLAB, Octave), .fll
(fuzzylite), .fcl (IEC 61131-7), .fml or .xml (IEEE 1855).  INPUTS.csv has a
header row naming the system's inputs (in any order; other columns are
copied through); the output has the same rows with a column per output.
Warnings (a setting the target format cannot hold exactly) go to standard
error; errors exit with status 1 and the message.
"""

import argparse
import csv
import io
import sys
import warnings

import numpy as np

from . import formats

# Rows evaluated at a time: the progress is reported between them.
_CHUNK = 1_000_000
# What each command's SYSTEM argument reads: every suffix a format is registered for.
SYSTEM_FILE = "the system's file (.fis, .fll, .fcl, .fml or .xml)"


def _convert(args):
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always", formats.FormatWarning)
        formats.save(formats.load(args.input), args.output, strict=args.strict)
    for warning in seen:
        print(f"python -m quorinlogic convert: warning: {warning.message}", file=sys.stderr)


def _evaluate(args):
    system = formats.load(args.system)
    # utf-8-sig: a spreadsheet's byte order mark is not part of the first column's name.
    with open(args.inputs, newline="", encoding="utf-8-sig") as f:
        reader = csv.reader(f)
        try:
            header = [h.strip() for h in next(reader)]
            rows = list(reader)
        except StopIteration:
            raise ValueError(f"{args.inputs}: empty file; the first row must name the inputs") from None
        except csv.Error as error:  # a field over the csv module's limit of 131,072 characters
            raise ValueError(f"{args.inputs}, line {reader.line_num}: {error}") from None
    missing = [n for n in system.inputs if n not in header]
    if missing:
        raise ValueError(f"{args.inputs}: no column for the input {missing[0]!r} (the header has {', '.join(header)})")
    for line, row in enumerate(rows, start=2):
        if len(row) != len(header):
            raise ValueError(f"{args.inputs}, line {line}: {len(row)} fields where the header has {len(header)}")
    columns = {}
    for n in system.inputs:
        k = header.index(n)
        try:
            columns[n] = np.array([row[k] for row in rows], dtype=np.float64)
        except ValueError:
            line, cell = next((line, row[k]) for line, row in enumerate(rows, start=2) if not _is_number(row[k]))
            raise ValueError(f"{args.inputs}, line {line}, column {k + 1} ({n!r}): {cell!r} is not a number") from None
    results = {o: np.empty(len(rows)) for o in system.outputs}
    for start in range(0, len(rows), _CHUNK):
        part = {n: c[start:start + _CHUNK] for n, c in columns.items()}
        for name, values in system.evaluate(part).items():
            results[name][start:start + len(values)] = values
        if len(rows) > _CHUNK:
            done = min(start + _CHUNK, len(rows))
            print(f"\r{done:,} of {len(rows):,} rows ({100 * done // len(rows)} %)", end="", file=sys.stderr)
    if len(rows) > _CHUNK:
        print(file=sys.stderr)
    out = open(args.output, "w", newline="", encoding="utf-8") if args.output else io.TextIOWrapper(
        sys.stdout.buffer, encoding="utf-8", newline="", write_through=True)
    try:
        writer = csv.writer(out)
        writer.writerow(header + list(system.outputs))
        for i, row in enumerate(rows):
            writer.writerow(row + [repr(float(results[o][i])) for o in system.outputs])
    finally:
        if args.output:
            out.close()
        else:
            out.detach()


def _is_number(text):
    try:
        float(text)
    except ValueError:
        return False
    return True


def _plot(args):
    system = formats.load(args.system)
    try:
        import matplotlib  # type: ignore[import-not-found]  # optional  # noqa: F401
    except ImportError:
        raise ValueError('plot needs matplotlib: pip install ".[plot]"') from None
    from . import plot

    # A Figure outside pyplot needs no display, whatever the backend.
    plot.system(system).savefig(args.output, dpi=80)


def _describe(args):
    system = formats.load(args.system)
    print(repr(system))
    for k, block in enumerate(system.blocks, start=1):
        name = "" if block.name is None else f" {block.name!r}"
        count = len(block.rules)
        print(f"rule block {k}{name}: {block.kind}, {count} rule{'' if count == 1 else 's'}, "
              f"activation {block.activation!r}")


def _explain(args):
    system = formats.load(args.system)
    values = {}
    for item in args.values:
        name, sep, value = item.partition("=")
        if not sep or not _is_number(value):
            raise ValueError(f"expected NAME=NUMBER, not {item!r}")
        if name in values:
            raise ValueError(f"the input {name!r} is given twice")
        values[name] = float(value)
    outputs, rules = system.locations(**values)
    for name, value in outputs.items():
        print(f"{name} = {value!r}")
    blocks = [(b.name, len(b.rules)) for b in system.blocks]
    labels = [f" (block {name!r})" if name is not None and len(blocks) > 1 else "" for name, n in blocks for _ in range(n)]
    for k, ((text, height, consequents), label) in enumerate(zip(rules, labels), start=1):
        print(f"rule {k}{label}: {text}")
        for output, term, h, value in consequents:
            at = "" if value is None else f", at {value!r}"
            print(f"  {output} is {term}: height {h!r}{at}")
    # Then what each rule gave each output, in words.
    print()
    print(system.explain(**values).summary())


def _export_c(args):
    from ._export_c import export_c

    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always", formats.FormatWarning)
        system = formats.load(args.system)
    for warning in seen:
        print(f"python -m quorinlogic export-c: warning: {warning.message}", file=sys.stderr)
    for path in export_c(system, args.directory, args.prefix, args.numeric):
        print(path)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m quorinlogic", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    convert = commands.add_parser(
        "convert", help="write a system in another format", description=(
            "Reads IN and writes OUT, each in the format of its suffix (.fis, .fll, .fcl, .fml or .xml).  A setting "
            "OUT's format "
            "cannot hold exactly is written as the nearest it can, with a warning that names it and the largest "
            "change of the outputs measured where systems change: the terms' breakpoints, random rows, rows outside "
            "the ranges."))
    convert.add_argument("input", metavar="IN", help="the system's file")
    convert.add_argument("output", metavar="OUT", help="the file to write")
    convert.add_argument("--strict", action="store_true",
                         help="refuse (exit 1) instead of writing the nearest settings")
    evaluate = commands.add_parser(
        "evaluate", help="evaluate a system on the rows of a CSV file", description=(
            "Evaluates SYSTEM on every row of INPUTS.csv, whose header names the system's inputs (other columns are "
            "copied through), and writes the rows with a column per output."))
    evaluate.add_argument("system", metavar="SYSTEM", help=SYSTEM_FILE)
    evaluate.add_argument("inputs", metavar="INPUTS.csv", help="the rows to evaluate, with a header row")
    evaluate.add_argument("-o", "--output", metavar="OUT.csv", help="the CSV file to write (default: standard output)")
    plot = commands.add_parser(
        "plot", help="draw a system's terms and, for two inputs, its surfaces", description=(
            "Draws the terms of every variable of SYSTEM and, for a system of two inputs, each output's surface, "
            "into one PNG file (needs matplotlib: pip install \".[plot]\")."))
    plot.add_argument("system", metavar="SYSTEM", help=SYSTEM_FILE)
    plot.add_argument("output", metavar="OUT.png", help="the picture to write")
    describe = commands.add_parser(
        "describe", help="print a system's variables and rules",
        description="Prints the variables of SYSTEM, with their ranges and terms, its rules, and the kind of each "
                    "rule block (mamdani, takagi-sugeno, tsukamoto or hybrid).")
    describe.add_argument("system", metavar="SYSTEM", help=SYSTEM_FILE)
    explain = commands.add_parser(
        "explain", help="evaluate a system once, rule by rule", description=(
            "Evaluates SYSTEM for one value of each input and prints its outputs, then each rule with the height "
            "each consequent fires with and, for a Takagi-Sugeno output, the value it weighs, then each rule that "
            "fired with its share of each output, in words."))
    explain.add_argument("system", metavar="SYSTEM", help=SYSTEM_FILE)
    explain.add_argument("values", metavar="NAME=VALUE", nargs="+", help="one value per input")
    export = commands.add_parser(
        "export-c", help="write a system as dependency-free C99", description=(
            "Writes SYSTEM as <prefix>.h and <prefix>.c in DIRECTORY: int <prefix>_evaluate(inputs, outputs), no "
            "heap, no writable globals, no I/O.  In double it gives the bits of the engine where the build keeps "
            "IEEE arithmetic as written (no fused multiply-add contraction, no fast-math)."))
    export.add_argument("system", metavar="SYSTEM", help=SYSTEM_FILE)
    export.add_argument("directory", metavar="DIRECTORY", help="where the two files go")
    export.add_argument("--prefix", metavar="P", help="a C identifier naming the files and the function "
                        "(default: from the system's name)")
    export.add_argument("--numeric", choices=("double", "float", "q16.16"), default="double",
                        help="the type of every value (q16.16: fixed point, for piecewise-linear systems)")
    args = parser.parse_args(argv)
    try:
        {"convert": _convert, "evaluate": _evaluate, "plot": _plot, "describe": _describe,
         "explain": _explain, "export-c": _export_c}[args.command](args)
    except (OSError, ValueError, TypeError) as error:
        print(f"python -m quorinlogic {args.command}: error: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
