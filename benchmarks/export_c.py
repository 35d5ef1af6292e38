"""What quorinlogic.export_c's C costs: for the tipping System and every
example file of Debian's fuzzylite package and of Octave's toolkit that
loads, the code size (arm-none-eabi-size of the object: text, data, bss)
and the stack of one call (-fstack-usage and -fcallgraph-info: the deepest
chain of the file's own functions, block activations calling each of
their rules' functions; libm's and the soft floating point's own frames
not included) of a Cortex-M4 build, arm-none-eabi-gcc -mcpu=cortex-m4
-mthumb -Os, in double (soft floating point), in float (its FPU:
-mfloat-abi=hard -mfpu=fpv4-sp-d16) and in q16.16 (integers; "refused"
where the system needs libm); then, on this machine, a plain C loop
over 10^6 rows of the tipping System (gcc -O2) against
System.evaluate(threads=1) on the same rows, best of 5.

    python benchmarks/export_c.py [--rows N] [--out TABLE.md]
"""

import argparse
import glob
import re
import shutil
import subprocess
import sys
import tempfile
import time
import warnings
from pathlib import Path

import numpy as np

import quorinlogic as ql

EXAMPLES = Path("/usr/share/doc/fuzzylite/examples")
TOOLKIT = sorted(glob.glob("/usr/share/octave/packages/fuzzy-logic-toolkit-*"))
CORTEX_M4 = ["arm-none-eabi-gcc", "-mcpu=cortex-m4", "-mthumb", "-Os", "-std=c99", "-pedantic", "-Wall", "-Wextra",
             "-Werror"]
FPU = ["-mfloat-abi=hard", "-mfpu=fpv4-sp-d16"]


def tipping():
    s = ql.System("tipping")
    s.input("service", 0, 10, poor=ql.ramp(5, 0), good=ql.ramp(5, 10))
    s.output("tip", 0, 25, low=ql.triangle(0, 5, 10), high=ql.triangle(15, 20, 25))
    s.rule("if service is poor then tip is low")
    s.rule("if service is good then tip is high")
    return s


def systems():
    yield "tipping (the guide's)", tipping()
    files = sorted(glob.glob(str(EXAMPLES / "**" / "*.f[ilc][sl]"), recursive=True))
    files += sorted(glob.glob(f"{TOOLKIT[-1]}/*.fis")) if TOOLKIT else []
    for path in files:
        label = path.replace(str(EXAMPLES) + "/", "") if path.startswith(str(EXAMPLES)) else \
            "octave toolkit/" + Path(path).name
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ql.FormatWarning)
            try:
                yield label, ql.load(path)
            except (ql.FormatError, ValueError):
                continue


