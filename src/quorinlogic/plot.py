"""Plots of a System (matplotlib, ``pip install ".[plot]"``).  Each function
draws into ``ax`` (a new figure's axes when None) and returns the axes."""

import textwrap

import numpy as np


def _axes(ax, projection=None):
    if ax is not None:
        return ax
    try:
        import matplotlib.pyplot as plt  # type: ignore[import-not-found]  # optional
    except ImportError:  # pragma: no cover - depends on the environment
        raise ImportError('quorinlogic.plot needs matplotlib: pip install ".[plot]"') from None
    return plt.figure().add_subplot(projection=projection)


def terms(system, variable, *, ax=None, samples=401):
    """The terms of one variable over its range."""
    ax = _axes(ax)
    v = system._inputs.get(variable) or system._output(variable)
    x = np.linspace(v.low, v.high, samples)
    for name, term in v.terms.items():
        ax.plot(x, term(x), label=name)
    ax.set(xlabel=variable, ylabel="degree", ylim=(-0.05, 1.05), title=f"terms of {variable}")
    ax.legend(loc="best")
    return ax


def output(system, output, *, ax=None, **values):
    """One evaluation's aggregated membership of an output, with its
    defuzzified value marked."""
    ax = _axes(ax)
    x, m, value = system.aggregated(**values)[output]
    for name, term in system._output(output).terms.items():
        ax.plot(x, term(x), color="0.75", linewidth=1)
    ax.fill_between(x, m, color="tab:blue", alpha=0.5, label="aggregated")
    ax.axvline(value, color="tab:red", label=f"{output} = {value:.4g}")
    inputs = ", ".join(f"{k}={v:g}" for k, v in values.items())
    ax.set(xlabel=output, ylabel="degree", ylim=(-0.05, 1.05), title=f"{output} for {inputs}")
    ax.legend(loc="best")
    return ax


def surface(system, x, y, output=None, *, ax=None, resolution=41, **fixed):
    """An output over a grid of two inputs (the others fixed by keyword), as
    a 3-D surface."""
    ax = _axes(ax, projection="3d")
    output = output or system.outputs[0]
    vx, vy = system._inputs[x], system._inputs[y]
    gx, gy = np.meshgrid(np.linspace(vx.low, vx.high, resolution), np.linspace(vy.low, vy.high, resolution))
    z = system.evaluate({x: gx, y: gy, **fixed})[output]
    ax.plot_surface(gx, gy, z, cmap="viridis")
    ax.set(xlabel=x, ylabel=y, zlabel=output, title=f"{output} over {x} and {y}")
    return ax


def activations(system, *, ax=None, **values):
    """Every rule's firing strength for one evaluation."""
    ax = _axes(ax)
    strengths = system.strengths(**values)
    labels = list(strengths)
    ax.barh(range(len(labels)), list(strengths.values()), color="tab:green")
    ax.set_yticks(range(len(labels)), [textwrap.fill(t, 36) for t in labels], fontsize="small")
    ax.invert_yaxis()
    ax.set(xlabel="firing strength", xlim=(0, max(1.0, max(strengths.values(), default=0))),
           title="rule activations")
    return ax
