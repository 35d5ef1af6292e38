"""Plots of a System (matplotlib, ``pip install ".[plot]"``).  Every function
takes the system, then what it draws (a variable, an output), then keywords
(but history(), which takes a training's history); each draws into ``ax``
(a new figure's axes when None) and returns the axes, as matplotlib's own
plotting functions do.  ``system()`` draws a whole system and returns its
figure, for a notebook or a file.  A name that is not the system's is a
KeyError that names the closest."""

import textwrap
import warnings

import numpy as np

from . import _docs
from . import functions
from .system import TAKAGI_SUGENO, TSUKAMOTO, System


# The system that the examples of the plots' docstrings start from.
_SYSTEM = """
>>> import matplotlib.pyplot as plt
>>> import quorinlogic as ql
>>> from quorinlogic import plot
>>> s = ql.System()
>>> s = s.input("x", 0, 10, low=ql.ramp(10, 0), high=ql.ramp(0, 10))
>>> s = s.output("y", 0, 1, small=ql.triangle(0, 0, 1),
...              big=ql.triangle(0, 1, 1))
>>> s = s.rule("if x is low then y is small")
>>> s = s.rule("if x is high then y is big")
"""


def _axes(ax, projection=None):
    if ax is not None:
        return ax
    try:
        import matplotlib.pyplot as plt  # type: ignore[import-not-found]  # optional
    except ImportError:  # pragma: no cover - depends on the environment
        raise ImportError('quorinlogic.plot needs matplotlib: pip install ".[plot]"') from None
    return plt.figure().add_subplot(projection=projection)


def _takagi_sugeno(v):
    """Whether ``v`` is an output whose terms are values, not sets (a
    Tsukamoto output's monotonic terms are drawn as sets)."""
    return getattr(v, "defuzzifier", None) in TAKAGI_SUGENO and \
        not all(t.kind in TSUKAMOTO for t in v.terms.values())


def _values(system, variable, term, against, samples):
    """A Takagi-Sugeno term's values against the input ``against``, the
    other inputs at the middle of their ranges, where its rule fires with
    the height 1: computed by a system of that term alone."""
    s = System()
    for name in system.inputs:
        s.input(name, system.variable(name).low, system.variable(name).high)
    v = system.variable(variable)
    s.output(variable, v.low, v.high, t=term, defuzzifier="weighted_sum")
    s.rule(f"if {against} is any then {variable} is t")
    grid = {name: np.full(samples, (system.variable(name).low + system.variable(name).high) / 2)
            for name in system.inputs}
    grid[against] = np.linspace(system.variable(against).low, system.variable(against).high, samples)
    return grid[against], s.evaluate(grid)[variable]


@_docs.examples_from(_SYSTEM)
def terms(system, variable, *, ax=None, samples=401, before=None):
    """The terms of one variable over its range.

    A Takagi-Sugeno output's terms are drawn as the values of its
    consequents against the first input (the others at the middle of
    their ranges; a ``function()`` term where its rule fires with the
    height 1), a constant as a level line.

    Parameters
    ----------
    system : System
        The system.
    variable : str
        The variable's name.
    ax : matplotlib.axes.Axes, optional
        Where to draw; a new figure's axes when None.
    samples : int, optional
        The points drawn along the range.
    before : System, optional
        Another System with the same variable (the system before training,
        say): its terms are drawn too, dashed, each in its namesake's
        colour.

    Returns
    -------
    matplotlib.axes.Axes
        The axes drawn on.

    Raises
    ------
    KeyError
        For a name that is not the system's; the message names the
        closest.

    Examples
    --------
    >>> plot.terms(s, "x").get_title()
    'terms of x'
    >>> plt.close("all")
    """
    v = system.variable(variable)
    ax = _axes(ax)
    if before is not None:
        # Drawn first, then drawn over; the legend keeps to `system`'s terms.
        was = list(terms(before, variable, ax=ax, samples=samples).get_lines())
        for line in was:
            line.set(linestyle="--", linewidth=1, label="_" + line.get_label())
        ax.set_prop_cycle(None)
        now = list(terms(system, variable, ax=ax, samples=samples).get_lines())[len(was):]
        colours = {name: line.get_color() for name, line in zip(v.terms, now)}
        for name, line in zip(before.variable(variable).terms, was):
            line.set_color(colours.get(name, line.get_color()))
        ax.set_title(ax.get_title() + " (before: dashed)")
        ax.legend(loc="best")
        return ax
    if _takagi_sugeno(v):
        against = system.inputs[0]
        for name, term in v.terms.items():
            if term.kind == "constant":
                label = f"{name} = {term.params[0]:g}"
            elif term.kind == "linear":
                label = f"{name} = " + " + ".join(f"{c:g} {x}" for c, x in zip(term.params, system.inputs)) + \
                    f" + {term.params[-1]:g}"
            else:
                label = f"{name} = {term.text}" if term.kind == "function" else name
                if term.kind == "function" and set(functions.variables(term.program)) - set(system.inputs):
                    # It reads outputs, which only a whole evaluation gives.
                    ax.plot([], [], " ", label=f"{label} (reads outputs: not drawn)")
                    continue
            ax.plot(*_values(system, variable, term, against, samples), label=label)
        others = "" if len(system.inputs) == 1 else " (the other inputs at their middles)"
        ax.set(xlabel=against + others, ylabel=variable, ylim=(v.low, v.high),
               xlim=(system.variable(against).low, system.variable(against).high),
               title=f"consequents of {variable} ({v.defuzzifier})")
        ax.legend(loc="best")
        return ax
    x = np.linspace(v.low, v.high, samples)
    for name, term in v.terms.items():
        ax.plot(x, term(x), label=name)
    kind = f" (Tsukamoto, {v.defuzzifier})" if getattr(v, "defuzzifier", None) in TAKAGI_SUGENO else ""
    ax.set(xlabel=variable, ylabel="degree", ylim=(-0.05, 1.05), title=f"terms of {variable}{kind}")
    ax.legend(loc="best")
    return ax


