"""quorinlogic.export_c: a System as one dependency-free C99 file and its
header, which give the engine's own bits.

The code is written from the plan the engine evaluates (the same tables
that ``System.evaluate`` hands to the native side), step by step in the
engine's order: each input clamped where it clamps, every term's degree
once, each rule's antecedent with its block's connectives, then its weight,
the block's activation, each consequent implied and merged into its
output's samples (or its value and height kept, for a Takagi-Sugeno or
Tsukamoto output), and the outputs defuzzified in order.  Each formula is
the engine's, operation for operation, so that a build that keeps IEEE
double arithmetic as written (no contraction into fused multiply-adds, no
fast-math) gives the bits of ``System.evaluate``.

The generated function has no heap, no writable globals and no I/O: its
state is one structure on the stack (its size is in the header) and its
constants are ``static const`` tables.  libm is called only where a formula
calls it (exp, pow, sqrt, cos, log and the functions of ``function``
terms).  With ``numeric="float"`` every value, table and call is ``float``
(``expf``, ...): the same steps, in single precision; with
``numeric="q16.16"`` they are fixed point, without libm.
"""

import math
import os
import re

import numpy as np

from . import blocks as _blocks
from . import system as _system
from ._library import native as _native
from .terms import KINDS

__all__ = ["export_c", "NUMERICS"]

NUMERICS = ("double", "float", "q16.16")
_TNORMS, _SNORMS, _HEDGES = _system.TNORMS, _system.SNORMS, _system.HEDGES
_DEFUZZIFIERS = _system.DEFUZZIFIERS
_STEPS = _native.program_steps
_CALLS = _native.expression_calls
_EXPRESSION_STEPS = _native.expression_steps
_SINGLETON = ("weighted_average", "weighted_sum")

# The return codes, where System.evaluate would raise.
CODES = {"NAN_INPUT": 1, "NO_RULE_FIRES": 2}


def _c_identifier(text):
    name = re.sub(r"\W+", "_", str(text), flags=re.ASCII).strip("_") or "system"
    return "s_" + name if name[0].isdigit() else name


def _comment(text):
    """Text that a C comment holds as it is: no end of the comment, no
    trigraph, one line."""
    text = str(text).replace("\\", "/").replace("\n", " ").replace("??", "? ?")
    return text.replace("/*", "/ *").replace("*/", "* /")


class _Numbers:
    """How the generated code writes one numeric type: its name, its
    literals (exact: C99's hexadecimal floating constants) and its libm
    functions."""

    def __init__(self, numeric):
        self.type = "int32_t" if numeric == "q16.16" else numeric
        self.float = numeric == "float"
        self.fixed = numeric == "q16.16"

    def __call__(self, value):
        value = float(value)
        if self.fixed:
            q = round(value * 65536.0)
            if not -2 ** 31 <= q < 2 ** 31:
                raise ValueError(f"export_c() numeric='q16.16' holds values from -32768 to 32767.99998, not {value!r}")
            return str(q) if q > -2 ** 31 else "INT32_MIN"
        if self.float:
            value = float(np.float32(value))
        if math.isnan(value):
            raise ValueError("a NaN constant")  # the plan holds none
        if math.isinf(value):
            return ("(-INFINITY)" if value < 0 else "INFINITY")
        # The shortest decimal that reads back as the value (C compilers
        # round decimal constants correctly).
        text = str(np.float32(value)) if self.float else repr(value)
        if "." not in text and "e" not in text:
            text += ".0"
        text += "f" if self.float else ""
        return "(" + text + ")" if value < 0 else text

    def libm(self, name):
        return name + "f" if self.float else name


# -- the C of every formula the engine computes, each emitted where used ------

# name: (code, names it calls).  {T} is the numeric type, {f} the suffix of
# its libm functions, {L:x} a literal.
_HELPERS: dict[str, tuple[str, tuple[str, ...]]] = {}


def _helper(name, code, calls=()):
    _HELPERS[name] = (code, calls)


# An operand the optimiser may not fold: the engine computes these at run
# time (a power's exponent, a division's denominator), and a folded value
# may differ in its last bit (pow(x, 2.0) as x * x) or its NaN's sign.
_helper("opaque", "static {T} ql_opaque({T} v) {{ volatile {T} o = v; return o; }}")
_helper("divide", "static {T} ql_divide({T} n, {T} d) {{ volatile {T} o = d; return n / o; }}")
_helper("nan_if_either", "static {T} ql_nan_if_either({T} s, {T} a, {T} v) {{ return (s != s || a != a) ? s + a : v; }}")

_TNORM_C = {
    "minimum": "return a > s ? s : a;",
    "product": "return ql_nan_if_either(s, a, s * a);",
    "bounded_difference": "return ql_nan_if_either(s, a, s + a - {L:1} > {L:0} ? s + a - {L:1} : {L:0});",
    "drastic_product": "return ql_nan_if_either(s, a, s == {L:1} ? a : (a == {L:1} ? s : {L:0}));",
    "einstein_product": "return ql_nan_if_either(s, a, (s * a) / ({L:2} - (s + a - s * a)));",
    "hamacher_product": "return ql_nan_if_either(s, a, (s + a - s * a) == {L:0} ? {L:0} : (s * a) / (s + a - s * a));",
    "nilpotent_minimum": "return ql_nan_if_either(s, a, s + a > {L:1} ? (a > s ? s : a) : {L:0});",
}
_SNORM_C = {
    "maximum": "return s > a ? s : a;",
    "probabilistic_sum": "return ql_nan_if_either(s, a, (s + a) - s * a);",
    "bounded_sum": "return ql_nan_if_either(s, a, s + a < {L:1} ? s + a : {L:1});",
    "drastic_sum": "return ql_nan_if_either(s, a, s == {L:0} ? a : (a == {L:0} ? s : {L:1}));",
    "einstein_sum": "return ql_nan_if_either(s, a, (s + a) / ({L:1} + s * a));",
    "hamacher_sum": "return ql_nan_if_either(s, a, s * a == {L:1} ? {L:1} : {L:1} - (({L:1} - s) * ({L:1} - a)) / ({L:1} - s * a));",
    "nilpotent_maximum": "return ql_nan_if_either(s, a, s + a < {L:1} ? (s > a ? s : a) : {L:1});",
    "sum": "return ql_nan_if_either(s, a, s + a);",
}
for _name, _body in _TNORM_C.items():
    _helper("t_" + _name, f"static {{T}} ql_t_{_name}({{T}} s, {{T}} a) {{{{ {_body} }}}}",
            () if _name == "minimum" else ("nan_if_either",))
for _name, _body in _SNORM_C.items():
    _helper("s_" + _name, f"static {{T}} ql_s_{_name}({{T}} s, {{T}} a) {{{{ {_body} }}}}",
            () if _name == "maximum" else ("nan_if_either",))

_HEDGE_C = {
    "not": ("return {L:1} - x;", ()),
    "very": ("return x * x;", ()),
    "somewhat": ("return sqrt{f}(x);", ()),
    "extremely": ("return x <= {L:0.5} ? {L:2} * x * x : {L:1} - {L:2} * ({L:1} - x) * ({L:1} - x);", ()),
    "seldom": ("return x <= {L:0.5} ? sqrt{f}(x / {L:2}) : {L:1} - sqrt{f}(({L:1} - x) / {L:2});", ()),
    "cubed": ("return pow{f}(x, ql_opaque({L:3}));", ("opaque",)),
    "cube_root": ("return pow{f}(x, ql_opaque({L:1} / {L:3}));", ("opaque",)),
    "any": ("(void)x; return {L:1};", ()),
}
for _name, (_body, _calls) in _HEDGE_C.items():
    _helper("h_" + _name, f"static {{T}} ql_h_{_name}({{T}} x) {{{{ {_body} }}}}", _calls)

# The shapes (numeric/shapes.hpp, degree_tables.hpp), of a value that is not NaN.
_helper("sigmoid", "static {T} ql_sigmoid({T} x, {T} i, {T} s) {{ return {L:1} / ({L:1} + exp{f}(-s * (x - i))); }}")
_helper("gauss", "static {T} ql_gauss({T} x, {T} m, {T} s) {{ const {T} d = (x - m) / s; "
                 "return exp{f}({L:-0.5} * d * d); }}")
