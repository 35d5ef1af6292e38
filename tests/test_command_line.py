"""python -m quorinlogic, as a user runs it."""

import csv
import subprocess
import sys

import pytest

import quorinlogic as ql

FLL = """Engine: dimmer
InputVariable: ambient
  enabled: true
  range: 0.0 1.0
  lock-range: false
  term: dark Triangle 0.0 0.25 0.5
  term: bright Triangle 0.5 0.75 1.0
OutputVariable: power
  enabled: true
  range: 0.0 1.0
  lock-range: false
  aggregation: Maximum
  defuzzifier: Centroid 200
  default: nan
  lock-previous: false
  term: low Triangle 0.0 0.25 0.5
  term: high Triangle 0.5 0.75 1.0
RuleBlock:
  enabled: true
  activation: General
  rule: if ambient is dark then power is high
  rule: if ambient is bright then power is low
"""


def run(*args):
    return subprocess.run([sys.executable, "-m", "quorinlogic", *map(str, args)], capture_output=True, text=True,
                          timeout=120)


@pytest.fixture
def system(tmp_path):
    path = tmp_path / "dimmer.fll"
    path.write_text(FLL)
    return path


def test_convert_and_describe(system, tmp_path):
    for suffix in ("fis", "fcl", "fll"):
        out = tmp_path / f"again.{suffix}"
        result = run("convert", system, out)
        assert result.returncode == 0, result.stderr
        if suffix == "fll":
            assert result.stderr == ""
            assert ql.load(out)(ambient=0.3) == ql.load(system)(ambient=0.3)
        else:
            # FIS samples as MATLAB does, fuzzylite's FCL at 100 cells: the
            # nearest, with a warning naming it and its effect.
            assert result.stderr.startswith("python -m quorinlogic convert: warning: ")
            assert "'weighted_mean' over 200 midpoints written as" in result.stderr
            assert "the outputs change at most: power by" in result.stderr
            assert abs(ql.load(out)(ambient=0.3)["power"] - ql.load(system)(ambient=0.3)["power"]) < 0.01
            strict = run("convert", "--strict", system, tmp_path / f"strict.{suffix}")
            assert strict.returncode == 1 and "cannot hold every setting" in strict.stderr
            assert not (tmp_path / f"strict.{suffix}").exists()
    described = run("describe", system)
    assert described.returncode == 0
    assert described.stdout.splitlines()[0] == "System('dimmer')"
    assert "if ambient is bright then power is low" in described.stdout
    assert described.stdout.splitlines()[-1] == "rule block 1: mamdani, 2 rules, activation 'general'"


HYBRID = FLL.split("RuleBlock:")[0] + """OutputVariable: level
  range: 0.0 1.0
  aggregation: none
  defuzzifier: WeightedAverage TakagiSugeno
  term: dim Constant 0.2
  term: lit Linear 0.5 0.25
RuleBlock: first
  rule: if ambient is dark then power is high
  rule: if ambient is bright then power is low
RuleBlock: second
  implication: none
  rule: if ambient is dark then level is dim
  rule: if ambient is bright then level is very lit
"""


def test_describe_and_explain_know_each_kind_of_block(tmp_path):
    path = tmp_path / "hybrid.fll"
    path.write_text(HYBRID)
    described = run("describe", path)
    assert described.returncode == 0, described.stderr
    assert described.stdout.splitlines()[-2:] == ["rule block 1 'first': mamdani, 2 rules, activation 'general'",
                                                 "rule block 2 'second': takagi-sugeno, 2 rules, activation 'general'"]
    explained = run("explain", path, "ambient=0.7")
    assert explained.returncode == 0, explained.stderr
    s = ql.load(path)
    lines = explained.stdout.splitlines()
    assert lines[:2] == [f"{o} = {v!r}" for o, v in s(ambient=0.7).items()][:2]
    # The bright rule fires with h; "very lit" with h * h, at 0.5 * 0.7 + 0.25.
    h = s.strengths(ambient=0.7)["if ambient is bright then power is low"]
    assert "rule 4 (block 'second'): if ambient is bright then level is very lit" in lines
    assert f"  level is lit: height {h * h!r}, at {0.5 * 0.7 + 0.25!r}" in lines
    assert f"  power is low: height {h!r}" in lines
    assert "  level is dim: height 0.0" in lines
    # Then the summary, after a blank line.
    summary = s.explain(ambient=0.7).summary().splitlines()
    assert lines[-len(summary) - 1:] == [""] + summary
    for args, message in ((["ambient"], "expected NAME=NUMBER, not 'ambient'"),
                          (["light=0.5"], "got an unknown input 'light'"),
                          (["ambient=0.5", "ambient=0.6"], "the input 'ambient' is given twice")):
        failed = run("explain", path, *args)
        assert failed.returncode == 1 and message in failed.stderr