def history(history, *, ax=None):
    """The errors of a training, epoch by epoch, on a log scale.

    Parameters
    ----------
    history : dict
        The history that :func:`quorinlogic.learn.tune` returns: the
        training RMSE is drawn, and the validation RMSE with its least
        marked (the epoch whose System ``tune`` returns).
    ax : matplotlib.axes.Axes, optional
        Where to draw; a new figure's axes when None.

    Returns
    -------
    matplotlib.axes.Axes
        The axes drawn on.

    Examples
    --------
    >>> from quorinlogic import plot
    >>> history = {"train_rmse": [0.3, 0.2, 0.15],
    ...            "validation_rmse": [0.4, 0.3, 0.35]}
    >>> ax = plot.history(history)
    >>> ax.get_yscale()
    'log'
    """
    ax = _axes(ax)
    train = np.asarray(history["train_rmse"], dtype=float)
    epochs = np.arange(1, len(train) + 1)
    ax.plot(epochs, train, label="training")
    if history.get("validation_rmse") is not None:
        check = np.asarray(history["validation_rmse"], dtype=float)
        ax.plot(epochs, check, label="validation")
        best = int(np.argmin(check))
        ax.plot([best + 1], [check[best]], "o", color="tab:red", label=f"least: {check[best]:.3g} (epoch {best + 1})")
    ax.set(xlabel="epoch", ylabel="RMSE", yscale="log", title="training error")
    ax.legend(loc="best")
    return ax


@_docs.examples_from(_SYSTEM)
def output(system, output, *, ax=None, **values):
    """One evaluation's aggregated membership of an output, with its
    defuzzified value marked.

    Parameters
    ----------
    system : System
        The system.
    output : str
        A sampled output's name.
    ax : matplotlib.axes.Axes, optional
        Where to draw; a new figure's axes when None.
    **values : float
        One number per input, by name.

    Returns
    -------
    matplotlib.axes.Axes
        The axes drawn on.

    Raises
    ------
    KeyError, ValueError
        For a name that is not the system's, or an input's.

    Examples
    --------
    >>> plot.output(s, "y", x=3.0).get_title()
    'y for x=3'
    >>> plt.close("all")
    """
    v = _output(system, output)
    ax = _axes(ax)
    x, m, value = system.aggregated(**values)[output]
    if not _takagi_sugeno(v):
        # A Takagi-Sugeno output has no membership: its value alone.
        for name, term in v.terms.items():
            ax.plot(x, term(x), color="0.75", linewidth=1)
        ax.fill_between(x, m, color="tab:blue", alpha=0.5, label="aggregated")
    else:
        ax.set_xlim(v.low, v.high)
    ax.axvline(value, color="tab:red", label=f"{output} = {value:.4g}")
    inputs = ", ".join(f"{k}={v:g}" for k, v in values.items())
    ax.set(xlabel=output, ylabel="degree", ylim=(-0.05, 1.05), title=f"{output} for {inputs}")
    ax.legend(loc="best")
    return ax