_helper("s_shape", """static {T} ql_s_shape({T} x, {T} a, {T} b) {{
  {T} t, u;
  if (x <= a) return {L:0};
  if (x >= b) return {L:1};
  t = (x - a) / (b - a);
  if (x <= (a + b) / {L:2}) return {L:2} * t * t;
  u = (x - b) / (b - a);
  return {L:1} - {L:2} * u * u;
}}""")
_helper("z_shape", """static {T} ql_z_shape({T} x, {T} a, {T} b) {{
  {T} t, u;
  if (x <= a) return {L:1};
  if (x >= b) return {L:0};
  t = (x - a) / (b - a);
  if (x <= (a + b) / {L:2}) return {L:1} - {L:2} * t * t;
  u = (x - b) / (b - a);
  return {L:2} * u * u;
}}""")
_helper("triangle", """static {T} ql_triangle({T} x, {T} l, {T} m, {T} h, {T} r, {T} f) {{
  const {T} rising = (x - l) * r, falling = (h - x) * f;
  const {T} side = m > x ? rising : falling;
  const {T} v = (!(l > x) && ((m > x) || (h > x))) ? side : {L:0};
  return (m == h && x == h) ? {L:1} : v;
}}""")
_helper("trapezoid", """static {T} ql_trapezoid({T} x, {T} a, {T} b, {T} c, {T} d) {{
  const {T} rising = (x - a) / (b - a), falling = (d - x) / (d - c);
  const {T} side = x < b ? rising : falling;
  const {T} top = (x >= b && x <= c) ? {L:1} : side;
  return (x < a || x > d || (x > c && x >= d)) ? {L:0} : top;
}}""")
_helper("gaussian2", """static {T} ql_gaussian2({T} x, {T} m1, {T} s1, {T} m2, {T} s2) {{
  const {T} left = x < m1 ? ql_gauss(x, m1, s1) : {L:1};
  const {T} right = x > m2 ? ql_gauss(x, m2, s2) : {L:1};
  return left * right;
}}""", ("gauss",))
_helper("bell", "static {T} ql_bell({T} x, {T} c, {T} w, {T} twice_slope) {{ "
                "return {L:1} / ({L:1} + pow{f}(fabs{f}((x - c) / w), ql_opaque(twice_slope))); }}", ("opaque",))
_helper("rising_ramp", "static {T} ql_rising_ramp({T} x, {T} l, {T} h, {T} k) {{ "
                       "const {T} rising = (x - l) * k; return l > x ? {L:0} : (h > x ? rising : {L:1}); }}")
_helper("falling_ramp", "static {T} ql_falling_ramp({T} x, {T} l, {T} h, {T} k) {{ "
                        "const {T} falling = (h - x) * k; return l > x ? {L:1} : (h > x ? falling : {L:0}); }}")
_helper("cosine", """static {T} ql_cosine({T} x, {T} c, {T} w) {{
  if (x < c - w / {L:2} || x > c + w / {L:2}) return {L:0};
  return {L:0.5} * ({L:1} + cos{f}({L:2} / w * {L:3.14159265358979323846} * (x - c)));
}}""")
_helper("concave", """static {T} ql_concave({T} x, {T} i, {T} e) {{
  if (i <= e) return x < e ? (e - i) / ({L:2} * e - i - x) : {L:1};
  return x > e ? (i - e) / ({L:-2} * e + i + x) : {L:1};
}}""")
_helper("spike", "static {T} ql_spike({T} x, {T} c, {T} w) {{ return exp{f}(-fabs{f}({L:10} / w * (x - c))); }}")
_helper("piecewise", """static {T} ql_piecewise({T} x, const {T} *p, int n) {{
  int k;
  if (x <= p[0]) return p[1];
  for (k = 1; k < n; ++k) {{
    if (x <= p[2 * k]) return p[2 * k - 1] + (p[2 * k + 1] - p[2 * k - 1]) * ((x - p[2 * k - 2]) / (p[2 * k] - p[2 * k - 2]));
  }}
  return p[2 * n - 1];
}}""")

# The defuzzifiers of sampled outputs (numeric/reductions.hpp, system_plan.cpp).
_helper("centroid", """static {T} ql_centroid(const {T} *m, const {T} *x, int n) {{
  {T} area = {L:0}, moment = {L:0};
  int i;
  if (n >= 2) {{
    const {T} dx = x[1] - x[0];
    for (i = 0; i + 1 < n; ++i) {{
      area = area + ((m[i] + m[i + 1]) * {L:0.5}) * dx;
      moment = moment + ((m[i] * x[i] + m[i + 1] * x[i + 1]) * {L:0.5}) * dx;
    }}
  }}
  return ql_divide(moment, area);
}}""", ("divide",))
_helper("bisector", """static {T} ql_bisector(const {T} *m, const {T} *x, int n) {{
  {T} dx, area = {L:0}, half, running = {L:0};
  int i;
  if (n < 2) return x[0];
  dx = x[1] - x[0];
  for (i = 0; i + 1 < n; ++i) area = area + ((m[i] + m[i + 1]) * {L:0.5}) * dx;
  half = area * {L:0.5};
  i = 0;
  while (running < half && i + 1 < n) {{
    running = running + ((m[i] + m[i + 1]) * {L:0.5}) * dx;
    ++i;
  }}
  return x[i];
}}""")
# which: 0 smallest, 1 mean, 2 largest of the maxima.
_helper("of_maxima", """static {T} ql_of_maxima(const {T} *m, const {T} *x, int n, int which) {{
  {T} top, sum = {L:0}, chosen = x[0];
  int i, count = 0;
  for (i = 0; i < n; ++i) {{
    if (m[i] != m[i]) return which == 0 ? x[i] : ({T})NAN;
  }}
  top = m[0];
  for (i = 1; i < n; ++i) top = m[i] > top ? m[i] : top;
  for (i = 0; i < n; ++i) {{
    if (m[i] != top) continue;
    if (which == 0) return x[i];
    chosen = x[i];
    sum = sum + x[i];
    ++count;
  }}
  return which == 1 ? sum / ({T})count : chosen;
}}""")
_helper("weighted_mean", """static {T} ql_weighted_mean(const {T} *m, const {T} *x, int n) {{
  {T} moment = {L:0}, area = {L:0};
  int i;
  for (i = 0; i < n; ++i) {{
    moment = moment + x[i] * m[i];
    area = area + m[i];
  }}
  return ql_divide(moment, area);
}}""", ("divide",))
_helper("first_plateau", """static {T} ql_first_plateau(const {T} *m, const {T} *x, int n) {{
  {T} top;
  int i, first = 0, last;
  for (i = 0; i < n; ++i) {{
    if (m[i] != m[i]) return ({T})NAN;
  }}
  top = m[0];
  for (i = 1; i < n; ++i) top = m[i] > top ? m[i] : top;
  while (m[first] != top) ++first;
  last = first;
  while (last + 1 < n && m[last + 1] == top) ++last;
  return (x[last] + x[first]) / {L:2};
}}""")

# Takagi-Sugeno outputs that merge (Octave's), as system_plan.cpp's
# merged_singletons: pairs (z, h) sorted by z, equal z merged by `merges`.
_helper("merged", """static {T} ql_merged_{M}({T} *pairs, int n, int average) {{
  {T} z, h, top = {L:0}, bottom = {L:0};
  int i, j;
  for (i = 1; i < n; ++i) {{
    z = pairs[2 * i];
    h = pairs[2 * i + 1];
    for (j = i; j > 0 && z < pairs[2 * (j - 1)]; --j) {{
      pairs[2 * j] = pairs[2 * (j - 1)];
      pairs[2 * j + 1] = pairs[2 * (j - 1) + 1];
    }}
    pairs[2 * j] = z;
    pairs[2 * j + 1] = h;
  }}
  for (i = 0; i + 1 < n; ++i) {{
    if (pairs[2 * i] == pairs[2 * (i + 1)]) {{
      pairs[2 * (i + 1) + 1] = ql_s_{M}(pairs[2 * i + 1], pairs[2 * (i + 1) + 1]);
      pairs[2 * i + 1] = {L:0};
    }}
  }}
  for (i = 0; i < n; ++i) {{
    if (pairs[2 * i + 1] == {L:0}) continue;
    top = top + pairs[2 * i + 1] * pairs[2 * i];
    bottom = bottom + pairs[2 * i + 1];
  }}
  return average ? top / bottom : top;
}}""")