def test_every_command_documents_its_arguments():
    top = run("--help")
    assert top.returncode == 0
    assert "convert, evaluate, plot, describe and explain fuzzy systems in their files" in top.stdout
    for command, words in [("convert", ["IN", "OUT", "--strict"]), ("evaluate", ["SYSTEM", "INPUTS.csv", "-o"]),
                           ("plot", ["SYSTEM", "OUT.png"]), ("describe", ["SYSTEM"]),
                           ("explain", ["SYSTEM", "NAME=VALUE"]),
                           ("export-c", ["SYSTEM", "DIRECTORY", "--prefix", "--numeric"])]:
        assert command in top.stdout
        help = run(command, "--help")
        assert help.returncode == 0
        for word in words:
            assert word in help.stdout, (command, word)


def test_evaluate_writes_a_column_per_output(system, tmp_path):
    inputs = tmp_path / "in.csv"
    inputs.write_text("label,ambient\na,0.1\nb,0.3\nc,0.9\n")
    out = tmp_path / "out.csv"
    result = run("evaluate", system, inputs, "-o", out)
    assert result.returncode == 0, result.stderr
    with out.open(newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == ["label", "ambient", "power"]
    s = ql.load(system)
    assert [float(r[2]) for r in rows[1:]] == [s(ambient=v)["power"] for v in (0.1, 0.3, 0.9)]
    printed = run("evaluate", system, inputs)
    assert printed.stdout.splitlines()[1] == "a,0.1," + rows[1][2]


@pytest.mark.needs("matplotlib")
def test_plot(system, tmp_path):
    out = tmp_path / "dimmer.png"
    result = run("plot", system, out)
    assert result.returncode == 0, result.stderr
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.parametrize("args, message", [
    (["describe", "missing.fll"], "No such file"),
    (["describe", "{system_dir}/dimmer.txt"], "cannot tell the format"),
    (["evaluate", "{system}", "{system_dir}/bad.csv"], "no column for the input 'ambient'"),
    (["evaluate", "{system}", "{system_dir}/words.csv"], "words.csv, line 3, column 2 ('ambient'): 'dim' is not a"),
    (["evaluate", "{system}", "{system_dir}/ragged.csv"], "line 3: 1 fields where the header has 2"),
    # The csv module's own refusal, as one line that names the file and line.
    (["evaluate", "{system}", "{system_dir}/long.csv"], "long.csv, line 3: field larger than field limit (131072)"),
])
def test_errors_exit_non_zero_with_the_message(system, args, message):
    (system.parent / "bad.csv").write_text("x\n1\n")
    (system.parent / "words.csv").write_text("x,ambient\n1,0.5\n2,dim\n")
    (system.parent / "ragged.csv").write_text("ambient,x\n0.1,2\n0.2\n")
    (system.parent / "long.csv").write_text("ambient,note\n0.1,short\n0.2," + "x" * 131_073 + "\n")
    (system.parent / "dimmer.txt").write_text(FLL)
    result = run(*[a.format(system=system, system_dir=system.parent) for a in args])
    assert result.returncode == 1
    assert message in result.stderr and result.stderr.startswith("python -m quorinlogic")
    assert result.stderr.count("\n") == 1, result.stderr


def test_evaluate_reads_a_header_after_a_byte_order_mark(system, tmp_path):
    """Spreadsheets save UTF-8 CSV with a byte order mark before the first
    column's name."""
    inputs = tmp_path / "in.csv"
    inputs.write_text("ambient,label\n0.3,a\n", encoding="utf-8-sig")
    result = run("evaluate", system, inputs)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["ambient,label,power", f"0.3,a,{ql.load(system)(ambient=0.3)['power']!r}"]