def stack(ci, su):
    """The deepest chain of the file's own functions (bytes)."""
    frames = {}
    for line in su.read_text().splitlines():
        where, size, _ = line.split("\t")
        frames[where.rsplit(":", 1)[-1]] = int(size)
    calls = {}
    for source, target in re.findall(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"', ci.read_text()):
        calls.setdefault(source.rsplit(":", 1)[-1], set()).add(target.rsplit(":", 1)[-1])
    # An activation calls its block's rules through a pointer.
    blocks = {f for f in frames if f.startswith("ql_block")}
    for f in frames:
        if f.startswith(("ql_first_last", "ql_highest_lowest", "ql_proportional", "ql_threshold")):
            calls.setdefault(f, set()).update(blocks)

    def deepest(f, seen=()):
        below = [deepest(g, seen + (f,)) for g in calls.get(f, ()) if g in frames and g not in seen]
        return frames[f] + max(below, default=0)

    return max(deepest(f) for f in frames if f.endswith("_evaluate"))


def cortex_m4(s, directory, numeric):
    _, source = ql.export_c(s, directory, "system", numeric)
    obj = directory / f"system_{numeric}.o"
    subprocess.run(CORTEX_M4 + (FPU if numeric == "float" else []) + [
        "-fstack-usage", "-fcallgraph-info=su", "-c", str(source), "-o", str(obj)], check=True, cwd=directory)
    text, data, bss = subprocess.run(["arm-none-eabi-size", str(obj)], capture_output=True, text=True,
                                     check=True).stdout.splitlines()[1].split()[:3]
    return int(text), int(data), int(bss), stack(obj.with_suffix(".ci"), obj.with_suffix(".su"))


DRIVER = r"""#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include "system.h"
int main(int argc, char **argv) {
  long n = atol(argv[1]);
  double *in = malloc(sizeof(double) * n), out[1], sum = 0.0, best = 1e30;
  FILE *f = fopen(argv[2], "rb");
  if (!in || !f || fread(in, sizeof(double), n, f) != (size_t)n) return 1;
  for (int round = 0; round < 5; ++round) {
    struct timespec a, b;
    sum = 0.0;
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (long i = 0; i < n; ++i) {
      system_evaluate(in + i, out);
      sum += out[0];
    }
    clock_gettime(CLOCK_MONOTONIC, &b);
    double t = (b.tv_sec - a.tv_sec) + 1e-9 * (b.tv_nsec - a.tv_nsec);
    best = t < best ? t : best;
  }
  printf("%.9f %.17g\n", best, sum);
  return 0;
}
"""


def desktop(rows, directory):
    s = tipping()
    ql.export_c(s, directory, "system")
    x = np.random.default_rng(1).uniform(0, 10, rows)
    x.tofile(directory / "rows.bin")
    (directory / "driver.c").write_text(DRIVER)
    cc = shutil.which("gcc") or shutil.which("cc")
    subprocess.run([cc, "-std=c99", "-O2", str(directory / "system.c"), str(directory / "driver.c"), "-o",
                    str(directory / "driver"), "-lm"], check=True)
    seconds, total = subprocess.run([str(directory / "driver"), str(rows), str(directory / "rows.bin")],
                                    capture_output=True, text=True, check=True).stdout.split()
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        want = s.evaluate({"service": x}, threads=1)["tip"]
        best = min(best, time.perf_counter() - start)
    # The same sum, in row order, of the same values: the loop computed the engine's bits.
    same = float(total) == float(np.cumsum(want)[-1])
    return float(seconds), best, same


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--out")
    args = parser.parse_args(argv)
    lines = []
    if shutil.which("arm-none-eabi-gcc"):
        lines += ["| system | double: text / data / bss (bytes) | stack | float (FPU) | stack | q16.16 | stack |",
                  "|---|---|---|---|---|---|---|"]
        with tempfile.TemporaryDirectory() as tmp:
            for label, s in systems():
                d = Path(tempfile.mkdtemp(dir=tmp))
                cells = []
                for numeric in ("double", "float", "q16.16"):
                    try:
                        text, data, bss, depth = cortex_m4(s, d, numeric)
                    except ValueError:  # what needs libm, in fixed point
                        cells += ["refused", ""]
                        continue
                    cells += [f"{text:,} / {data} / {bss}", f"{depth:,}"]
                lines.append(f"| {label} | {' | '.join(cells)} |")
                print(lines[-1], flush=True)
    else:
        print("no arm-none-eabi-gcc (Debian's gcc-arm-none-eabi): no Cortex-M4 sizes", file=sys.stderr)
    with tempfile.TemporaryDirectory() as tmp:
        c, engine, same = desktop(args.rows, Path(tmp))
    lines += ["", f"tipping, {args.rows:,} rows: the exported C in a plain loop (gcc -O2) {c * 1e3:.1f} ms "
              f"({c / args.rows * 1e9:.1f} ns a row); System.evaluate(threads=1) {engine * 1e3:.1f} ms "
              f"({engine / args.rows * 1e9:.1f} ns a row); the same sum of outputs: {same}"]
    print(lines[-1])
    if args.out:
        Path(args.out).write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
