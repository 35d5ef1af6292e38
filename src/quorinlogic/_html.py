"""A System as HTML, for notebooks (System._repr_html_): each variable
with a small inline SVG picture of its terms, and the rules as a table.
Needs nothing beyond NumPy; every text of the system is escaped."""

import html

import numpy as np

from .plot import _takagi_sugeno

# matplotlib's default cycle, so that the pictures match quorinlogic.plot's.
COLOURS = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22",
           "#17becf")
WIDTH, HEIGHT, PAD, POINTS = 240, 64, 4, 97


def _sets(v):
    """Whether the variable's terms are sets to draw (plot's rule: not a
    Takagi-Sugeno output's values)."""
    return not _takagi_sugeno(v)


def _picture(name, v):
    x = np.linspace(v.low, v.high, POINTS)
    px = PAD + (WIDTH - 2 * PAD) * np.linspace(0.0, 1.0, POINTS)
    lines = []
    for k, (term_name, term) in enumerate(v.terms.items()):
        with np.errstate(all="ignore"):
            y = np.clip(np.nan_to_num(np.asarray(term(x), dtype=float)), 0.0, 1.0)
        py = PAD + (HEIGHT - 2 * PAD) * (1.0 - y)
        points = " ".join(f"{a:.1f},{b:.1f}" for a, b in zip(px, py))
        lines.append(f'<polyline fill="none" stroke="{COLOURS[k % len(COLOURS)]}" stroke-width="1.5" '
                     f'points="{points}"><title>{html.escape(term_name)}</title></polyline>')
    axis = f'<line x1="{PAD}" y1="{HEIGHT - PAD}" x2="{WIDTH - PAD}" y2="{HEIGHT - PAD}" stroke="#999"/>'
    ends = (f'<text x="{PAD}" y="{HEIGHT + 10}" font-size="10" fill="#555">{v.low:g}</text>'
            f'<text x="{WIDTH - PAD}" y="{HEIGHT + 10}" font-size="10" fill="#555" text-anchor="end">'
            f'{v.high:g}</text>')
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT + 14}" '
            f'viewBox="0 0 {WIDTH} {HEIGHT + 14}" role="img" aria-label="terms of {html.escape(name)}">'
            + axis + "".join(lines) + ends + "</svg>")


def _legend(v):
    return " ".join(f'<span style="color:{COLOURS[k % len(COLOURS)]}">&#9632;</span>&nbsp;{html.escape(t)}'
                    for k, t in enumerate(v.terms))


def _variable(kind, name, v):
    head = f"<b>{html.escape(name)}</b> <small>{kind}, {v.low:g} to {v.high:g}"
    if kind == "output":
        head += f", {html.escape(v.defuzzifier)}"
    head += "</small>"
    if _sets(v) and v.terms:
        body = _picture(name, v) + f"<div><small>{_legend(v)}</small></div>"
    else:
        body = "<div><small>" + "<br>".join(f"{html.escape(t)} = {html.escape(repr(term))}"
                                             for t, term in v.terms.items()) + "</small></div>"
    return f'<div style="display:inline-block;vertical-align:top;margin:0 1em 0.5em 0">{head}<br>{body}</div>'


def system_html(system):
    """The HTML of System._repr_html_."""
    title = "System" if system.name is None else f"System {html.escape(repr(system.name))}"
    parts = [f'<div class="quorinlogic-system"><p><b>{title}</b>: {len(system.inputs)} inputs, '
             f"{len(system.outputs)} outputs, {len(system.rules)} rules</p><div>"]
    for kind, names in (("input", system.inputs), ("output", system.outputs)):
        parts += [_variable(kind, name, system.variable(name)) for name in names]
    parts.append("</div>")
    blocks = system.blocks
    several = len(blocks) > 1
    rows = []
    number = 0
    for b in blocks:
        where = f"<td>{html.escape(b.name) if b.name is not None else ''} ({html.escape(b.kind)})</td>" \
            if several else ""
        for text in b.rules:
            number += 1
            rows.append(f"<tr><td>{number}</td>{where}<td style=\"text-align:left\"><code>{html.escape(text)}</code>"
                        "</td></tr>")
    if rows:
        head = "<tr><th>#</th>" + ("<th>block</th>" if several else "") + '<th style="text-align:left">rule</th></tr>'
        parts.append(f"<table>{head}{''.join(rows)}</table>")
    parts.append("</div>")
    return "".join(parts)
