"""An independent model of quorinlogic.System in plain Python and NumPy:
the textbook formulas, with divisions where the native code multiplies by
reciprocals, so results agree to about 1e-12, not to the bit."""

import math

import numpy as np


def degree(kind, p, x):
    if math.isnan(x):
        return math.nan
    if kind == "triangle":
        a, b, c = p
        if x < a or x > c:
            return 0.0
        if x == b:
            return 1.0
        return (x - a) / (b - a) if x < b else (c - x) / (c - b)
    if kind == "trapezoid":
        a, b, c, d = p
        if x < a or x > d:
            return 0.0
        if x < b:
            return (x - a) / (b - a)
        if x <= c:
            return 1.0
        return (d - x) / (d - c) if x < d else 0.0
    if kind == "gaussian":
        return math.exp(-0.5 * ((x - p[0]) / p[1]) ** 2)
    if kind == "gaussian2":
        left = math.exp(-0.5 * ((x - p[0]) / p[1]) ** 2) if x < p[0] else 1.0
        right = math.exp(-0.5 * ((x - p[2]) / p[3]) ** 2) if x > p[2] else 1.0
        return left * right
    if kind == "bell":
        return 1.0 / (1.0 + abs((x - p[0]) / p[1]) ** (2 * p[2]))
    if kind == "sigmoid":
        return 1.0 / (1.0 + math.exp(-p[1] * (x - p[0])))
    if kind in ("dsigmoid", "psigmoid"):
        s1 = 1.0 / (1.0 + math.exp(-p[1] * (x - p[0])))
        s2 = 1.0 / (1.0 + math.exp(-p[3] * (x - p[2])))
        return abs(s1 - s2) if kind == "dsigmoid" else s1 * s2
    if kind in ("s_shape", "z_shape"):
        a, b = p
        if x <= a:
            s = 0.0
        elif x >= b:
            s = 1.0
        elif x <= (a + b) / 2:
            s = 2 * ((x - a) / (b - a)) ** 2
        else:
            s = 1 - 2 * ((x - b) / (b - a)) ** 2
        return s if kind == "s_shape" else 1.0 - s
    if kind == "pi_shape":
        return degree("s_shape", p[:2], x) * degree("z_shape", p[2:], x)
    if kind == "ramp":
        start, end = p
        t = (x - start) / (end - start)
        return min(1.0, max(0.0, t))
    if kind == "rectangle":
        return 1.0 if p[0] <= x <= p[1] else 0.0
    if kind == "cosine":
        c, w = p
        if x < c - w / 2 or x > c + w / 2:
            return 0.0
        return 0.5 * (1 + math.cos(2 * math.pi * (x - c) / w))
    if kind == "concave":
        i, e = p
        if i <= e:
            return (e - i) / (2 * e - i - x) if x < e else 1.0
        return (i - e) / (-2 * e + i + x) if x > e else 1.0
    if kind == "spike":
        return math.exp(-abs(10 / p[1] * (x - p[0])))
    if kind == "piecewise":
        return float(np.interp(x, p[::2], p[1::2]))
    if kind == "constant":
        return p[0]
    if kind == "binary":
        return float(x >= p[0] if p[1] > p[0] else x <= p[0])
    raise ValueError(kind)


