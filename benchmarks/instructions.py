"""Instructions per call, counted by valgrind's callgrind: deterministic,
unlike times, so small changes to the call path show.

Counts only inside the module's call entry of the tipping controller (and
of a Triangle over one element), over two loops of different lengths, and
prints the difference per call, which leaves out what only the first calls
do.  valgrind emulates no AVX-512, so the counts are of the AVX2 code.

Run as `python benchmarks/instructions.py` (needs valgrind).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import cQuorinLogic

LOOP = """
import sys
import numpy as np
import cQuorinLogic as q
calls = int(sys.argv[1])
c = q.Controller(np.linspace(0.0, 25.0, 101), q.Centroid)
poor, average, good = q.DecreasingRamp(0, 5), q.Triangle(0, 5, 10), q.IncreasingRamp(5, 10)
c.AddRule(((poor, poor), q.DecreasingRamp(0, 13)))
c.AddRule(((average, average), q.Triangle(0, 13, 25)))
c.AddRule(((good, good), q.IncreasingRamp(13, 25)))
one = np.array([4.2])
for _ in range(calls):
    c((6.5, 4.0))
    average(one)
"""

ENTRIES = {
    "tipping call, (6.5, 4.0)": "*call_entry<ql::sig::controller_call*",
    "Triangle over one element": "*call_entry<ql::sig::membership_call, &ql::qualname::triangle_call*",
}


def collected(script, calls, entry):
    with tempfile.TemporaryDirectory() as directory:
        out = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={directory}/out", f"--toggle-collect={entry}",
             sys.executable, script, str(calls)],
            capture_output=True, text=True, check=True,
        ).stderr
    return int(re.search(r"Collected : (\d+)", out).group(1))


def main():
    if shutil.which("valgrind") is None:
        sys.exit("needs valgrind")
    print(f"cQuorinLogic from {os.path.basename(cQuorinLogic.__file__)}, Python {sys.version.split()[0]}")
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(LOOP)
    try:
        for name, entry in ENTRIES.items():
            few, many = collected(f.name, 2_000, entry), collected(f.name, 12_000, entry)
            print(f"{name:<28} {(many - few) / 10_000:8.0f} instructions per call")
    finally:
        os.unlink(f.name)


if __name__ == "__main__":
    main()