def surface(system, output=None, x=None, y=None, *, ax=None, resolution=41, **fixed):
    """An output over a grid of two inputs, as a 3-D surface.

    Parameters
    ----------
    system : System
        The system, of at least two inputs.
    output : str, optional
        The output (the first when None).
    x, y : str, optional
        The two inputs (the first two when None).
    ax : matplotlib.axes.Axes, optional
        Where to draw; a new figure's 3-D axes when None.
    resolution : int, optional
        The points of each input.
    **fixed : float
        The values of the other inputs.

    Returns
    -------
    matplotlib.axes.Axes
        The axes drawn on.

    Raises
    ------
    ValueError
        For a system of fewer than two inputs, or an output named as an
        input.
    """
    if output is not None and output in system.inputs and output not in system.outputs:
        # The order of earlier releases: surface(system, x, y, output=None).
        warnings.warn("surface(system, x, y, output) is deprecated: the output comes first, "
                      "surface(system, output, x, y)", DeprecationWarning, stacklevel=2)
        output, x, y = y, output, x
    output = system.outputs[0] if output is None else output
    _output(system, output)
    if x is None or y is None:
        if len(system.inputs) < 2:
            raise ValueError("surface() needs a system of at least two inputs")
        x, y = (x, y) if x is not None and y is not None else system.inputs[:2]
    vx, vy = (_input(system, n) for n in (x, y))
    ax = _axes(ax, projection="3d")
    gx, gy = np.meshgrid(np.linspace(vx.low, vx.high, resolution), np.linspace(vy.low, vy.high, resolution))
    z = system.evaluate({x: gx, y: gy, **fixed})[output]
    ax.plot_surface(gx, gy, z, cmap="viridis")
    ax.set(xlabel=x, ylabel=y, zlabel=output, title=f"{output} over {x} and {y}")
    return ax


