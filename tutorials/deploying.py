"""Deploying a system
===================

``ql.export_c(system, directory)`` writes a System as two files of plain
C99, ``<prefix>.h`` and ``<prefix>.c``, for a microcontroller, a PLC or
any program in C::

    python -m quorinlogic export-c SYSTEM DIRECTORY [--prefix P] [--numeric double|float|q16.16]

The code needs no library but libm (and only where a formula calls it:
``exp``, ``pow``, ``sqrt``, ``cos``, ``log`` and the functions of
``function`` terms), allocates nothing, has no writable globals and does
no I/O: the state of a row is one structure on the stack, whose size the
header gives, and the constants (each output's samples and each
consequent's sampled set) are ``static const`` tables, which a
microcontroller keeps in flash.  Every kind of system exports: Mamdani
with every shape, norm, hedge and defuzzifier; Takagi-Sugeno with
constant, linear and ``function`` terms (each formula becomes a C
expression, so there is no parser at run time); Tsukamoto; rule blocks
with their activation methods; chained and hybrid systems.

In ``double`` the function gives the bits of ``System.evaluate``: it is
written from the plan the engine evaluates, operation for operation in the
engine's order.  That holds where the build keeps IEEE arithmetic as
written: no contraction of ``a * b + c`` into a fused multiply-add and no
fast-math.  The file says so (``#pragma STDC FP_CONTRACT OFF``, which clang
honours; GCC turns contraction off under ``-std=c99``) and refuses, at
compile time, ``-ffast-math`` and a GCC build in a GNU mode for a target
with fused multiply-add.  With ``numeric="float"`` every value, table and
call is ``float`` (``expf``, ...), for processors whose floating-point unit
is single precision, such as the Cortex-M4's.
"""

# %%
# The tipping System, exported
# ----------------------------
import math
import shutil
import subprocess
from pathlib import Path

import quorinlogic as ql

s = ql.System("tipping")
s.input("service", 0, 10, poor=ql.ramp(5, 0), good=ql.ramp(5, 10))
s.output("tip", 0, 25, low=ql.triangle(0, 5, 10), high=ql.triangle(15, 20, 25))
s.rule("if service is poor then tip is low")
s.rule("if service is good then tip is high")

header, source = ql.export_c(s, "deployed")
print(header.read_text())

# %%
# ``tipping_evaluate`` takes the inputs in ``s.inputs`` order and writes
# the outputs in ``s.outputs`` order.  It returns 0, or a code of the
# header where the System would raise:
#
# - ``when_input_is_nan="nan"`` (the default): a NaN input makes every
#   output NaN, and the call returns 0; under ``"raise"`` the outputs are
#   NaN too and it returns ``TIPPING_NAN_INPUT`` (1).
# - ``clamp=True`` (the System's or an input's own): the input is clamped
#   to its range first, as the System does.
# - ``when_no_rule_fires``: an output that no rule fired takes the value
#   given (NaN by default); under ``"raise"`` it is NaN and the call
#   returns ``TIPPING_NO_RULE_FIRES`` (2).
#
# On a desktop
# ------------
# A program that calls it, compiled with the warnings as errors (at a
# service of 5 neither ramp holds: no rule fires, and the tip is the
# System's ``when_no_rule_fires``, NaN)::
#
#     cc -std=c99 -pedantic -Wall -Wextra -Werror -O2 main.c tipping.c -lm
Path("deployed", "main.c").write_text(r"""#include <stdio.h>
#include "tipping.h"

int main(void) {
  const double service[] = {0.0, 2.5, 5.0, 7.5, 10.0};
  for (int i = 0; i < 5; ++i) {
    double tip[TIPPING_OUTPUTS];
    int code = tipping_evaluate(&service[i], tip);
    printf("%.17g %.17g %d\n", service[i], tip[0], code);
  }
  return 0;
}
""")
cc = shutil.which("cc") or shutil.which("gcc")
if cc:
    flags = ["-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror", "-O2"]
    program = ["main.c", "tipping.c", "-o", "tipping", "-lm"]
    subprocess.run([cc, *flags, *program], cwd="deployed", check=True)
    printed = subprocess.run(["./tipping"], cwd="deployed", capture_output=True,
                             text=True, check=True).stdout
    for line in printed.splitlines():
        service, tip, code = line.split()
        want = s(service=float(service))["tip"]
        same = float(tip) == want or math.isnan(float(tip)) and math.isnan(want)
        print(f"service {service}: tip {tip} (code {code}), as the System gives: {same}")
else:
    print("no C compiler here: the program's lines are above")

