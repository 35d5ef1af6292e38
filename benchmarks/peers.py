"""cQuorinLogic side by side with scikit-fuzzy, simpful and pyfuzzylite.

The same tipping system is built in every library: two inputs on [0, 10]
with the sets poor (a falling ramp from 0 to 5), average (a triangle 0, 5,
10) and good (a rising ramp from 5 to 10); one output on [0, 25] with low (a
falling ramp from 0 to 13), medium (a triangle 0, 13, 25) and high (a rising
ramp from 13 to 25); three AND rules, min for AND and for implication, max
for aggregation, and the centroid.  The results are checked to agree on a
grid of inputs, then one evaluation is timed in each library, in one run.

Install the peers with

    pip install ".[bench]"
    pip install --no-deps pyfuzzylite    # its metadata asks for NumPy < 2; it runs on NumPy 2

and run `python benchmarks/peers.py`.
"""

import importlib.util
import sys
import warnings

import numpy as np

import cQuorinLogic as q
from timing import median_seconds

SAMPLES = 101
GRID = [(s, f) for s in (1.0, 3.0, 4.5, 6.5, 8.0, 9.5) for f in (1.0, 2.5, 4.0, 6.0, 8.5, 9.5)]
# The libraries integrate the centroid differently: this module samples the
# aggregated set at the 101 output points and integrates by the trapezoidal
# rule; scikit-fuzzy integrates the piecewise-linear set exactly between its
# samples; simpful samples its own grid; pyfuzzylite integrates at its own
# resolution.  Their answers therefore differ in the last digits.
TOLERANCE = 0.05  # percent of tip


def ours():
    c = q.Controller(np.linspace(0.0, 25.0, SAMPLES), q.Centroid)
    poor, average, good = q.DecreasingRamp(0, 5), q.Triangle(0, 5, 10), q.IncreasingRamp(5, 10)
    c.AddRule(((poor, poor), q.DecreasingRamp(0, 13)))
    c.AddRule(((average, average), q.Triangle(0, 13, 25)))
    c.AddRule(((good, good), q.IncreasingRamp(13, 25)))
    return lambda service, food: c((service, food))


def skfuzzy_system():
    import skfuzzy as fuzz
    from skfuzzy import control as ctrl

    quality = np.linspace(0.0, 10.0, 21)
    service = ctrl.Antecedent(quality, "service")
    food = ctrl.Antecedent(quality, "food")
    tip = ctrl.Consequent(np.linspace(0.0, 25.0, SAMPLES), "tip")
    for var in (service, food):
        var["poor"] = fuzz.trapmf(var.universe, [-1, -1, 0, 5])
        var["average"] = fuzz.trimf(var.universe, [0, 5, 10])
        var["good"] = fuzz.trapmf(var.universe, [5, 10, 11, 11])
    tip["low"] = fuzz.trapmf(tip.universe, [-1, -1, 0, 13])
    tip["medium"] = fuzz.trimf(tip.universe, [0, 13, 25])
    tip["high"] = fuzz.trapmf(tip.universe, [13, 25, 26, 26])
    system = ctrl.ControlSystem(
        [
            ctrl.Rule(service["poor"] & food["poor"], tip["low"]),
            ctrl.Rule(service["average"] & food["average"], tip["medium"]),
            ctrl.Rule(service["good"] & food["good"], tip["high"]),
        ]
    )
    # Its result cache would answer repeated inputs without computing.
    sim = ctrl.ControlSystemSimulation(system, cache=False)

    def run(s, f):
        sim.input["service"] = s
        sim.input["food"] = f
        sim.compute()
        return sim.output["tip"]

    return run


def simpful_system():
    import simpful as sf

    fs = sf.FuzzySystem(show_banner=False, verbose=False)
    for name in ("service", "food"):
        fs.add_linguistic_variable(
            name,
            sf.LinguisticVariable(
                [
                    sf.FuzzySet(points=[[0.0, 1.0], [5.0, 0.0]], term="poor"),
                    sf.FuzzySet(function=sf.Triangular_MF(0.0, 5.0, 10.0), term="average"),
                    sf.FuzzySet(points=[[5.0, 0.0], [10.0, 1.0]], term="good"),
                ],
                universe_of_discourse=[0.0, 10.0],
            ),
        )
    fs.add_linguistic_variable(
        "tip",
        sf.LinguisticVariable(
            [
                sf.FuzzySet(points=[[0.0, 1.0], [13.0, 0.0]], term="low"),
                sf.FuzzySet(function=sf.Triangular_MF(0.0, 13.0, 25.0), term="medium"),
                sf.FuzzySet(points=[[13.0, 0.0], [25.0, 1.0]], term="high"),
            ],
            universe_of_discourse=[0.0, 25.0],
        ),
    )
    fs.add_rules(
        [
            "IF (service IS poor) AND (food IS poor) THEN (tip IS low)",
            "IF (service IS average) AND (food IS average) THEN (tip IS medium)",
            "IF (service IS good) AND (food IS good) THEN (tip IS high)",
        ]
    )

    def run(s, f):
        fs.set_variable("service", s, verbose=False)
        fs.set_variable("food", f, verbose=False)
        return fs.Mamdani_inference(["tip"], verbose=False)["tip"]

    return run