# Tsukamoto's inverses (numeric/inverses.hpp), held to [low, high].
_helper("held", """static {T} ql_held({T} z, {T} low, {T} high) {{ return z < low ? low : z > high ? high : z; }}""")
_helper("height", """static {T} ql_height({T} h) {{ return h > {L:1} ? {L:1} : h > {L:0} ? h : h == h ? {L:0} : h; }}""")
_INVERSE_C = {
    "ramp": "return ql_held(a + g * (b - a), low, high);",
    "sigmoid": "const {T} k = g < {LEAST} ? {LEAST} : g > {HIGHEST} ? {HIGHEST} : g;\n"
               "  return ql_held(a + log{f}({L:1} / k - {L:1}) / -b, low, high);",
    "s_shape": "const {T} rising = a + (b - a) * sqrt{f}(g / {L:2});\n"
               "  const {T} falling = b - (b - a) * sqrt{f}(({L:1} - g) / {L:2});\n"
               "  return ql_held(g <= {L:0.5} ? rising : falling, low, high);",
    "z_shape": "const {T} rising = a + (b - a) * sqrt{f}(({L:1} - g) / {L:2});\n"
               "  const {T} falling = b - (b - a) * sqrt{f}(g / {L:2});\n"
               "  return ql_held(g >= {L:0.5} ? rising : falling, low, high);",
    "concave": "return ql_held((a - b) / g + {L:2} * b - a, low, high);",
}
for _name, _body in _INVERSE_C.items():
    _helper("inverse_" + _name, f"static {{T}} ql_inverse_{_name}({{T}} h, {{T}} a, {{T}} b, {{T}} low, {{T}} high) "
            f"{{{{\n  const {{T}} g = ql_height(h);\n  {_body}\n}}}}", ("held", "height"))

# The activation methods (numeric/activation.hpp) over a block's heights.
_ACTIVATION_C = {
    "first_last": """static void ql_first_last(struct ql_state *st, const {T} *h, int n, int first, {T} most, {T} least,
                          void (*fire)(struct ql_state *, int, {T})) {{
  {T} count = {L:0};
  int k, i;
  for (k = 0; k < n && count < most; ++k) {{
    i = first ? k : n - 1 - k;
    if (h[i] != {L:0} && h[i] >= least) {{
      fire(st, i, h[i]);
      count = count + {L:1};
    }}
  }}
}}""",
    "highest_lowest": """static int ql_ranks_before({T} ha, int a, {T} hb, int b, int highest) {{
  const int na = ha != ha, nb = hb != hb;
  if (na != nb) return na;
  if (!na && ha != hb) return highest ? ha > hb : ha < hb;
  return a < b;
}}
static void ql_highest_lowest(struct ql_state *st, const {T} *h, int n, int highest, {T} most,
                              void (*fire)(struct ql_state *, int, {T})) {{
  int last = -1, best, i;
  {T} count;
  for (count = {L:0}; count < most; count = count + {L:1}) {{
    best = -1;
    for (i = 0; i < n; ++i) {{
      if (h[i] == {L:0} || (last >= 0 && !ql_ranks_before(h[last], last, h[i], i, highest))) continue;
      if (best < 0 || ql_ranks_before(h[i], i, h[best], best, highest)) best = i;
    }}
    if (best < 0) return;
    fire(st, best, h[best]);
    last = best;
  }}
}}""",
    "proportional": """static void ql_proportional(struct ql_state *st, const {T} *h, int n, void (*fire)(struct ql_state *, int, {T})) {{
  {T} sum = {L:0};
  int i;
  for (i = 0; i < n; ++i) sum = sum + h[i];
  if (sum == {L:0}) return;
  for (i = 0; i < n; ++i) {{
    if (h[i] != {L:0} && h[i] / sum != {L:0}) fire(st, i, h[i] / sum);
  }}
}}""",
    "threshold": """static void ql_threshold(struct ql_state *st, const {T} *h, int n, int which, {T} value,
                         void (*fire)(struct ql_state *, int, {T})) {{
  int i, yes;
  for (i = 0; i < n; ++i) {{
    if (h[i] == {L:0}) continue;
    switch (which) {{
      case 0: yes = h[i] < value; break;
      case 1: yes = h[i] <= value; break;
      case 2: yes = h[i] == value; break;
      case 3: yes = h[i] != value; break;
      case 4: yes = h[i] >= value; break;
      default: yes = h[i] > value; break;
    }}
    if (yes) fire(st, i, h[i]);
  }}
}}""",
}
for _name, _code in _ACTIVATION_C.items():
    _helper(_name, _code)

# The functions of function() terms (numeric/expressions.hpp): name ->
# C of a and b.  {f} is the libm suffix.
_CALL_C = {
    "~": "(-{a})", "!": "(({a}) != {L:1} ? {L:1} : {L:0})", "^": "pow{f}({a}, {b})", "pow": "pow{f}({a}, {b})",
    "*": "({a} * {b})", "/": "({a} / {b})", "%": "fmod{f}({a}, {b})", "fmod": "fmod{f}({a}, {b})",
    "+": "({a} + {b})", "-": "({a} - {b})",
    "and": "(({a}) == {L:1} && ({b}) == {L:1} ? {L:1} : {L:0})",
    "or": "(({a}) == {L:1} || ({b}) == {L:1} ? {L:1} : {L:0})",
    "abs": "fabs{f}({a})", "fabs": "fabs{f}({a})", "atan2": "atan2{f}({a}, {b})",
    "min": "fmin{f}({a}, {b})", "max": "fmax{f}({a}, {b})",
    "gt": "(({a}) > ({b}) ? {L:1} : {L:0})", "ge": "(({a}) >= ({b}) ? {L:1} : {L:0})",
    "eq": "(({a}) == ({b}) ? {L:1} : {L:0})", "neq": "(({a}) != ({b}) ? {L:1} : {L:0})",
    "le": "(({a}) <= ({b}) ? {L:1} : {L:0})", "lt": "(({a}) < ({b}) ? {L:1} : {L:0})",
}
for _name in ("acos", "asin", "atan", "ceil", "cos", "cosh", "exp", "floor", "log", "log10", "round", "sin", "sinh",
              "sqrt", "tan", "tanh", "log1p", "acosh", "asinh", "atanh"):
    _CALL_C[_name] = _name + "{f}({a})"
assert set(_CALL_C) == {name for name, _ in _CALLS}, "a function of function() terms without its C"


# -- q16.16: the same steps in fixed point ------------------------------------
# Values are int32_t with 16 fractional bits (1.0 is 65536); each product
# and quotient is rounded to nearest (halves away from zero) and saturated,
# and INT32_MIN stands for NaN (an output no rule fired, a centroid of no
# area).  What needs libm is refused by name.
_FIXED_HELPERS: dict[str, tuple[str, tuple[str, ...]]] = {}
_FIXED_KINDS = ("triangle", "trapezoid", "ramp", "rectangle", "constant", "binary", "piecewise")
_FIXED_REFUSED = {
    "h_somewhat": "the hedge 'somewhat' (a square root)", "h_seldom": "the hedge 'seldom' (a square root)",
    "h_cube_root": "the hedge 'cube_root' (a power)",
    **{f"inverse_{k}": f"Tsukamoto's {k} terms (their inverses need libm)"
       for k in ("sigmoid", "s_shape", "z_shape", "concave")},
}


def _fixed(name, code, calls=()):
    """A q16.16 helper, which calls the primitives it names."""
    primitives = tuple(dict.fromkeys(n for n in re.findall(r"\bql_(saturate|add|sub|round|mul|div)\(", code)
                                     if n != name))
    _FIXED_HELPERS[name] = (code, primitives + tuple(calls))