TNORMS = {
    "minimum": min,
    "product": lambda a, b: a * b,
    "bounded_difference": lambda a, b: max(0.0, a + b - 1),
    "drastic_product": lambda a, b: b if a == 1 else (a if b == 1 else 0.0),
    "einstein_product": lambda a, b: a * b / (2 - (a + b - a * b)),
    "hamacher_product": lambda a, b: 0.0 if a + b - a * b == 0 else a * b / (a + b - a * b),
    "nilpotent_minimum": lambda a, b: min(a, b) if a + b > 1 else 0.0,
}
SNORMS = {
    "maximum": max,
    "probabilistic_sum": lambda a, b: a + b - a * b,
    "bounded_sum": lambda a, b: min(1.0, a + b),
    "drastic_sum": lambda a, b: b if a == 0 else (a if b == 0 else 1.0),
    "einstein_sum": lambda a, b: (a + b) / (1 + a * b),
    "hamacher_sum": lambda a, b: 1.0 if a * b == 1 else 1 - (1 - a) * (1 - b) / (1 - a * b),
    "nilpotent_maximum": lambda a, b: max(a, b) if a + b < 1 else 1.0,
    "sum": lambda a, b: a + b,
}
HEDGES = {
    "not": lambda x: 1 - x,
    "very": lambda x: x * x,
    "somewhat": math.sqrt,
    "extremely": lambda x: 2 * x * x if x <= 0.5 else 1 - 2 * (1 - x) ** 2,
    "seldom": lambda x: math.sqrt(x / 2) if x <= 0.5 else 1 - math.sqrt((1 - x) / 2),
    "cubed": lambda x: x**3,
    "any": lambda x: 1.0,
}


def defuzzify(kind, m, x):
    if kind == "centroid":
        return float(np.sum((m[:-1] * x[:-1] + m[1:] * x[1:]) / 2) / np.sum((m[:-1] + m[1:]) / 2))
    if kind == "bisector":
        areas = (m[:-1] + m[1:]) / 2 * (x[1] - x[0])
        half = areas.sum() / 2
        running, i = 0.0, 0
        while running < half and i + 1 < len(m):
            running += areas[i]
            i += 1
        return float(x[i])
    top = m.max()
    at = np.flatnonzero(m == top)
    if kind == "som":
        return float(x[at[0]])
    if kind == "lom":
        return float(x[at[-1]])
    if kind == "mom":
        return float(x[at].mean())
    if kind == "weighted_mean":
        return float(np.sum(x * m) / np.sum(m))
    raise ValueError(kind)


class Model:
    """Mirrors a System's definition; evaluated by the textbook semantics."""

    def __init__(self, conjunction="minimum", disjunction="maximum", implication="minimum", aggregation="maximum"):
        self.ops = conjunction, disjunction, implication, aggregation
        self.inputs, self.outputs, self.rules = {}, {}, []

    def input(self, name, terms):
        self.inputs[name] = terms

    def output(self, name, low, high, samples, terms, defuzzifier="centroid", no_fire=math.nan):
        self.outputs[name] = (np.linspace(low, high, samples), terms, defuzzifier, no_fire)

    def rule(self, antecedent, consequents, weight=1.0):
        """antecedent: nested tuples ("is", var, hedges, term) | ("not", a) |
        ("and", a, b) | ("or", a, b)."""
        self.rules.append((antecedent, consequents, weight))

    def strength(self, node, values):
        conj, disj = TNORMS[self.ops[0]], SNORMS[self.ops[1]]
        op = node[0]
        if op == "is":
            _, var, hedges, term = node
            d = 1.0 if term is None else degree(*self.inputs[var][term], values[var])
            for h in hedges:
                d = HEDGES[h](d)
            return d
        if op == "not":
            return 1 - self.strength(node[1], values)
        a, b = self.strength(node[1], values), self.strength(node[2], values)
        return conj(a, b) if op == "and" else disj(a, b)

    def __call__(self, **values):
        implies, merges = TNORMS[self.ops[2]], SNORMS[self.ops[3]]
        out = {}
        strengths = [self.strength(a, values) * w for a, _, w in self.rules]
        for name, (x, terms, defuzzifier, no_fire) in self.outputs.items():
            agg = np.zeros(len(x))
            fired = False
            for s, (_, consequents, _) in zip(strengths, self.rules):
                for target, term in consequents:
                    if target != name or s == 0:
                        continue
                    fired = True
                    kind, p = terms[term]
                    agg = np.array([merges(a, implies(s, degree(kind, p, v))) for a, v in zip(agg, x)])
            out[name] = defuzzify(defuzzifier, agg, x) if fired else no_fire
        return out
