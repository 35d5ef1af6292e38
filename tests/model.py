"""A small pure-Python model of the module's tables and algorithms, written
from their definitions, for comparison with the native results bit for bit."""

import math


def decreasing_ramp(L, H, x):
    k = 1.0 / (H - L) if H != L else math.inf
    if L > x:
        return 1.0
    if H > x:
        return (H - x) * k
    return 0.0


def increasing_ramp(L, H, x):
    k = 1.0 / (H - L) if H != L else math.inf
    if L > x:
        return 0.0
    if H > x:
        return (x - L) * k
    return 1.0


def triangle(L, M, H, x):
    r = 1.0 / (M - L) if M != L else math.inf
    f = 1.0 / (H - M) if H != M else math.inf
    if L > x:
        return 0.0
    if M > x:
        return (x - L) * r
    if H > x:
        return (H - x) * f
    return 0.0


def implication(strength, consequent):
    return [strength if c > strength else c for c in consequent]


def aggregation(aggregate, rule_output):
    return [a if a > r else r for a, r in zip(aggregate, rule_output)]


def _div(a, b):
    if b == 0.0:
        if a == 0.0 or math.isnan(a):
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return a / b


def centroid(m, x):
    n = len(m)
    area = 0.0
    moment = 0.0
    if n >= 2:
        dx = x[1] - x[0]
        for i in range(n - 1):
            area = area + ((m[i] + m[i + 1]) * 0.5) * dx
            moment = moment + ((m[i] * x[i] + m[i + 1] * x[i + 1]) * 0.5) * dx
    return _div(moment, area)


def bisector(m, x):
    n = len(m)
    if n < 2:
        return x[0]
    dx = x[1] - x[0]
    area = 0.0
    for i in range(n - 1):
        area = area + ((m[i] + m[i + 1]) * 0.5) * dx
    half = area * 0.5
    running = 0.0
    i = 0
    while True:
        if not (running < half):
            return x[i]
        running = running + ((m[i] + m[i + 1]) * 0.5) * dx
        i += 1


def firing_strength(degrees):
    if len(degrees) < 2:
        return 0.0
    s = degrees[0]
    for q in degrees[1:]:
        if not (q > s):
            s = q
    return s


def same_bits(a, b):
    """Equality that tells -0.0 from 0.0 and takes NaN as equal to NaN."""
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)