def system(s, *, surfaces=True, resolution=41):
    """The whole system in one figure: every variable's terms, then (for a
    system of two or more inputs, with ``surfaces``) each output over the
    first two inputs.

    Parameters
    ----------
    s : System
        The system to draw.
    surfaces : bool, optional
        Draw each output's surface too.
    resolution : int, optional
        The points of each input along a surface.

    Returns
    -------
    matplotlib.figure.Figure
        A figure of its own, outside pyplot's figures, so that a notebook
        shows it once, as the cell's result, and ``fig.savefig`` writes it.

    Examples
    --------
    >>> import quorinlogic as ql
    >>> from quorinlogic import plot
    >>> s = ql.System().input("x", 0, 1, lo=ql.ramp(1, 0))
    >>> s = s.output("y", 0, 1, on=ql.ramp(0, 1))
    >>> fig = plot.system(s.rule("if x is lo then y is on"))
    >>> len(fig.axes)
    2
    """
    try:
        from matplotlib.figure import Figure  # type: ignore[import-not-found]  # optional
    except ImportError:  # pragma: no cover - depends on the environment
        raise ImportError('quorinlogic.plot needs matplotlib: pip install ".[plot]"') from None
    variables = list(s.inputs) + list(s.outputs)
    drawn = len(s.outputs) if surfaces and len(s.inputs) >= 2 else 0
    panels = len(variables) + drawn
    columns = min(3, panels)
    rows = -(-panels // columns)
    fig = Figure(figsize=(5 * columns, 4 * rows), layout="constrained")
    for k, name in enumerate(variables):
        terms(s, name, ax=fig.add_subplot(rows, columns, k + 1))
    for k, output in enumerate(s.outputs[:drawn]):
        ax = fig.add_subplot(rows, columns, len(variables) + k + 1, projection="3d")
        surface(s, output, *s.inputs[:2], ax=ax, resolution=resolution)
    return fig


def _output(system, name):
    v = system.variable(name)
    if name not in system.outputs:
        raise ValueError(f"{name!r} is an input; this plot draws an output ({', '.join(system.outputs)})")
    return v


def _input(system, name):
    v = system.variable(name)
    if name not in system.inputs:
        raise ValueError(f"{name!r} is an output; a surface spans two inputs ({', '.join(system.inputs)})")
    return v


@_docs.examples_from(_SYSTEM)
def activations(system, *, ax=None, **values):
    """Every rule's firing strength for one evaluation, as bars.

    Parameters
    ----------
    system : System
        The system.
    ax : matplotlib.axes.Axes, optional
        Where to draw; a new figure's axes when None.
    **values : float
        One number per input, by name.

    Returns
    -------
    matplotlib.axes.Axes
        The axes drawn on.

    Examples
    --------
    >>> bars = plot.activations(s, x=3.0).patches
    >>> [round(float(bar.get_width()), 2) for bar in bars]
    [0.7, 0.3]
    >>> plt.close("all")
    """
    ax = _axes(ax)
    strengths = system.strengths(**values)
    labels = list(strengths)
    ax.barh(range(len(labels)), list(strengths.values()), color="tab:green")
    ax.set_yticks(range(len(labels)), [textwrap.fill(t, 36) for t in labels], fontsize="small")
    ax.invert_yaxis()
    ax.set(xlabel="firing strength", xlim=(0, max(1.0, max(strengths.values(), default=0))),
           title="rule activations")
    return ax


# The rule viewer's most rows of rules: beyond it, the rules that fired.
_MOST_RULES = 30


def _implied(system, output, height, term, x):
    """A sampled consequent's set implied by its height, as the plan implies
    it (the output's implication t-norm)."""
    from ._library import native
    v = system.variable(output)
    index = native.connectives()["tnorm"].index(v.implication)
    return np.array([native.connective("tnorm", index, height, c) for c in term(x)])


@_docs.examples_from(_SYSTEM)
def rules(system, *, fig=None, **values):
    """The rule viewer: one evaluation, a row per rule and a column per input
    and output, and the merged outputs below.

    Each antecedent's term is drawn with its area shaded up to its degree
    and the input's value marked; each consequent of a sampled output is its
    set implied by the rule's height, of a Takagi-Sugeno output its value as
    a stem as tall as its height, of a Tsukamoto output its term with its
    value marked at its height.  The last row holds each output's merged set
    (or its rules' stems) and its value.  With more than 30 rules only the
    rules that fired are drawn (the first 30 of them).

    Parameters
    ----------
    system : System
        The system.
    fig : matplotlib.figure.Figure, optional
        An empty figure to draw in (``plt.figure()`` for pyplot to show it),
        sized to the rules; a new figure outside pyplot when None, as
        ``system()`` draws.
    **values : float
        One number per input, by name.

    Returns
    -------
    matplotlib.figure.Figure
        The figure drawn.

    Examples
    --------
    >>> fig = plot.rules(s, x=3.0)
    >>> len(fig.axes)
    6
    >>> plt.close("all")
    """
    _, located = system.locations(**values)
    explained = system.explain(**values)
    degrees, value_of = explained.degrees, {k: float(v) for k, v in explained.values.items()}
    shown = list(range(len(located)))
    if len(shown) > _MOST_RULES:
        shown = [r for r in shown if located[r][1] != 0][:_MOST_RULES]
    columns = list(system.inputs) + list(system.outputs)
    try:
        from matplotlib.figure import Figure  # type: ignore[import-not-found]  # optional
    except ImportError:  # pragma: no cover - depends on the environment
        raise ImportError('quorinlogic.plot needs matplotlib: pip install ".[plot]"') from None
    rows = len(shown) + 1
    # Outside pyplot, as system() draws: a notebook shows it once.
    size = (2.4 * len(columns) + 1.0, 0.55 * rows + 1.6)
    if fig is None:
        fig = Figure(figsize=size, layout="constrained")
    else:
        fig.set_size_inches(*size)
        fig.set_layout_engine("constrained")
    axes = fig.subplots(rows, len(columns), squeeze=False, sharex="col")
    parsed = system.parsed_rules
    for row, r in enumerate(shown):
        text, height, consequents = located[r]
        rule = parsed[r]
        read = {(step[1], step[2]) for step in rule.program if step[0] == "term" and step[1] in system.inputs}
        axes[row][0].set_ylabel(f"{r + 1}\n{height:.2f}", rotation=0, ha="right", va="center", fontsize="small")
        for k, name in enumerate(system.inputs):
            ax, v = axes[row][k], system.variable(name)
            x = np.linspace(v.low, v.high, 201)
            for (variable, term) in sorted(read, key=lambda t: str(t[1])):
                if variable != name or term is None:
                    continue
                y = v.terms[term](x)
                ax.plot(x, y, color="0.4", linewidth=0.8)
                ax.fill_between(x, np.minimum(y, degrees[name, term]), color="tab:orange", alpha=0.6)
            ax.axvline(values[name], color="tab:red", linewidth=0.8)
        for output, term, h, z in consequents:
            k = columns.index(output)
            ax, v = axes[row][k], system.variable(output)
            t = v.terms[term]
            if v.defuzzifier in TAKAGI_SUGENO:
                if t.kind in TSUKAMOTO:
                    x = np.linspace(v.low, v.high, 201)
                    ax.plot(x, t(x), color="0.4", linewidth=0.8)
                if z is not None:
                    ax.vlines(z, 0, h, color="tab:blue", linewidth=2)
                    ax.plot([z], [h], "o", color="tab:blue", markersize=3)
                ax.set_xlim(v.low, v.high)
            else:
                x = system.universe(output)
                ax.plot(x, t(x), color="0.4", linewidth=0.8)
                if h:
                    ax.fill_between(x, _implied(system, output, h, t, x), color="tab:blue", alpha=0.6)
    for row in range(rows):
        for ax in axes[row]:
            ax.set_ylim(-0.05, 1.1)
            ax.set_yticks([])
            ax.tick_params(labelsize="x-small")
    for k, name in enumerate(columns):
        axes[0][k].set_title(name, fontsize="small")
    # The merged outputs, below their columns; the inputs' scales under
    # their last rule.
    for k, name in enumerate(system.inputs):
        if rows > 1:
            axes[-2][k].xaxis.set_tick_params(labelbottom=True)
        axes[-1][k].set_axis_off()
        axes[-1][k].text(0.5, 0.5, f"{name} = {values[name]:g}", ha="center", va="center", fontsize="small",
                         transform=axes[-1][k].transAxes)
    for name in system.outputs:
        ax, v = axes[-1][columns.index(name)], system.variable(name)
        x, m, _ = system.aggregated(**values)[name]
        if len(x):
            ax.fill_between(x, m, color="tab:blue", alpha=0.6)
        else:
            for _, _, consequents in located:
                for output, _, h, z in consequents:
                    if output == name and z is not None:
                        ax.vlines(z, 0, h, color="tab:blue", linewidth=2)
            ax.set_xlim(v.low, v.high)
        ax.axvline(value_of[name], color="tab:red", linewidth=1.2)
        ax.set_xlabel(f"{name} = {value_of[name]:.4g}", fontsize="small")
    if len(shown) < len(located):
        fig.suptitle(f"the {len(shown)} of {len(located)} rules that fired", fontsize="small")
    return fig


# What a plot into axes returns, as matplotlib's own plots do.
_AXES_DRAWN = """
Returns
-------
matplotlib.axes.Axes
    The axes drawn on.
"""


@_docs.before_examples(_AXES_DRAWN)
@_docs.examples_from(_SYSTEM)
def contributions(system, output=None, *, ax=None, **values):
    """Each rule's share of one output for one evaluation, as a waterfall
    from 0 to the output's value (see quorinlogic.explanation for how the
    shares are attributed).  Rules with no share are left out.

    Parameters
    ----------
    system : System
        The system.
    output : str, optional
        The output (the first when None).
    ax : matplotlib.axes.Axes, optional
        Where to draw; a new figure's axes when None.
    **values : float
        One number per input, by name.

    Examples
    --------
    >>> ax = plot.contributions(s, "y", x=3.0)
    >>> round(float(ax.patches[-1].get_width()), 2), round(s(x=3.0)["y"], 2)
    (0.41, 0.41)
    >>> plt.close("all")
    """
    name = system.outputs[0] if output is None else output
    _output(system, name)
    system.locations(**values)  # one number per input
    explained = system.explain(**values)
    shares = [(rule, float(share)) for rule, share in explained.contributions[name].items() if share != 0]
    value = float(explained.values[name])
    ax = _axes(ax)
    start, labels = 0.0, []
    for k, (rule, share) in enumerate(shares):
        ax.barh(k, share, left=start, color="tab:green" if share > 0 else "tab:red")
        labels.append(textwrap.fill(rule, 40))
        start += share
    ax.barh(len(shares), value, color="tab:blue")
    labels.append(f"{name} = {value:.4g}")
    ax.set_yticks(range(len(labels)), labels, fontsize="small")
    ax.invert_yaxis()
    ax.axvline(0, color="0.3", linewidth=0.8)
    idle = len(explained) - len(shares)
    ax.set(xlabel=f"share of {name}", title=f"what each rule gave {name}" + (f" ({idle} rules gave nothing)"
                                                                               if idle else ""))
    return ax