_PRIMITIVES = {
    "saturate": "static int32_t ql_saturate(int64_t v) {{ return v > INT32_MAX ? INT32_MAX : v <= INT32_MIN ? "
                "INT32_MIN + 1 : (int32_t)v; }}",
    "add": "static int32_t ql_add(int32_t a, int32_t b) {{ return ql_saturate((int64_t)a + b); }}",
    "sub": "static int32_t ql_sub(int32_t a, int32_t b) {{ return ql_saturate((int64_t)a - b); }}",
    # n / d to nearest, halves away from zero.
    "round": """static int64_t ql_round(int64_t n, int64_t d) {{
  if (d == 0) return n > 0 ? INT64_MAX : n < 0 ? -INT64_MAX : 0;
  if (d < 0) {{
    n = -n;
    d = -d;
  }}
  return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}}""",
    "mul": "static int32_t ql_mul(int32_t a, int32_t b) {{ return ql_saturate(ql_round((int64_t)a * b, 65536)); }}",
    "div": """static int32_t ql_div(int32_t a, int32_t b) {{
  if (b == 0) return a > 0 ? INT32_MAX : a < 0 ? INT32_MIN + 1 : 0;
  return ql_saturate(ql_round((int64_t)a * 65536, b));
}}""",
}
for _name, _code in _PRIMITIVES.items():
    _fixed(_name, _code)
_FIXED_TNORMS = {
    "minimum": "return a > s ? s : a;",
    "product": "return ql_mul(s, a);",
    "bounded_difference": "const int32_t v = ql_sub(ql_add(s, a), {L:1}); return v > 0 ? v : 0;",
    "drastic_product": "return s == {L:1} ? a : (a == {L:1} ? s : 0);",
    "einstein_product": "return ql_div(ql_mul(s, a), ql_sub({L:2}, ql_sub(ql_add(s, a), ql_mul(s, a))));",
    "hamacher_product": "const int32_t d = ql_sub(ql_add(s, a), ql_mul(s, a)); return d == 0 ? 0 : ql_div(ql_mul(s, a), d);",
    "nilpotent_minimum": "return ql_add(s, a) > {L:1} ? (a > s ? s : a) : 0;",
}
_FIXED_SNORMS = {
    "maximum": "return s > a ? s : a;",
    "probabilistic_sum": "return ql_sub(ql_add(s, a), ql_mul(s, a));",
    "bounded_sum": "const int32_t v = ql_add(s, a); return v < {L:1} ? v : {L:1};",
    "drastic_sum": "return s == 0 ? a : (a == 0 ? s : {L:1});",
    "einstein_sum": "return ql_div(ql_add(s, a), ql_add({L:1}, ql_mul(s, a)));",
    "hamacher_sum": "return ql_mul(s, a) == {L:1} ? {L:1} : "
                    "ql_sub({L:1}, ql_div(ql_mul(ql_sub({L:1}, s), ql_sub({L:1}, a)), ql_sub({L:1}, ql_mul(s, a))));",
    "nilpotent_maximum": "return ql_add(s, a) < {L:1} ? (s > a ? s : a) : {L:1};",
    "sum": "return ql_add(s, a);",
}
for _name, _body in _FIXED_TNORMS.items():
    _fixed("t_" + _name, f"static int32_t ql_t_{_name}(int32_t s, int32_t a) {{{{ {_body} }}}}")
for _name, _body in _FIXED_SNORMS.items():
    _fixed("s_" + _name, f"static int32_t ql_s_{_name}(int32_t s, int32_t a) {{{{ {_body} }}}}")
for _name, _body in {
    "not": "return ql_sub({L:1}, x);", "very": "return ql_mul(x, x);",
    "extremely": "return x <= {L:0.5} ? ql_saturate(2 * (int64_t)ql_mul(x, x)) : "
                 "ql_sub({L:1}, ql_saturate(2 * (int64_t)ql_mul(ql_sub({L:1}, x), ql_sub({L:1}, x))));",
    "cubed": "return ql_mul(ql_mul(x, x), x);", "any": "(void)x; return {L:1};",
}.items():
    _fixed("h_" + _name, f"static int32_t ql_h_{_name}(int32_t x) {{{{ {_body} }}}}")
_fixed("triangle", """static int32_t ql_triangle(int32_t x, int32_t a, int32_t b, int32_t c) {{
  if (x < a || x > c) return 0;
  if (x == b) return {L:1};
  return x < b ? ql_div(ql_sub(x, a), ql_sub(b, a)) : ql_div(ql_sub(c, x), ql_sub(c, b));
}}""")
_fixed("trapezoid", """static int32_t ql_trapezoid(int32_t x, int32_t a, int32_t b, int32_t c, int32_t d) {{
  if (x < a || x > d) return 0;
  if (x >= b && x <= c) return {L:1};
  if (x < b) return ql_div(ql_sub(x, a), ql_sub(b, a));
  return x >= d ? 0 : ql_div(ql_sub(d, x), ql_sub(d, c));
}}""")
_fixed("ramp", """static int32_t ql_ramp(int32_t x, int32_t start, int32_t end) {{
  if (start < end) return x <= start ? 0 : x >= end ? {L:1} : ql_div(ql_sub(x, start), ql_sub(end, start));
  return x < end ? {L:1} : x < start ? ql_div(ql_sub(start, x), ql_sub(start, end)) : 0;
}}""")
_fixed("piecewise", """static int32_t ql_piecewise(int32_t x, const int32_t *p, int n) {{
  if (x <= p[0]) return p[1];
  for (int k = 1; k < n; ++k) {{
    if (x <= p[2 * k]) {{
      return ql_add(p[2 * k - 1], ql_mul(ql_sub(p[2 * k + 1], p[2 * k - 1]),
                                         ql_div(ql_sub(x, p[2 * k - 2]), ql_sub(p[2 * k], p[2 * k - 2]))));
    }}
  }}
  return p[2 * n - 1];
}}""")
# The sampled defuzzifiers on exact integer sums: the samples are evenly
# spaced, so that the spacing cancels.
_fixed("centroid", """static int32_t ql_centroid(const int32_t *m, const int32_t *x, int n) {{
  int64_t area = 0, moment = 0;
  for (int i = 0; i + 1 < n; ++i) {{
    area += (int64_t)m[i] + m[i + 1];
    moment += (int64_t)m[i] * x[i] + (int64_t)m[i + 1] * x[i + 1];
  }}
  return area == 0 ? INT32_MIN : ql_saturate(ql_round(moment, area));
}}""")
_fixed("bisector", """static int32_t ql_bisector(const int32_t *m, const int32_t *x, int n) {{
  int64_t area = 0, running = 0;
  int i = 0;
  if (n < 2) return x[0];
  for (i = 0; i + 1 < n; ++i) area += (int64_t)m[i] + m[i + 1];
  i = 0;
  while (2 * running < area && i + 1 < n) {{
    running += (int64_t)m[i] + m[i + 1];
    ++i;
  }}
  return x[i];
}}""")
_fixed("of_maxima", """static int32_t ql_of_maxima(const int32_t *m, const int32_t *x, int n, int which) {{
  int32_t top = m[0], chosen = x[0];
  int64_t sum = 0;
  int count = 0;
  for (int i = 1; i < n; ++i) top = m[i] > top ? m[i] : top;
  for (int i = 0; i < n; ++i) {{
    if (m[i] != top) continue;
    if (which == 0) return x[i];
    chosen = x[i];
    sum += x[i];
    ++count;
  }}
  return which == 1 ? ql_saturate(ql_round(sum, count)) : chosen;
}}""")
_fixed("weighted_mean", """static int32_t ql_weighted_mean(const int32_t *m, const int32_t *x, int n) {{
  int64_t moment = 0, area = 0;
  for (int i = 0; i < n; ++i) {{
    moment += (int64_t)x[i] * m[i];
    area += m[i];
  }}
  return area == 0 ? INT32_MIN : ql_saturate(ql_round(moment, area));
}}""")
_fixed("first_plateau", """static int32_t ql_first_plateau(const int32_t *m, const int32_t *x, int n) {{
  int32_t top = m[0];
  int first = 0, last;
  for (int i = 1; i < n; ++i) top = m[i] > top ? m[i] : top;
  while (m[first] != top) ++first;
  last = first;
  while (last + 1 < n && m[last + 1] == top) ++last;
  return ql_saturate(ql_round((int64_t)x[last] + x[first], 2));
}}""")
_fixed("merged", _HELPERS["merged"][0].replace("{T}", "int32_t").replace(
    "int32_t z, h, top = {L:0}, bottom = {L:0};", "int32_t z, h;\n  int64_t top = 0, bottom = 0;").replace(
    "top = top + pairs[2 * i + 1] * pairs[2 * i];", "top += (int64_t)pairs[2 * i + 1] * pairs[2 * i];").replace(
    "bottom = bottom + pairs[2 * i + 1];", "bottom += pairs[2 * i + 1];").replace(
    "average ? top / bottom : top", "ql_saturate(ql_round(top, average ? bottom : 65536))"))
