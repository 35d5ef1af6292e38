"""Learning Mackey-Glass: quorinlogic.learn against anfis-toolbox, side by side.

Both train a first-order Takagi-Sugeno system of two bell terms per input
(16 rules, 104 parameters) on the issue's Mackey-Glass rows (500 to train,
500 to check) with their hybrid methods, on one thread, alternately in one
run.  The table gives each one's time per epoch (the median of the rounds),
its best check RMSE with the epoch it was reached (quorinlogic keeps the
best epoch's System; anfis-toolbox does not) and the check RMSE after the
last epoch.  quorinlogic runs twice: with the check rows, which it
evaluates every epoch to keep the best System, and without them ("without
check"), the work of anfis-toolbox's epoch; the ratios are given for both,
of the medians and of each round (whose engines run back to back).  The
series is quorinlogic.learn.mackey_glass(): fourth-order Runge-Kutta with
step 0.1, x(0) = 1.2, x(t) = 0 for t < 0, read at integer t
(benchmarks/mackey_glass.py checks its check error against a NumPy
prototype of the same rule).

Needs `pip install anfis-toolbox` for the comparison (without it, only
quorinlogic runs).  Run as `python benchmarks/learning.py [--epochs N]
[--rounds N]`.  With `--scaling`, it times instead an epoch of the same
system on 10^5 random rows on one thread and on four, alternately, and
gives each round's ratio.  Beside them it times what this machine's four
cores give with no sharing at all: four quarters of the rows trained at
once, one thread each, as separate problems ("apart").  One thread's time
over that is the most that four threads could gain at that moment, on
cores whose speed changes with the load on them.
"""

import argparse
import os
import statistics
import threading
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # one thread for NumPy's own loops too

import numpy as np  # noqa: E402

from quorinlogic import learn  # noqa: E402


def rows():
    x = learn.mackey_glass()
    t = np.arange(118, 1118)
    X = np.column_stack([x[t - 18], x[t - 12], x[t - 6], x[t]])
    y = x[t + 6]
    return X[:500], y[:500], X[500:], y[500:]


def ours(Xt, yt, Xc, yc, epochs):
    s = learn.grid_system(Xt, yt, terms=2, shape="bell")
    start = time.perf_counter()
    _, history = learn.tune(s, Xt, yt, epochs=epochs, validation=(Xc, yc), threads=1)
    seconds = time.perf_counter() - start
    check = history["validation_rmse"]
    return seconds / epochs, min(check), int(np.argmin(check)) + 1, check[-1]


def ours_alone(Xt, yt, Xc, yc, epochs):
    # The same work per epoch as anfis-toolbox's: no pass over the check rows.
    s = learn.grid_system(Xt, yt, terms=2, shape="bell")
    start = time.perf_counter()
    trained, _ = learn.tune(s, Xt, yt, epochs=epochs, threads=1)
    seconds = time.perf_counter() - start
    predicted = trained.evaluate(dict(zip(trained.inputs, Xc.T)), threads=1)["y"]
    check = float(np.sqrt(np.mean((predicted - yc) ** 2)))
    return seconds / epochs, None, None, check


def theirs(Xt, yt, Xc, yc, epochs):
    from anfis_toolbox import ANFISRegressor

    model = ANFISRegressor(n_mfs=2, mf_type="bell", optimizer="hybrid", epochs=epochs, random_state=0)
    start = time.perf_counter()
    model.fit(Xt, yt)
    seconds = time.perf_counter() - start
    # Its check error after the last epoch (it keeps no best epoch).
    check = float(np.sqrt(np.mean((model.predict(Xc) - yc) ** 2)))
    return seconds / epochs, None, None, check


def scaling(rounds, epochs=5, rows=100_000):
    rng = np.random.default_rng(0)
    X = rng.uniform(0.4, 1.3, (rows, 4))
    y = np.sin(3 * X[:, 0]) * X[:, 1] + X[:, 2] ** 2 - X[:, 3]
    s = learn.grid_system(X, y, terms=2, shape="bell")
    quarters = [(np.ascontiguousarray(X[q::4]), y[q::4].copy()) for q in range(4)]

    def together(threads):
        learn.tune(s, X, y, epochs=epochs, threads=threads)

    def apart():
        # tune lets go of the interpreter for its passes, so the four run at once.
        runs = [threading.Thread(target=learn.tune, args=(s, Xq, yq), kwargs={"epochs": epochs, "threads": 1})
                for Xq, yq in quarters]
        for run in runs:
            run.start()
        for run in runs:
            run.join()

    def ms(run, *args):
        start = time.perf_counter()
        run(*args)
        return (time.perf_counter() - start) / epochs * 1e3

    print(f"{rows} rows, 16 rules, ms per epoch (the mean of {epochs})")
    print(f"{'round':<8}{'1 thread':>10}{'4 threads':>11}{'ratio':>8}{'apart':>9}{'at most':>9}")
    ratios, shares = [], []
    for k in range(rounds):
        one, four, most = ms(together, 1), ms(together, 4), ms(apart)
        ratios.append(one / four)
        shares.append(most / four)
        print(f"{k + 1:<8}{one:>10.1f}{four:>11.1f}{one / four:>8.2f}{most:>9.1f}{one / most:>9.2f}")
    print(f"ratio: median {statistics.median(ratios):.2f}, {min(ratios):.2f} to {max(ratios):.2f}; "
          f"four threads reach {statistics.median(shares):.0%} of apart's speed (median)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--epochs", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--scaling", action="store_true")
    args = parser.parse_args()
    if args.scaling:
        scaling(args.rounds)
        return
    data = rows()
    try:
        import anfis_toolbox  # noqa: F401
        engines = {"quorinlogic": ours, "without check": ours_alone, "anfis-toolbox": theirs}
    except ImportError:
        engines = {"quorinlogic": ours, "without check": ours_alone}
    results = {name: [] for name in engines}
    for _ in range(args.rounds):
        for name, run in engines.items():
            results[name].append(run(*data, args.epochs))
    print(f"Mackey-Glass, 500 + 500 rows, 16 rules, {args.epochs} epochs, one thread, {args.rounds} rounds")
    print(f"{'engine':<16}{'ms/epoch':>10}{'best check RMSE (epoch)':>26}{'last check RMSE':>17}")
    for name, rounds in results.items():
        per_epoch = statistics.median(r[0] for r in rounds) * 1e3
        _, best, epoch, last = rounds[0]
        best = f"{best:.5f} ({epoch})" if best is not None else "-"
        print(f"{name:<16}{per_epoch:>10.2f}{best:>26}{last:>17.5f}")
    if "anfis-toolbox" in results:
        # Each round's own ratio too: this machine's speed drifts between
        # rounds, and the engines of one round run back to back.
        theirs_s = [r[0] for r in results["anfis-toolbox"]]
        for name in ("quorinlogic", "without check"):
            ours_s = [r[0] for r in results[name]]
            each = sorted(t / o for t, o in zip(theirs_s, ours_s))
            print(f"anfis-toolbox / {name} per epoch: {statistics.median(theirs_s) / statistics.median(ours_s):.1f}x"
                  f" (rounds {each[0]:.1f}x to {each[-1]:.1f}x)")


if __name__ == "__main__":
    main()
