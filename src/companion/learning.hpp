#pragma once
// The native steps of learning a Takagi-Sugeno system from data
// (quorinlogic.learn): one pass over the rows, on worker threads, that
// solves the consequents by least squares and gives the squared error and
// its gradient.
#include <Python.h>

namespace ql::companion {

// anfis_pass(kinds, params, offsets, rule_terms, rows, targets, order,
//            consequents, solve, gradient, threads, no_fire)
//   kinds (T,) int64, params (flat) float64 with offsets (T + 1,): the
//   input terms (bell, gaussian, triangle, trapezoid), raw parameters;
//   rule_terms (R, k) int64: each rule's term of each input, which reads
//   input i of the rows (N, k); targets (N,); order 0 or 1; consequents
//   (R, k + 1) or (R, 1): each rule's coefficients, then its constant;
//   no_fire: the output of a row where no rule fires (NaN too).
// With `solve`, the consequents are first replaced by the least-squares
// solution for these terms.  Then the squared error over the rows, and
// with `gradient` its derivatives by every parameter, and by every
// coefficient unless `solve` (which has made those derivatives 0: None).
// A row where no rule fires has the error of no_fire, and no part in the
// least squares or the gradients (no parameter moves its output).
// -> (consequents, sum of squared errors, parameter gradient or None,
//     consequent gradient or None, rank of the least squares or -1,
//     rows where no rule fires).
// The result does not depend on `threads`: rows are taken in chunks of a
// fixed size (the least squares' chunks too) and summed in chunk order.
// What it cannot hold (or what is more than the machine's memory) is a
// MemoryError that gives the sizes.
PyObject* anfis_pass(PyObject* module, PyObject* args) noexcept;

// least_squares(a, b, threads=1) -> (x, rank): min |a x - b| for a (M, N)
// and b (M,), the minimum-norm solution where a is rank-deficient (with
// NumPy's lstsq's default rcond).  For tests of the solver the pass uses.
PyObject* least_squares(PyObject* module, PyObject* args) noexcept;

}  // namespace ql::companion
