"""The learn estimators on scikit-learn's Iris and diabetes data.

Iris: AnfisClassifier's accuracy over stratified 10-fold cross-validation
(shuffled, with seeds 0, 1 and 2), with its defaults and with three
clusters of first-order rules trained 20 epochs, and the rules each
learns on all the rows.  Diabetes: AnfisRegressor with its defaults
(10 features: at most four clusters of constant rules), R^2 over 5-fold
cross-validation (unshuffled as cross_val_score's cv=5, and shuffled with
seeds 0 to 2), with the wall-clock time of each cross-validation, beside
scikit-learn's gradient boosting and k-nearest neighbours with their
defaults, and linear regression.  Tipping: a Mamdani System of three rules
with some of its 23 term parameters moved by 1.5, tuned by tune(method=
"pso") (300 iterations, seeds 0 to 6) and "nelder-mead" (3,000) on 200
rows of the original, with the RMSE before and after and the seconds.
Run as `python benchmarks/learning_data.py`.
"""

import math
import sys
import time
import warnings
from pathlib import Path

import numpy as np
from sklearn.datasets import load_diabetes, load_iris
from sklearn.ensemble import GradientBoostingRegressor
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import KFold, StratifiedKFold, cross_val_score
from sklearn.neighbors import KNeighborsRegressor

from quorinlogic import learn

# The tests' tipping System, whose terms `shift` moves off.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))
from test_learn_estimators import tipping  # noqa: E402


def timed(model, X, y, cv):
    start = time.perf_counter()
    scores = cross_val_score(model, X, y, cv=cv)
    return scores.mean(), time.perf_counter() - start


def main():
    warnings.simplefilter("always")  # any warning of the defaults is shown
    X, y = load_iris(return_X_y=True)
    print("Iris, stratified 10-fold accuracy (seeds 0, 1, 2), rules learned on all 150 rows")
    for label, model in [("AnfisClassifier()", learn.AnfisClassifier()),
                         ("AnfisClassifier(init='cluster', radius=0.7, epochs=20)",
                          learn.AnfisClassifier(init="cluster", radius=0.7, epochs=20))]:
        accuracy = [timed(model, X, y, StratifiedKFold(10, shuffle=True, random_state=seed))[0] for seed in range(3)]
        rules = len(model.fit(X, y).system_.rules)
        print(f"  {label:<56}{' '.join(f'{a:.4f}' for a in accuracy)}   {rules} rules")
    X, y = load_diabetes(return_X_y=True)
    print("Diabetes, 5-fold R^2: cv=5, then shuffled (seeds 0, 1, 2); seconds of each cross-validation")
    for label, model in [("AnfisRegressor()", learn.AnfisRegressor()),
                         ("GradientBoostingRegressor()", GradientBoostingRegressor(random_state=0)),
                         ("KNeighborsRegressor()", KNeighborsRegressor()),
                         ("LinearRegression()", LinearRegression())]:
        runs = [timed(model, X, y, 5)] + [timed(model, X, y, KFold(5, shuffle=True, random_state=seed))
                                          for seed in range(3)]
        print(f"  {label:<30}{' '.join(f'{r:.3f}' for r, _ in runs)}   "
              f"{' '.join(f'{s:.2f}' for _, s in runs)} s")
    model = learn.AnfisRegressor().fit(X, y)
    print(f"  AnfisRegressor() on all 442 rows: {len(model.system_.rules)} rules, "
          f"{model.system_.variable('y').terms['r1'].kind} consequents")

    searches()


def searches():
    X = np.random.default_rng(0).uniform(0, 10, (200, 2))

    def tips(s):
        return s.evaluate({"service": X[:, 0], "food": X[:, 1]})["tip"]
    y = tips(tipping())

    def rmse(s):
        return math.sqrt(np.mean((tips(s) - y) ** 2))
    moved = tipping(1.5)
    print(f"Tipping, terms moved off: RMSE {rmse(moved):.4f} on 200 rows of the original")
    for method, epochs, seeds in (("pso", 300, range(7)), ("nelder-mead", 3000, [None])):
        for seed in seeds:
            start = time.perf_counter()
            tuned, _ = learn.tune(moved, X, y, epochs=epochs, method=method, random_state=seed)
            seconds = time.perf_counter() - start
            print(f"  {method:<12} {epochs:>5} iterations, seed {seed}: RMSE {rmse(tuned):.4f} "
                  f"({rmse(moved) / rmse(tuned):.1f} times less), {seconds:.2f} s")


if __name__ == "__main__":
    main()
