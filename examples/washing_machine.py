"""How long to wash
================

How long to wash: a System with two outputs, hedges and an OR.

Inputs: how dirty the laundry is and how greasy the dirt is, both in
percent.  Outputs: the washing time (minutes) and the water temperature
(degrees C), each from its own rules; one rule sets both.  Prints a table
over a few loads; with ``--plot FILE.png`` it also draws the terms, one
evaluation of each output and the rule activations (needs matplotlib:
pip install ".[plot]").
"""

import argparse

import quorinlogic as ql


def build():
    s = ql.System("washing machine")
    s.input("dirt", 0, 100, small=ql.z_shape(0, 50), medium=ql.gaussian(50, 15), large=ql.s_shape(50, 100))
    s.input("grease", 0, 100, none=ql.z_shape(0, 40), some=ql.triangle(10, 50, 90), lots=ql.s_shape(60, 100))
    s.output("time", 0, 60, very_short=ql.triangle(0, 0, 10), short=ql.triangle(0, 10, 25),
             medium=ql.triangle(10, 25, 40), long=ql.triangle(25, 40, 60), very_long=ql.triangle(40, 60, 60))
    s.output("temperature", 20, 90, cold=ql.ramp(40, 20), warm=ql.triangle(30, 50, 70), hot=ql.ramp(60, 90),
             defuzzifier="bisector")
    s.rule("if dirt is small and grease is none then time is very_short and temperature is cold")
    s.rule("if dirt is small and grease is some then time is short")
    s.rule("if dirt is medium and grease is not lots then time is medium")
    s.rule("if dirt is large or grease is lots then time is long and temperature is hot")
    s.rule("if dirt is very large and grease is lots then time is very_long")
    s.rule("if grease is some then temperature is warm")
    return s


LOADS = [(5, 5), (20, 40), (50, 20), (70, 60), (95, 95)]


def main():
    parser = argparse.ArgumentParser(description=(__doc__ or "").strip().partition("\n")[0])
    parser.add_argument("--plot", metavar="FILE.png")
    args = parser.parse_args()
    s = build()
    print(f"{'dirt':>5} {'grease':>7} {'time':>7} {'temperature':>12}")
    for dirt, grease in LOADS:
        out = s(dirt=dirt, grease=grease)
        print(f"{dirt:5d} {grease:7d} {out['time']:6.1f}m {out['temperature']:10.1f}C")
    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from quorinlogic import plot

        fig = plt.figure(figsize=(12, 8))
        plot.terms(s, "dirt", ax=fig.add_subplot(2, 2, 1))
        plot.output(s, "time", ax=fig.add_subplot(2, 2, 2), dirt=70, grease=60)
        plot.output(s, "temperature", ax=fig.add_subplot(2, 2, 3), dirt=70, grease=60)
        plot.activations(s, ax=fig.add_subplot(2, 2, 4), dirt=70, grease=60)
        fig.tight_layout()
        fig.savefig(args.plot, dpi=80)


if __name__ == "__main__":
    main()
