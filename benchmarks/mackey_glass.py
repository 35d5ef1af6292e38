"""Mackey-Glass: learn.tune against a plain NumPy prototype of the same rule.

The prototype is the hybrid rule written directly in NumPy: the consequents
by numpy.linalg.lstsq on the design of normalised strengths, the premise
gradient by central finite differences of the squared error, then the same
normalised step, the same step-size rule and the same valid terms as
tune's.  Where both agree, the check error is the rule's on these data,
not a fault of the native passes.  Both train two bell terms per input (16
first-order rules) from grid_system's start for at most 500 epochs,
keeping the epoch of least check error, on the classic rows: t = 118 ...
1117, inputs x(t - 18), x(t - 12), x(t - 6), x(t), target x(t + 6), 500
rows to train and 500 to check.

With `--windows`, tune alone trains the same way on nine stretches of a
longer series (rows starting at t = 118, 243, ..., 1118), to show how much
the figure depends on the stretch.

Run as `python benchmarks/mackey_glass.py [--epochs N] [--windows]`.
"""

import argparse
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

from quorinlogic import learn, terms  # noqa: E402
from quorinlogic.learn import _Layout, _StepSize  # noqa: E402  (the same rule's pieces)


def rows(x, first=118):
    t = np.arange(first, first + 1000)
    X = np.column_stack([x[t - 18], x[t - 12], x[t - 6], x[t]])
    y = x[t + 6]
    return X[:500], y[:500], X[500:], y[500:]


def tuned(Xt, yt, Xc, yc, epochs):
    s = learn.grid_system(Xt, yt, terms=2, shape="bell")
    _, history = learn.tune(s, Xt, yt, epochs=epochs, validation=(Xc, yc), threads=1)
    return s, np.array(history["validation_rmse"])


class Prototype:
    """The hybrid rule in plain NumPy, for a System of bell terms."""

    def __init__(self, s):
        self.layout = _Layout(s)
        assert all(terms.KINDS[k] == "bell" for k in self.layout.kinds)

    def design(self, params, X):
        lay = self.layout
        mu = np.empty((len(X), len(lay.kinds)))
        for t in range(len(lay.kinds)):
            c, a, b = params[lay.offsets[t]:lay.offsets[t + 1]]
            mu[:, t] = 1.0 / (1.0 + np.abs((X[:, lay.input_of[t]] - c) / a) ** (2.0 * b))
        w = np.prod(mu[:, lay.rule_terms], axis=2)  # rows x rules
        share = w / w.sum(axis=1, keepdims=True)
        with_one = np.column_stack([X, np.ones(len(X))])
        return (share[:, :, None] * with_one[:, None, :]).reshape(len(X), -1)

    def sse(self, params, consequents, X, y):
        e = self.design(params, X) @ consequents - y
        return float(e @ e)

    def train(self, Xt, yt, Xc, yc, epochs, step_size=0.01):
        params, steps, size = self.layout.params.copy(), _StepSize(step_size), step_size
        train, check, best = [], [], (np.inf, 0)
        for epoch in range(epochs):
            consequents = np.linalg.lstsq(self.design(params, Xt), yt, rcond=None)[0]
            train.append(np.sqrt(self.sse(params, consequents, Xt, yt) / len(yt)))
            check.append(np.sqrt(self.sse(params, consequents, Xc, yc) / len(yc)))
            best = min(best, (check[-1], epoch + 1))
            gradient = np.empty_like(params)
            for q in range(len(params)):
                h = 1e-6 * max(1.0, abs(params[q]))
                up, down = params.copy(), params.copy()
                up[q] += h
                down[q] -= h
                gradient[q] = (self.sse(up, consequents, Xt, yt) - self.sse(down, consequents, Xt, yt)) / (2 * h)
            params = self.layout.valid(params - size * gradient / np.linalg.norm(gradient))
            size = steps.update(train)
        return best, check


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--epochs", type=int, default=500)
    parser.add_argument("--windows", action="store_true")
    args = parser.parse_args()
    if args.windows:
        x = learn.mackey_glass(2250)
        print(f"best check RMSE (epoch) of learn.tune in {args.epochs} epochs")
        for first in range(118, 1119, 125):
            _, check = tuned(*rows(x, first), args.epochs)
            print(f"rows from t = {first:<6}{check.min():.5f} ({int(check.argmin()) + 1})")
        return
    Xt, yt, Xc, yc = rows(learn.mackey_glass())
    s, ours = tuned(Xt, yt, Xc, yc, args.epochs)
    (theirs_best, theirs_epoch), theirs = Prototype(s).train(Xt, yt, Xc, yc, args.epochs)
    print(f"best check RMSE (epoch) in {args.epochs} epochs, and the best within the first 100")
    print(f"{'':<12}{'best':>18}{'at 100':>10}{'NDEI':>8}")
    for name, best, epoch, curve in (("learn.tune", ours.min(), int(ours.argmin()) + 1, ours),
                                     ("prototype", theirs_best, theirs_epoch, np.array(theirs))):
        print(f"{name:<12}{best:>10.5f} ({epoch:>4}){curve[:100].min():>10.5f}{best / yc.std():>8.4f}")
    print(f"largest difference of the check curves: {np.abs(ours - np.array(theirs)).max():.1e}")


if __name__ == "__main__":
    main()
