"""Every shape of term
======================

The terms a variable can have, each drawn with example parameters over
[0, 10], with its formula (its docstring).  The list is the native table
of kinds itself, so a shape cannot be missing from this page: the page
fails to build if one has no example below.  ``constant`` and ``linear``
(and ``function``) are the values of Takagi-Sugeno outputs, not sets.
"""

# %%
import inspect

import matplotlib.pyplot as plt
import numpy as np

import quorinlogic as ql

EXAMPLES = {
    "triangle": (2, 5, 8), "trapezoid": (1, 3, 6, 9), "gaussian": (5, 1.5),
    "gaussian2": (3, 1, 7, 1.5), "bell": (5, 2, 3), "sigmoid": (5, 2),
    "dsigmoid": (3, 3, 7, 3), "psigmoid": (3, 3, 7, -3), "s_shape": (2, 8),
    "z_shape": (2, 8), "pi_shape": (1, 4, 6, 9), "ramp": (2, 8),
    "rectangle": (3, 7), "cosine": (5, 6), "concave": (5, 8),
    "spike": (5, 4), "piecewise": ([(0, 0), (3, 1), (6, 0.4), (10, 0.8)],),
    "binary": (5, np.inf),
}
sets = [kind for kind in ql.terms.KINDS if kind not in ("constant", "linear")]
missing = sorted(set(sets) - set(EXAMPLES))
assert not missing, f"no example for {missing}"

x = np.linspace(0, 10, 501)
columns = 4
rows = -(-len(sets) // columns)
fig, axes = plt.subplots(rows, columns, figsize=(12, 2.3 * rows), sharex=True,
                         sharey=True, layout="constrained")
for ax, kind in zip(axes.flat, sets):
    params = EXAMPLES[kind]
    term = getattr(ql, kind)(*params)
    ax.plot(x, term(x))
    ax.set_title(repr(term), fontsize="small")
    ax.set_ylim(-0.05, 1.05)
for ax in list(axes.flat)[len(sets):]:
    ax.set_axis_off()
plt.show()

# %%
# The formulas
# ------------
# Each shape's docstring up to its parameters, as ``help(ql.triangle)``
# shows it, with its literals set as code.
import html
import re


class Formulas:
    """A table of shapes and their formulas, shown as HTML on this page."""

    def __init__(self, kinds):
        self.rows = []
        for kind in kinds:
            function = getattr(ql, kind)
            doc = inspect.getdoc(function).split("\n\nParameters")[0]
            call = f"{kind}{inspect.signature(function)}"
            self.rows.append((call, " ".join(doc.split())))

    def _repr_html_(self):
        def literals(text):
            text = html.escape(text, quote=False)
            return re.sub(r"``(.+?)``", r"<code>\1</code>", text)

        body = "".join(f"<tr><td><code>{html.escape(call)}</code></td>"
                       f"<td>{literals(doc)}</td></tr>" for call, doc in self.rows)
        return ('<table class="ql-text"><tr><th>shape</th><th>formula</th></tr>'
                f"{body}</table>")


Formulas(sets + ["constant", "linear", "function"])