_fixed("inverse_ramp", """static int32_t ql_inverse_ramp(int32_t h, int32_t a, int32_t b, int32_t low, int32_t high) {{
  const int32_t g = h > {L:1} ? {L:1} : h > 0 ? h : 0;
  const int32_t z = ql_add(a, ql_mul(g, ql_sub(b, a)));
  return z < low ? low : z > high ? high : z;
}}""")
for _name in ("first_last", "threshold"):
    _fixed(_name, _HELPERS[_name][0])
_fixed("highest_lowest", _HELPERS["highest_lowest"][0].replace(
    """  const int na = ha != ha, nb = hb != hb;
  if (na != nb) return na;
  if (!na && ha != hb) return highest ? ha > hb : ha < hb;""",
    """  if (ha != hb) return highest ? ha > hb : ha < hb;"""))
_fixed("proportional", _HELPERS["proportional"][0].replace("sum = sum + h[i]", "sum = ql_add(sum, h[i])").replace(
    "h[i] / sum", "ql_div(h[i], sum)"))


class _Writer:
    """One System's C, written from its plan's tables."""

    def __init__(self, system, prefix, numeric):
        definition = system._definition
        if not definition.inputs:
            raise ValueError("export_c: the system has no input variables")
        if not definition.outputs:
            raise ValueError("export_c: the system has no output variables")
        self.prefix = prefix
        self.L = _Numbers(numeric)
        self.T = self.L.type
        self.used = {}  # helper name -> None, in order of first use
        inputs = list(definition.inputs.values())
        outputs = list(definition.outputs.values())
        universes = [np.zeros(0) if o.takagi_sugeno else o.universe() for o in outputs]
        terms = _system._TermTable(definition)
        rules = _system._RuleTable(definition, terms, universes)
        self.f = {**_system._input_fields(definition, inputs), **terms.fields(), **rules.fields(),
                  **_system._output_fields(definition, outputs, universes)}
        self.input_names = list(definition.inputs)
        self.output_names = list(definition.outputs)
        self.rule_texts = [r.text for r in definition.rules()]
        self.name = definition.name

    # -- helpers ----------------------------------------------------------

    def use(self, name):
        if name in self.used:
            return
        if self.L.fixed:
            if name not in _FIXED_HELPERS:
                raise ValueError(f"export_c() numeric='q16.16' cannot export {_FIXED_REFUSED.get(name, name)}: "
                                 "use 'double' or 'float'")
            code, calls = _FIXED_HELPERS[name]
        else:
            code, calls = _HELPERS[name]
        for c in calls:
            self.use(c)
        if name == "merged":
            raise AssertionError("merged is used through use_merged")
        self.used[name] = self.format(code)

    def use_merged(self, snorm):
        key = "merged_" + snorm
        if key not in self.used:
            self.use("s_" + snorm)
            table = _FIXED_HELPERS if self.L.fixed else _HELPERS
            if self.L.fixed:
                for primitive in _FIXED_HELPERS["merged"][1]:
                    self.use(primitive)
            self.used[key] = self.format(table["merged"][0].replace("{M}", snorm))

    def format(self, code):
        least = 2.0 ** -126 if self.L.float else 2.0 ** -1022
        highest = float.fromhex("0x1.fffffep-1") if self.L.float else float.fromhex("0x1.fffffffffffffp-1")
        code = code.replace("{LEAST}", self.L(least)).replace("{HIGHEST}", self.L(highest))
        code = re.sub(r"\{L:([^}]+)\}", lambda m: self.L(float(m.group(1))), code)
        code = code.replace("{T}", self.T).replace("{f}", "f" if self.L.float else "")
        return code.replace("{{", "{").replace("}}", "}")

    # The arithmetic written inline: operators, or q16.16's rounded and
    # saturated helpers.
    def mul(self, a, b):
        if self.L.fixed:
            self.use("mul")
            return f"ql_mul({a}, {b})"
        return f"{a} * {b}"

    def add(self, a, b):
        if self.L.fixed:
            self.use("add")
            return f"ql_add({a}, {b})"
        return f"{a} + {b}"

    def div(self, a, b):
        if self.L.fixed:
            self.use("div")
            return f"ql_div({a}, {b})"
        return f"{a} / {b}"

    # -- the parts of a row ---------------------------------------------------

    def degree(self, t):
        f = self.f
        kind = KINDS[f["term_kind"][t]]
        p = [float(v) for v in f["term_params"][f["term_offsets"][t]:f["term_offsets"][t + 1]]]
        x = f"st->x[{f['term_input'][t]}]"
        L = self.L

        def call(name, *args):
            self.use(name)
            return f"ql_{name}({', '.join([x] + [L(a) for a in args])})"

        if L.fixed and kind not in _FIXED_KINDS:
            raise ValueError(f"export_c() numeric='q16.16' cannot export an input term of kind {kind!r} (it needs "
                             "libm): use 'double' or 'float'")
        if L.fixed and kind in ("triangle", "ramp"):
            return call(kind, *p) if kind == "triangle" else call("ramp", *p)
        if kind == "triangle":
            return call("triangle", p[0], p[1], p[2], 1.0 / (p[1] - p[0]) if p[1] != p[0] else math.inf,
                        1.0 / (p[2] - p[1]) if p[2] != p[1] else math.inf)
        if kind == "ramp":
            if p[0] < p[1]:
                return call("rising_ramp", p[0], p[1], 1.0 / (p[1] - p[0]))
            return call("falling_ramp", p[1], p[0], 1.0 / (p[0] - p[1]))
        if kind in ("trapezoid", "gaussian2", "s_shape", "z_shape", "cosine", "concave", "spike"):
            return call(kind, *p)
        if kind == "gaussian":
            return call("gauss", *p)
        if kind == "bell":
            return call("bell", p[0], p[1], 2.0 * p[2])
        if kind == "sigmoid":
            return call("sigmoid", *p)
        if kind == "dsigmoid":
            return f"fabs{'f' if L.float else ''}({call('sigmoid', p[0], p[1])} - {call('sigmoid', p[2], p[3])})"
        if kind == "psigmoid":
            return f"{call('sigmoid', p[0], p[1])} * {call('sigmoid', p[2], p[3])}"
        if kind == "pi_shape":
            return f"{call('s_shape', p[0], p[1])} * {call('z_shape', p[2], p[3])}"
        if kind == "rectangle":
            return f"(({x} >= {L(p[0])} && {x} <= {L(p[1])}) ? {L(1)} : {L(0)})"
        if kind == "constant":
            return L(p[0])
        if kind == "binary":
            compare = ">=" if p[1] > p[0] else "<="
            return f"({x} {compare} {L(p[0])} ? {L(1)} : {L(0)})"
        if kind == "piecewise":
            self.use("piecewise")
            self.tables.append(f"static const {self.T} ql_points_{t}[{len(p)}] = {{{', '.join(map(L, p))}}};")
            return f"ql_piecewise({x}, ql_points_{t}, {len(p) // 2})"
        raise ValueError(f"export_c cannot export an input term of kind {kind!r}")

    def strength(self, r):
        """A rule's antecedent as one C expression, the engine's stack
        machine unfolded (its operands in the same order)."""
        f = self.f
        block = int(np.searchsorted(f["block_offsets"], r, side="right") - 1)
        conjunction = _TNORMS[f["block_conjunction"][block]]
        disjunction = _SNORMS[f["block_disjunction"][block]]
        stack = []
        for k in range(f["rule_offsets"][r], f["rule_offsets"][r + 1]):
            step, arg = _STEPS[f["ops"][k]], int(f["args"][k])
            if step == "term":
                stack.append(f"st->d[{arg}]")
            elif step == "output":
                stack.append(f"st->acc[{arg}]")
            elif step == "hedge":
                self.use("h_" + _HEDGES[arg])
                stack[-1] = f"ql_h_{_HEDGES[arg]}({stack[-1]})"
            else:
                norm = ("t_" + conjunction) if step == "and" else ("s_" + disjunction)
                self.use(norm)
                b = stack.pop()
                stack[-1] = f"ql_{norm}({stack[-1]}, {b})"
        return self.mul(stack[0], self.L(f['weights'][r]))

    def linear_or_constant(self, values):
        """A Takagi-Sugeno value, as singleton_value and numeric/linear.hpp
        sum it: 0 + c0 x0 + ... + cn, from the left."""
        if len(values) == 1:
            return self.L(values[0])
        z = self.L(0)
        for i, c in enumerate(values[:-1]):
            z = f"({self.add(z, self.mul(self.L(c), f'st->x[{i}]'))})"
        return f"({self.add(z, self.L(values[-1]))})"

    def expression(self, program, o, h):
        """A function() term's postfix program as one C expression over the
        rule's height h, the inputs and the outputs before output o."""
        stack = []
        for k in range(0, len(program), 2):
            step, arg = _EXPRESSION_STEPS[int(program[k])], program[k + 1]
            if step == "number":
                # Folded, a constant could round otherwise than the engine's run-time call.
                self.use("opaque")
                stack.append(f"ql_opaque({self.L(arg)})")
            elif step == "input":
                stack.append(f"st->x[{int(arg)}]")
            elif step == "output":
                stack.append(f"out[{int(arg)}]" if int(arg) < o else f"({self.T})NAN")
            elif step == "x":
                stack.append(h)
            else:
                name, arity = _CALLS[int(arg)]
                b = stack.pop() if arity == 2 else None
                a = stack.pop()
                code = _CALL_C[name].replace("{a}", a).replace("{b}", b or "")
                stack.append(self.format(code))
        return stack[0]

    def consequent_value(self, k, h, deferred_o=None):
        """The value of consequent k at height h (system_plan.cpp's
        consequent_value)."""
        f = self.f
        s = f["consequent_set"][k]
        values = [float(v) for v in f["set_values"][f["set_offsets"][s]:f["set_offsets"][s + 1]]]
        kind = f["set_kind"][s]
        o = f["consequent_output"][k]
        if kind == _native.function_set:
            if self.L.fixed:
                raise ValueError("export_c() numeric='q16.16' cannot export function() terms: use 'double' or 'float'")
            return self.expression(values, o, h)
        if kind >= 0:
            name = KINDS[kind]
            self.use("inverse_" + name)
            low, high = f["samples"][f["sample_offsets"][o]], f["samples"][f["sample_offsets"][o] + 1]
            return f"ql_inverse_{name}({h}, {self.L(values[0])}, {self.L(values[1])}, {self.L(low)}, {self.L(high)})"
        return self.linear_or_constant(values)

    # -- the whole file ---------------------------------------------------

    def write(self):
        f, L, T, P = self.f, self.L, self.T, self.prefix
        I, O = f["inputs"], f["outputs"]
        R = len(f["weights"])
        A = f["accumulators"]
        Tn = len(f["term_kind"])
        self.tables = []
        defuzz = [_DEFUZZIFIERS[d] for d in f["defuzzifier"]]
        singleton = [d in _SINGLETON for d in defuzz]
        sizes = [f["sample_offsets"][o + 1] - f["sample_offsets"][o] for o in range(O)]
        deferred = [False] * O
        consequents_of = [0] * O
        for k, o in enumerate(f["consequent_output"]):
            consequents_of[o] += 1
            s = f["consequent_set"][k]
            deferred[o] |= f["set_kind"][s] == _native.function_set
        pairs = [singleton[o] and (f["aggregation"][o] >= 0 or deferred[o]) for o in range(O)]

        # The state of one row, on the stack.
        # Each part declared and set as the engine starts a row: what the
        # outputs gather from +0.0, nothing fired.
        state = [f"  {T} x[{I}];", f"  {T} d[{max(Tn, 1)}];"]
        start = [f"  for (o = 0; o < {O}; ++o) st.fired[o] = 0;"]
        for o in range(O):
            if singleton[o] and pairs[o]:
                state += [f"  {T} pairs{o}[{2 * max(consequents_of[o], 1)}];", f"  int count{o};"]
                start.append(f"  st.count{o} = 0;")
            elif singleton[o]:
                # q16.16 sums exactly in 64 bits: a height of a few units
                # would otherwise round its products away.
                state.append(f"  {'int64_t' if L.fixed else T} sums{o}[2];")
                start.append(f"  st.sums{o}[0] = st.sums{o}[1] = {L(0)};")
            else:
                state.append(f"  {T} m{o}[{sizes[o]}];")
                start.append(f"  for (int i = 0; i < {sizes[o]}; ++i) st.m{o}[i] = {L(0)};")
        if A:
            state.append(f"  {T} acc[{A}];")
            start.append(f"  for (int i = 0; i < {A}; ++i) st.acc[i] = {L(0)};")
        state.append(f"  int fired[{O}];")

        # Each output's samples and each sampled consequent's set, once.
        sets = {}
        for o in range(O):
            if not singleton[o]:
                xs = f["samples"][f["sample_offsets"][o]:f["sample_offsets"][o + 1]]
                self.tables.append(f"static const {T} ql_x{o}[{sizes[o]}] = {{{', '.join(map(L, xs))}}};")

        # Each rule's firing, as the engine's fire(): its consequents in order.
        fire_functions = []
        for r in range(R):
            body = []
            for k in range(f["consequent_offsets"][r], f["consequent_offsets"][r + 1]):
                o = int(f["consequent_output"][k])
                s = int(f["consequent_set"][k])
                h = "h"
                for i in range(f["consequent_hedge_offsets"][k], f["consequent_hedge_offsets"][k + 1]):
                    hedge = _HEDGES[f["consequent_hedges"][i]]
                    self.use("h_" + hedge)
                    h = f"ql_h_{hedge}({h})"
                body.append("  {")
                body.append(f"    const {T} s = {h};")
                merges = f["aggregation"][o]
                if singleton[o]:
                    if pairs[o]:
                        z = f"{L(k)}" if deferred[o] else self.consequent_value(k, "s")
                        body.append(f"    st->pairs{o}[2 * st->count{o}] = {z};")
                        body.append(f"    st->pairs{o}[2 * st->count{o} + 1] = s;")
                        body.append(f"    st->count{o} = st->count{o} + 1;")
                    else:
                        z = self.consequent_value(k, "s")
                        if L.fixed:
                            body.append(f"    st->sums{o}[0] += (int64_t)s * {z};")
                            body.append(f"    st->sums{o}[1] += s;")
                        else:
                            body.append(f"    st->sums{o}[0] = st->sums{o}[0] + s * {z};")
                            body.append(f"    st->sums{o}[1] = st->sums{o}[1] + s;")
                else:
                    if s not in sets:
                        values = f["set_values"][f["set_offsets"][s]:f["set_offsets"][s + 1]]
                        sets[s] = f"ql_set{s}"
                        self.tables.append(f"static const {T} ql_set{s}[{len(values)}] = {{{', '.join(map(L, values))}}};")
                    implies = _TNORMS[f["consequent_implication"][k]]
                    agg = _SNORMS[merges]
                    if implies == "product" and agg == "maximum":
                        self.use("s_maximum")
                        g = f"ql_s_maximum(st->m{{o}}[i], {self.mul('s', 'c[i]')})"
                    elif implies == "product" and agg == "sum":
                        g = self.add("st->m{o}[i]", self.mul("s", "c[i]"))
                    elif implies == "minimum" and agg == "sum":
                        self.use("t_minimum")
                        g = self.add("st->m{o}[i]", "ql_t_minimum(s, c[i])")
                    else:
                        self.use("t_" + implies)
                        self.use("s_" + agg)
                        g = f"ql_s_{agg}(st->m{{o}}[i], ql_t_{implies}(s, c[i]))"
                    body.append(f"    const {T} *c = ql_set{s};")
                    body.append(f"    for (int i = 0; i < {sizes[o]}; ++i) st->m{o}[i] = {g.format(o=o)};")
                a = f["consequent_accumulator"][k]
                if a >= 0:
                    if merges < 0:
                        body.append(f"    st->acc[{a}] = {self.add(f'st->acc[{a}]', 's')};")
                    else:
                        self.use("s_" + _SNORMS[merges])
                        body.append(f"    st->acc[{a}] = ql_s_{_SNORMS[merges]}(st->acc[{a}], s);")
                body.append(f"    st->fired[{o}] = 1;")
                body.append("  }")
            text = _comment(self.rule_texts[r])
            fire_functions.append(f"/* rule {r + 1}: {text} */\n"
                                  f"static void ql_fire{r}(struct ql_state *st, {T} h) {{\n"
                                  + ("\n".join(body) if body else "  (void)st;\n  (void)h;") + "\n}")

        # The row: the blocks in order.
        row = []
        B = len(f["block_activation"])
        block_dispatch = []
        heights = 0
        for b in range(B):
            first, end = int(f["block_offsets"][b]), int(f["block_offsets"][b + 1])
            method = _blocks.ACTIVATIONS[f["block_activation"][b]]
            p0, p1 = (float(v) for v in f["block_parameters"][2 * b:2 * b + 2])
            if method == "general":
                for r in range(first, end):
                    row.append(f"  s = {self.strength(r)};")
                    row.append(f"  if (s != {L(0)}) ql_fire{r}(&st, s);")
                continue
            if end == first:
                continue
            heights = max(heights, end - first)
            for r in range(first, end):
                row.append(f"  h[{r - first}] = {self.strength(r)};")
            cases = "\n".join(f"    case {i}: ql_fire{first + i}(st, height); break;" for i in range(end - first))
            block_dispatch.append(f"static void ql_block{b}(struct ql_state *st, int i, {T} height) {{\n"
                                  f"  switch (i) {{\n{cases}\n    default: break;\n  }}\n}}")
            n = end - first
            if method in ("first", "last"):
                self.use("first_last")
                row.append(f"  ql_first_last(&st, h, {n}, {int(method == 'first')}, {L(p0)}, {L(p1)}, ql_block{b});")
            elif method in ("highest", "lowest"):
                self.use("highest_lowest")
                row.append(f"  ql_highest_lowest(&st, h, {n}, {int(method == 'highest')}, {L(p0)}, ql_block{b});")
            elif method == "proportional":
                self.use("proportional")
                row.append(f"  ql_proportional(&st, h, {n}, ql_block{b});")
            elif method == "threshold":
                self.use("threshold")
                row.append(f"  ql_threshold(&st, h, {n}, {int(p0)}, {L(p1)}, ql_block{b});")
            else:
                raise ValueError(f"export_c cannot export the activation method {method!r}")

        # The outputs, in order.
        defuzzify = []
        for o in range(O):
            d = defuzz[o]
            if singleton[o]:
                average = int(d == "weighted_average")
                if not pairs[o]:
                    if L.fixed:
                        self.use("round")
                        self.use("saturate")
                        value = (f"ql_saturate(ql_round(st.sums{o}[0], {f'st.sums{o}[1]' if average else '65536'}))")
                    else:
                        value = f"st.sums{o}[0] / st.sums{o}[1]" if average else f"st.sums{o}[0]"
                    defuzzify.append(f"  out[{o}] = st.fired[{o}] ? {value} : {self.no_fire(o)};")
                    continue
                lines = [f"  if (st.fired[{o}]) {{"]
                if deferred[o]:
                    lines.append(f"    for (int i = 0; i < st.count{o}; ++i) {{")
                    lines.append(f"      const {T} height = st.pairs{o}[2 * i + 1];")
                    lines.append("      (void)height;")
                    lines.append(f"      switch ((int)st.pairs{o}[2 * i]) {{")
                    for k, ko in enumerate(f["consequent_output"]):
                        if ko == o:
                            lines.append(f"        case {k}: st.pairs{o}[2 * i] = {self.consequent_value(k, 'height')}; break;")
                    lines.append("        default: break;")
                    lines.append("      }")
                    lines.append("    }")
                if f["aggregation"][o] < 0:
                    lines.append(f"    {{\n      {T} top = {L(0)}, bottom = {L(0)};")
                    lines.append(f"      for (int i = 0; i < st.count{o}; ++i) {{")
                    lines.append(f"        top = {self.add('top', self.mul(f'st.pairs{o}[2 * i + 1]', f'st.pairs{o}[2 * i]'))};")
                    lines.append(f"        bottom = {self.add('bottom', f'st.pairs{o}[2 * i + 1]')};")
                    lines.append("      }")
                    lines.append(f"      out[{o}] = {self.div('top', 'bottom') if average else 'top'};\n    }}")
                else:
                    snorm = _SNORMS[f["aggregation"][o]]
                    self.use_merged(snorm)
                    lines.append(f"    out[{o}] = ql_merged_{snorm}(st.pairs{o}, st.count{o}, {average});")
                lines.append(f"  }} else {{\n    out[{o}] = {self.no_fire(o)};\n  }}")
                defuzzify += lines
                continue
            n = sizes[o]
            if d in ("som", "mom", "lom"):
                self.use("of_maxima")
                value = f"ql_of_maxima(st.m{o}, ql_x{o}, {n}, {('som', 'mom', 'lom').index(d)})"
            else:
                self.use(d)
                value = f"ql_{d}(st.m{o}, ql_x{o}, {n})"
            defuzzify.append(f"  out[{o}] = st.fired[{o}] ? {value} : {self.no_fire(o)};")

        degrees = [f"  st.d[{t}] = {self.degree(t).replace('st->', 'st.')};" for t in range(Tn)]
        rows = [line.replace("st->", "st.") for line in row]

        # The checks of the row.
        reads = []
        for i in range(I):
            lo, hi = f["low"][i], f["high"][i]
            v = f"inputs[{i}]"
            if f["clamp"] and not (math.isinf(lo) and math.isinf(hi)):
                reads.append(f"  st.x[{i}] = {v} < {L(lo)} ? {L(lo)} : ({v} > {L(hi)} ? {L(hi)} : {v});")
            else:
                reads.append(f"  st.x[{i}] = {v};")
        nan_check = " || ".join(f"inputs[{i}] != inputs[{i}]" for i in range(I))
        raises = [o for o in range(O) if f["no_fire_raises"][o]]

        body = [f"int {P}_evaluate(const {T} *inputs, {T} *outputs) {{", "  struct ql_state st;", f"  {T} out[{O}];"]
        if any(b == "general" for b in (_blocks.ACTIVATIONS[m] for m in f["block_activation"])) and R:
            body.append(f"  {T} s;")
        if heights:
            body.append(f"  {T} h[{heights}];")
        body.append("  int o;")
        if not L.fixed:  # q16.16 has no NaN
            body.append(f"  if ({nan_check}) {{")
            body.append(f"    for (o = 0; o < {O}; ++o) outputs[o] = {self.nan()};")
            body.append(f"    return {f'{P.upper()}_NAN_INPUT' if f['nan_raises'] else '0'};")
            body.append("  }")
        body += reads
        body += degrees
        body += start
        body += rows
        body += [line.replace("st->", "st.") for line in defuzzify]
        body.append(f"  for (o = 0; o < {O}; ++o) outputs[o] = out[o];")
        if raises:
            cond = " || ".join(f"!st.fired[{o}]" for o in raises)
            body.append(f"  return ({cond}) ? {P.upper()}_NO_RULE_FIRES : 0;")
        else:
            body.append("  return 0;")
        body.append("}")
        # The row's other arrays: its outputs, and a block's heights.
        locals_ = [f"  {T} out[{O}];"] + ([f"  {T} h[{heights}];"] if heights else [])
        return self.file(state, locals_, fire_functions, block_dispatch, body)

    def nan(self):
        return "INT32_MIN" if self.L.fixed else f"({self.T})NAN"

    def no_fire(self, o):
        v = self.f["no_fire"][o]
        return self.nan() if math.isnan(v) else self.L(v)

    def state_bytes(self, state):
        sizes = {"double": 8, "int64_t": 8, "float": 4, "int32_t": 4, "int": 4}
        total = 0
        for line in state:
            m = re.match(r"\s*(\w+) \w+(?:\[(\d+)\])?;", line)
            total += int(m.group(2) or 1) * sizes[m.group(1)]
        return total

    def floating_preamble(self):
        P = self.prefix
        return [
            "/* Build with IEEE arithmetic as written: no contraction of a * b + c into a fused",
            "   multiply-add (-ffp-contract=off; C99's FP_CONTRACT OFF) and no fast-math. */",
            "#include <math.h>",
            "#include <float.h>",
            f'#include "{P}.h"',
            "",
            "#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)",
            f'#error "{P}.c needs IEEE arithmetic: build without -ffast-math"',
            "#endif",
            "#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0 && FLT_EVAL_METHOD != -1",
            f'#error "{P}.c needs each operation rounded to its type (on 32-bit x86: -msse2 -mfpmath=sse)"',
            "#endif",
            "#if defined(__clang__) || !defined(__GNUC__)",
            "#pragma STDC FP_CONTRACT OFF",
            "#elif defined(__FP_FAST_FMA) && !defined(__STRICT_ANSI__)",
            "/* GCC honours no FP_CONTRACT pragma; -std=c99 turns its contraction off. */",
            f'#error "{P}.c needs -ffp-contract=off (or -std=c99) where the target has fused multiply-add"',
            "#endif",
            "",
        ]

    def file(self, state, locals_, fire_functions, block_dispatch, body):
        P, T = self.prefix, self.T
        guard = P.upper()
        helpers = list(self.used.values())
        if self.L.fixed:
            preamble = ["/* q16.16: each value an int32_t of 16 fractional bits; products and quotients",
                        "   rounded to nearest and saturated. */", "#include <stdint.h>", f'#include "{P}.h"']
        else:
            preamble = self.floating_preamble()
        source = [
            f"/* {P}.c: the fuzzy system {_comment(repr(self.name))}, written by quorinlogic.export_c "
            f"({'q16.16' if self.L.fixed else T}). */",
            *preamble,
            "",
            "struct ql_state {",
            *state,
            "};",
            "",
            *self.tables,
            "",
            *helpers,
            "",
            *fire_functions,
            "",
            *block_dispatch,
            "",
            *body,
            "",
        ]
        names_in = ", ".join(self.input_names)
        names_out = ", ".join(self.output_names)
        stack = self.state_bytes(state + locals_)
        header = [
            f"/* {P}.h: the fuzzy system {_comment(repr(self.name))}, written by quorinlogic.export_c. */",
            f"#ifndef {guard}_H",
            f"#define {guard}_H",
            "",
            *(["#include <stdint.h>", "/* Values are q16.16: the number times 65536, rounded. */",
               f"#define {guard}_ONE 65536", f"#define {guard}_NAN INT32_MIN /* NaN: no rule fired, no area */", ""]
              if self.L.fixed else []),
            f"/* Inputs, in this order: {_comment(names_in)} */",
            f"#define {guard}_INPUTS {len(self.input_names)}",
            f"/* Outputs, in this order: {_comment(names_out)} */",
            f"#define {guard}_OUTPUTS {len(self.output_names)}",
            "/* The bytes of the row's state and arrays on the stack; the call frames add their",
            "   registers and scalars (a build with -fstack-usage gives the whole). */",
            f"#define {guard}_STATE_BYTES {stack}",
            "",
            f"/* What {P}_evaluate returns: 0, or where the system would raise */",
            *([] if self.L.fixed else [f"#define {guard}_NAN_INPUT {CODES['NAN_INPUT']} /* a NaN input, under "
                                       f"when_input_is_nan=\"raise\" */"]),
            f"#define {guard}_NO_RULE_FIRES {CODES['NO_RULE_FIRES']} /* no rule fired for an output whose "
            f"when_no_rule_fires is \"raise\" */",
            "",
            f"/* Evaluates one row: {guard}_INPUTS values in, {guard}_OUTPUTS values out. */",
            f"int {P}_evaluate(const {T} *inputs, {T} *outputs);",
            "",
            f"#endif /* {guard}_H */",
            "",
        ]
        return "\n".join(header), "\n".join(source)