def fuzzylite_engine():
    """The tipping engine, with its service, food and tip variables."""
    import fuzzylite as fl

    def quality(name):
        return fl.InputVariable(
            name=name,
            minimum=0.0,
            maximum=10.0,
            terms=[fl.Ramp("poor", 5.0, 0.0), fl.Triangle("average", 0.0, 5.0, 10.0), fl.Ramp("good", 5.0, 10.0)],
        )

    engine = fl.Engine(
        name="tipper",
        input_variables=[quality("service"), quality("food")],
        output_variables=[
            fl.OutputVariable(
                name="tip",
                minimum=0.0,
                maximum=25.0,
                aggregation=fl.Maximum(),
                defuzzifier=fl.Centroid(resolution=SAMPLES - 1),
                terms=[fl.Ramp("low", 13.0, 0.0), fl.Triangle("medium", 0.0, 13.0, 25.0), fl.Ramp("high", 13.0, 25.0)],
            )
        ],
        rule_blocks=[
            fl.RuleBlock(conjunction=fl.Minimum(), disjunction=fl.Maximum(), implication=fl.Minimum(), activation=fl.General())
        ],
    )
    engine.rule_blocks[0].rules = [
        fl.Rule.create(text, engine)
        for text in (
            "if service is poor and food is poor then tip is low",
            "if service is average and food is average then tip is medium",
            "if service is good and food is good then tip is high",
        )
    ]
    return engine, engine.input_variable("service"), engine.input_variable("food"), engine.output_variable("tip")


def fuzzylite_system():
    engine, service, food, tip = fuzzylite_engine()

    def run(s, f):
        service.value = s
        food.value = f
        engine.process()
        return float(np.asarray(tip.value).reshape(-1)[0])

    return run


def numpy_system():
    """The same pipeline written by hand in plain NumPy: what a user who
    needs no library would write."""
    tip = np.linspace(0.0, 25.0, SAMPLES)

    def falling(lo, hi, x):
        return np.clip((hi - x) / (hi - lo), 0.0, 1.0)

    def rising(lo, hi, x):
        return np.clip((x - lo) / (hi - lo), 0.0, 1.0)

    def triangle(lo, mid, hi, x):
        return np.maximum(np.minimum((x - lo) / (mid - lo), (hi - x) / (hi - mid)), 0.0)

    outputs = [falling(0, 13, tip), triangle(0, 13, 25, tip), rising(13, 25, tip)]

    def run(s, f):
        x = np.array([s, f])
        strengths = [falling(0, 5, x).min(), triangle(0, 5, 10, x).min(), rising(5, 10, x).min()]
        merged = np.zeros(SAMPLES)
        for w, out in zip(strengths, outputs):
            if w > 0:
                merged = np.maximum(merged, np.minimum(out, w))
        with np.errstate(invalid="ignore", divide="ignore"):
            return float(np.trapezoid(merged * tip, tip) / np.trapezoid(merged, tip))

    return run


PEERS = {"scikit-fuzzy": ("skfuzzy", skfuzzy_system), "simpful": ("simpful", simpful_system),
         "pyfuzzylite": ("fuzzylite", fuzzylite_system), "NumPy by hand": ("numpy", numpy_system)}


def kernels(present):
    if "scikit-fuzzy" not in present:
        return
    import skfuzzy as fuzz

    print()
    print(f"{'kernel':<28} {'points':>9} {'cQuorinLogic':>14} {'scikit-fuzzy':>14} {'speed-up':>10}")
    for n in (1_000, 1_000_000):
        x = np.linspace(-1.0, 11.0, n)
        m = np.abs(np.sin(x))
        tri = q.Triangle(0.0, 5.0, 10.0)
        t_ours = median_seconds(lambda: tri(x), repeat=15)
        t_peer = median_seconds(lambda: fuzz.trimf(x, [0.0, 5.0, 10.0]), repeat=15)
        print(f"{'Triangle vs trimf':<28} {n:9,d} {t_ours * 1e6:11.1f} us {t_peer * 1e6:11.1f} us {t_peer / t_ours:9.1f}x")
        t_ours = median_seconds(lambda: q.Centroid(m, x), repeat=15)
        t_peer = median_seconds(lambda: fuzz.defuzz(x, m, "centroid"), repeat=15)
        print(f"{'Centroid vs defuzz centroid':<28} {n:9,d} {t_ours * 1e6:11.1f} us {t_peer * 1e6:11.1f} us {t_peer / t_ours:9.1f}x")


def main():
    warnings.simplefilter("ignore")
    systems = {"cQuorinLogic": ours()}
    for label, (module, make) in PEERS.items():
        if importlib.util.find_spec(module) is None:
            print(f"{label}: not installed, left out")
            continue
        systems[label] = make()

    reference = systems["cQuorinLogic"]
    print(f"agreement on {len(GRID)} inputs (largest difference from cQuorinLogic, in % of tip):")
    for label, run in systems.items():
        if label == "cQuorinLogic":
            continue
        worst = max(abs(run(s, f) - reference(s, f)) for s, f in GRID)
        verdict = "ok" if worst <= TOLERANCE else f"differs by more than {TOLERANCE}"
        print(f"  {label:<14} {worst:.4g}  {verdict}")

    print()
    print(f"one evaluation of the tipping system, {SAMPLES} output samples, service 6.5, food 4.0")
    times = {label: median_seconds(lambda run=run: run(6.5, 4.0), repeat=15) for label, run in systems.items()}
    ours_t = times["cQuorinLogic"]
    print(f"{'library':<14} {'median':>12} {'cQuorinLogic is':>18}")
    for label, t in times.items():
        speed = "" if label == "cQuorinLogic" else f"{t / ours_t:.1f}x faster"
        print(f"{label:<14} {t * 1e6:9.2f} us {speed:>18}")
    peers = {k: v for k, v in times.items() if k not in ("cQuorinLogic", "NumPy by hand")}
    if peers:
        fastest = min(peers, key=peers.get)
        print(f"against the fastest peer ({fastest}): {peers[fastest] / ours_t:.1f}x")
    kernels(systems)
    return 0


if __name__ == "__main__":
    sys.exit(main())
