"""fuzzylite's notation, which its FLL and FCL share: its shapes and the
order of their parameters, its hedges, and how its numbers and terms are
read and written."""

from .. import terms as _terms

# fuzzylite's names -> (our shape, order of fuzzylite's parameters in ours)
TERMS = {
    "Triangle": ("triangle", None), "Trapezoid": ("trapezoid", None), "Rectangle": ("rectangle", None),
    "Ramp": ("ramp", None), "Gaussian": ("gaussian", None), "GaussianProduct": ("gaussian2", None),
    "Bell": ("bell", None), "Sigmoid": ("sigmoid", None),
    # left, rising, falling, right -> inflection1, slope1, inflection2, slope2
    "SigmoidDifference": ("dsigmoid", (0, 1, 3, 2)), "SigmoidProduct": ("psigmoid", (0, 1, 3, 2)),
    "SShape": ("s_shape", None), "ZShape": ("z_shape", None), "PiShape": ("pi_shape", None),
    "Cosine": ("cosine", None), "Concave": ("concave", None), "Spike": ("spike", None),
    "Discrete": ("piecewise", None), "Constant": ("constant", None), "Binary": ("binary", None),
    # Takagi-Sugeno values: one coefficient per input, then the constant.
    "Linear": ("linear", None),
}
SHAPES = {shape: (name, order) for name, (shape, order) in TERMS.items()}
# The hedges fuzzylite knows.
HEDGES = ("not", "very", "somewhat", "extremely", "seldom", "any")
# More samples than this would only cost memory: fuzzylite's own default is
# 100 and its examples use up to 500.
MAX_RESOLUTION = 1_000_000


def number(lines, text, what):
    try:
        value = float(text)
    except ValueError:
        lines.fail(f"{what} must be a number, not {text!r}")
    return value


def flag(lines, text, what):
    if text not in ("true", "false"):
        lines.fail(f"{what} must be true or false, not {text!r}")
    return text == "true"


def resolution(lines, text, what="the resolution"):
    value = number(lines, text, what)
    if not (value.is_integer() and 2 <= value <= MAX_RESOLUTION):
        lines.fail(f"{what} must be a whole number from 2 to {MAX_RESOLUTION:,}, not {text!r}")
    return int(value)


def term(lines, value):
    """``name Shape p1 p2 ...`` as (name, Term)."""
    parts = value.split()
    if len(parts) < 2:
        lines.fail(f"a term needs a name and a shape, got {value!r}")
    name, kind, *raw = parts
    if kind not in TERMS:
        lines.fail(f"term {name!r}: the shape {kind!r} is not supported (known: {', '.join(TERMS)})")
    shape, order = TERMS[kind]
    numbers = [number(lines, p, f"term {name!r}: a parameter") for p in raw]
    if order is not None:
        if len(numbers) != len(order):
            lines.fail(f"term {name!r}: {kind} takes {len(order)} parameters, got {len(numbers)}")
        numbers = [numbers[i] for i in order]
    try:
        if shape == "piecewise":
            if len(numbers) % 2:
                lines.fail(f"term {name!r}: Discrete takes pairs of x and y")
            return name, _terms.piecewise(list(zip(numbers[::2], numbers[1::2])))
        return name, getattr(_terms, shape)(*numbers)
    except (TypeError, ValueError) as error:
        lines.fail(f"term {name!r}: {error}")


def fmt(x):
    """A number as fuzzylite reads it back exactly."""
    return repr(float(x))


def term_text(term):
    """``Shape p1 p2 ...`` of a Term."""
    name, order = SHAPES[term.kind]
    params = list(term.params)
    if order is not None:
        inverse = [0] * len(order)
        for ours, theirs in enumerate(order):
            inverse[theirs] = ours
        params = [params[i] for i in inverse]
    return " ".join([name] + [fmt(p) for p in params])