# %%
# On a Cortex-M4
# --------------
# Debian's ``gcc-arm-none-eabi`` compiles the same file for an
# ARMv7E-M core, in ``double`` (in software) or in ``float`` on its FPU::
#
#     arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -Os -std=c99 -c tipping.c
#     arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -Os -mfloat-abi=hard \
#         -mfpu=fpv4-sp-d16 -std=c99 -c tipping.c
#
# ``arm-none-eabi-size`` gives the bytes of each part of the object: no
# data and no bss, only code and constant tables (text).  Besides libm and
# the compiler's own soft floating point, the object may call ``memset``:
# GCC turns the loops that clear an output's samples into that call
# (newlib has it; ``-fno-tree-loop-distribute-patterns`` keeps the loops).
ql.export_c(s, "deployed/float", numeric="float")
builds = {"double": ("deployed/tipping.c", []),
          "float": ("deployed/float/tipping.c", ["-mfloat-abi=hard", "-mfpu=fpv4-sp-d16"])}
if shutil.which("arm-none-eabi-gcc"):
    for numeric, (path, fpu) in builds.items():
        obj = Path(path).with_suffix(".o")
        flags = ["-mcpu=cortex-m4", "-mthumb", "-Os", *fpu, "-std=c99", "-pedantic",
                 "-Wall", "-Wextra", "-Werror"]
        subprocess.run(["arm-none-eabi-gcc", *flags, "-c", path, "-o", str(obj)], check=True)
        sizes = subprocess.run(["arm-none-eabi-size", str(obj)], capture_output=True,
                               text=True, check=True)
        text, data, bss = sizes.stdout.splitlines()[1].split()[:3]
        print(f"{numeric}: text {text} bytes, data {data}, bss {bss}")
else:
    print("no arm-none-eabi-gcc here (Debian's gcc-arm-none-eabi)")

# %%
# ``benchmarks/export_c.py`` prints these sizes for every example file of
# fuzzylite and Octave, with the stack of one call (``-fstack-usage``): for
# this System 3,076 bytes of text and 920 of stack in ``double``, 1,640 and
# 448 in ``float``, 1,804 and 472 in ``q16.16`` (below; most of the stack
# is the output's 101 samples).  It
# also times a plain C loop over 10\ :sup:`6` rows (``gcc -O2``) against
# ``s.evaluate(threads=1)`` on the same rows: about 104 ns a row for the
# loop, 42 for the engine's batch, which evaluates rows in vector lanes;
# both give the same bits.
#
# q16.16
# ------
# ``numeric="q16.16"`` writes the steps in fixed point, for processors
# without a floating-point unit: each value an ``int32_t`` of 16 fractional
# bits (``TIPPING_ONE`` is 1.0), each product and quotient rounded to
# nearest and saturated, ``INT32_MIN`` (``TIPPING_NAN``) where the System
# gives NaN.  It needs no libm, so it takes the piecewise-linear shapes
# (triangle, trapezoid, ramp, rectangle, constant, binary, piecewise), the
# hedges but for somewhat, seldom and cube_root, constant and linear
# Takagi-Sugeno terms and Tsukamoto's ramps, and refuses the rest by name.
# Against the engine at the same inputs, on the 61 example files it
# exports: within 1e-4 of each output's range for a continuous defuzzifier
# (the largest seen is 5.6e-5), within two samples' steps for one that
# picks a sample.  Its heights have a resolution of 2^-16, which is where
# it departs from the engine: a rule whose height rounds to 0 does not
# fire, an activation's comparison (a threshold, the highest) may fall the
# other way, and where every height is within a few 2^-16 of 0 a weighted
# average moves far more (up to a tenth of the range, seen on random
# chained systems at such rows).
ql.export_c(s, "deployed/fixed", numeric="q16.16")
try:
    ql.export_c(ql.System("bells").input("x", 0, 1, b=ql.bell(0.5, 0.2, 2))
                .output("y", 0, 1, t=ql.triangle(0, 0.5, 1)).rule("if x is b then y is t"),
                "deployed/fixed", numeric="q16.16")
except ValueError as error:
    print(error)

# %%
# float
# -----
# In ``float`` the same steps round to single precision.  On the example
# files of fuzzylite and Octave the outputs stay within 1e-5 of each
# output's range (the largest seen is 7e-6), but for Tsukamoto's sigmoids,
# S- and Z-shapes: near heights of 0 and 1 their inverses magnify a
# float's rounding of the height far past that.  A defuzzifier that jumps
# between samples (the maxima, the bisector) or a term with a step
# (rectangle, binary) may also land on another sample where a degree
# rounds otherwise.
