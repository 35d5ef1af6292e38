"""python -m quorinlogic: convert, evaluate, plot and describe systems in
their files (FIS, FLL, FCL).

    python -m quorinlogic convert IN OUT
    python -m quorinlogic evaluate SYSTEM INPUTS.csv [-o OUT.csv]
    python -m quorinlogic plot SYSTEM OUT.png
    python -m quorinlogic describe SYSTEM

INPUTS.csv has a header row naming the system's inputs (in any order; other
columns are copied through); the output has the same rows with a column
per output.  Errors exit with status 1 and the message.
"""

import argparse
import csv
import io
import sys

import numpy as np

from . import formats

# Rows evaluated at a time: the progress is reported between them.
_CHUNK = 1_000_000


def _convert(args):
    formats.load(args.input).save(args.output)


def _evaluate(args):
    system = formats.load(args.system)
    with open(args.inputs, newline="", encoding="utf-8") as f:
        reader = csv.reader(f)
        try:
            header = [h.strip() for h in next(reader)]
        except StopIteration:
            raise ValueError(f"{args.inputs}: empty file; the first row must name the inputs") from None
        rows = list(reader)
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
        except ValueError as error:
            raise ValueError(f"{args.inputs}: the column {n!r} must hold numbers ({error})") from None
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


def _plot(args):
    system = formats.load(args.system)
    try:
        import matplotlib  # type: ignore[import-not-found]  # optional
    except ImportError:
        raise ValueError('plot needs matplotlib: pip install ".[plot]"') from None
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt  # type: ignore[import-not-found]  # optional

    from . import plot

    variables = list(system.inputs) + list(system.outputs)
    surface = len(system.inputs) == 2
    panels = len(variables) + (len(system.outputs) if surface else 0)
    columns = min(3, panels)
    rows = -(-panels // columns)
    fig = plt.figure(figsize=(5 * columns, 4 * rows))
    for k, name in enumerate(variables):
        plot.terms(system, name, ax=fig.add_subplot(rows, columns, k + 1))
    if surface:
        for k, output in enumerate(system.outputs):
            ax = fig.add_subplot(rows, columns, len(variables) + k + 1, projection="3d")
            plot.surface(system, *system.inputs, output, ax=ax)
    fig.tight_layout()
    fig.savefig(args.output, dpi=80)


def _describe(args):
    print(repr(formats.load(args.system)))


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m quorinlogic", description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    convert = commands.add_parser("convert", help="write a system in another format (from the suffixes)")
    convert.add_argument("input")
    convert.add_argument("output")
    evaluate = commands.add_parser("evaluate", help="evaluate a system on the rows of a CSV file")
    evaluate.add_argument("system")
    evaluate.add_argument("inputs")
    evaluate.add_argument("-o", "--output", help="the CSV file to write (default: standard output)")
    plot = commands.add_parser("plot", help="draw a system's variables and, for two inputs, its surfaces")
    plot.add_argument("system")
    plot.add_argument("output")
    describe = commands.add_parser("describe", help="print a system's variables and rules")
    describe.add_argument("system")
    args = parser.parse_args(argv)
    try:
        {"convert": _convert, "evaluate": _evaluate, "plot": _plot, "describe": _describe}[args.command](args)
    except (OSError, ValueError) as error:
        print(f"python -m quorinlogic {args.command}: error: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
