"""The long fuzz run of the file readers and the rule parser: random
mutations of the test texts, of fuzzylite's examples (where Debian's
fuzzylite package is installed) and of JFML's FML examples (where
../shared/fml is beside the checkout), read with `quorinlogic.loads`; a
system that loads is also written back (in its own format and the three
others) and evaluated.  Reading and writing may raise nothing but FormatError (their
warnings are left aside), evaluating nothing but the ValueError of a
system's "raise" policies, and no input may take more than a second.

    python tests/fuzz/formats.py [--seconds 600] [--seed 1]

Prints the number of inputs, how many loaded, and every other exception
with an input that raised it (exit status 1 then).  The pytest suite runs a
short version (tests/test_formats.py).
"""

import argparse
import glob
import random
import sys
import time
import traceback
import warnings
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import quorinlogic as ql  # noqa: E402
from conftest import FML_SHARED  # noqa: E402
from test_fml import FML  # noqa: E402
from test_formats import FCL, FIS, FLL  # noqa: E402

PIECES = list("()[],:;.=' \n-0123456789eEnai#%/*") + [
    "inf", "nan", "1e308", "Triangle", "is", "and", "or", "not", "very", "(" * 40, ")" * 40, "then", "with",
    # What blocks, activations, functions and Tsukamoto outputs are written with.
    "RuleBlock:", "RULEBLOCK", "activation:", "Highest", "Threshold", "Proportional", "Function", "sin(", "~", "^",
    "Tsukamoto", "Ramp", "Concave", "| NC", "lock-previous: true",
    # FML's markup, its entities and what names its parts.
    "<", ">", "/>", "</", '"', "&amp;", "&lt;", "&e;", "<!DOCTYPE x>", "<![CDATA[", "]]>", "<!--", "-->", "modifier=",
    "<clause>", "<rule>", "param1=", "tskValue", "mamdaniRuleBase", "complement=\"true\""]


def texts():
    found = {"fll": [FLL], "fis": [FIS], "fcl": [FCL], "fml": [FML]}
    for fmt in ("fll", "fis", "fcl"):
        for path in glob.glob(f"/usr/share/doc/fuzzylite/examples/**/*.{fmt}", recursive=True):
            found[fmt].append(Path(path).read_text())
    found["fml"] += [path.read_text() for path in sorted((FML_SHARED / "examples").glob("*.xml"))]
    return found


def mutate(rng, text):
    chars = list(text)
    for _ in range(rng.randint(1, 10)):
        at = rng.randrange(len(chars))
        what, piece = rng.random(), rng.choice(PIECES)
        if what < 0.4:
            chars[at] = piece
        elif what < 0.7:
            del chars[at]
        else:
            chars.insert(at, piece)
    return "".join(chars)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    rng, sources = random.Random(args.seed), texts()
    escaped, slow, count, loaded = {}, [], 0, 0
    tally = {fmt: [0, 0] for fmt in sources}  # inputs, loaded
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        fmt = rng.choice(list(sources))
        text = mutate(rng, rng.choice(sources[fmt]))
        tally[fmt][0] += 1
        start = time.monotonic()
        try:
            try:
                system = ql.loads(text, fmt)
            except ql.FormatError:
                continue
            loaded += 1
            tally[fmt][1] += 1
            for target in sources:
                try:
                    system.dumps(target)
                except ql.FormatError:
                    pass
            try:
                system(**{name: 0.5 for name in system.inputs})
            except ValueError as error:
                if "no rule fires" not in str(error) and "is NaN" not in str(error):
                    raise
        except Exception as error:  # noqa: BLE001 - what the run looks for
            where = traceback.extract_tb(error.__traceback__)[-1]
            escaped.setdefault((type(error).__name__, where.filename, where.lineno), text)
        finally:
            if time.monotonic() - start > 1.0:
                slow.append(text)
            count += 1
    print(f"{count:,} inputs, {loaded:,} loaded, {len(escaped)} kinds of escaped exception, {len(slow)} slow")
    print("; ".join(f"{fmt}: {n:,} inputs, {k:,} loaded" for fmt, (n, k) in tally.items()))
    for (kind, filename, line), text in escaped.items():
        print(f"{kind} at {filename}:{line} for {text[:200]!r}")
    return 1 if escaped or slow else 0


if __name__ == "__main__":
    sys.exit(main())