def export_c(system, directory, prefix=None, numeric="double"):
    """Writes ``system`` as C99: ``<prefix>.h`` and ``<prefix>.c`` in
    ``directory``.

    Parameters
    ----------
    system : System
    directory : str or os.PathLike
        Where the two files go (made if missing).
    prefix : str, optional
        A C identifier that names the files and the function; by default made
        from the system's name.
    numeric : {"double", "float", "q16.16"}
        The type of every value: "double" gives the bits of
        ``System.evaluate``; "float" the same steps in single precision;
        "q16.16" fixed point (int32_t of 16 fractional bits, INT32_MIN for
        NaN), for the piecewise-linear shapes (triangle, trapezoid, ramp,
        rectangle, constant, binary, piecewise), the hedges but for
        somewhat, seldom and cube_root, constant and linear Takagi-Sugeno
        terms and Tsukamoto's ramps; what needs libm is refused by name.
        Its heights have a resolution of 2^-16: a rule whose height rounds
        to 0 does not fire, an activation's comparison may fall the other
        way, and where every height is within a few 2^-16 of 0 the
        weighted averages move far more than elsewhere.

    Returns
    -------
    tuple of pathlib.Path
        The header and the source.

    Notes
    -----
    The function is ``int <prefix>_evaluate(const double *inputs, double
    *outputs)`` (``float`` or ``int32_t`` for the other numerics), the inputs in
    ``system.inputs`` order and the outputs in ``system.outputs`` order.
    It returns 0, or ``<PREFIX>_NAN_INPUT`` (1) for a NaN input under
    ``when_input_is_nan="raise"``, or ``<PREFIX>_NO_RULE_FIRES`` (2) where
    no rule fires for an output whose ``when_no_rule_fires`` is "raise"
    (the output is then NaN).  The other policies are the system's: NaN
    outputs for a NaN input, the inputs clamped where they clamp, an
    output's value where no rule fires.  The file needs IEEE arithmetic as
    written: no contraction into fused multiply-adds and no fast-math (it
    says so in a pragma and checks it where it can).
    """
    from pathlib import Path

    from .system import System

    if not isinstance(system, System):
        raise TypeError(f"export_c() needs a quorinlogic.System, not {type(system).__name__}")
    if numeric not in NUMERICS:
        raise ValueError(f"export_c() numeric must be one of {', '.join(map(repr, NUMERICS))}, not {numeric!r}")
    if prefix is None:
        prefix = _c_identifier(system.name if system.name is not None else "system").lower()
    if not isinstance(prefix, str) or not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", prefix, flags=re.ASCII):
        raise ValueError(f"export_c() prefix must be a C identifier, not {prefix!r}")
    header, source = _Writer(system, prefix, numeric).write()
    directory = Path(os.fspath(directory))
    directory.mkdir(parents=True, exist_ok=True)
    h, c = directory / f"{prefix}.h", directory / f"{prefix}.c"
    h.write_text(header, encoding="utf-8")
    c.write_text(source, encoding="utf-8")
    return h, c
