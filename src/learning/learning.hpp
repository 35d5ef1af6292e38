#pragma once
// The native steps of learning a Takagi-Sugeno system from data
// (quorinlogic.learn): one pass over the rows, on worker threads, that
// solves the consequents by least squares and gives the squared error and
// its gradient.
#include <Python.h>

namespace ql::companion {

// LearningPlan(kinds=, offsets=, rule_terms=, rows=, targets=, order=,
//              threads=, no_fire=): what every pass of one tune() reads,
//   made once, each field checked by name and type as it arrives.
//   kinds (T,) int64 and offsets (T + 1,) int64: the input terms (learnable
//   kinds) and where each one's raw parameters lie; rule_terms (R, k)
//   int64: each rule's term of each input, which reads input i of the rows
//   (N, k) float64; targets (N,) float64; order 0 or 1: consequents of
//   (R, k + 1) or (R, 1), each rule's coefficients, then its constant;
//   no_fire: the output of a row where no rule fires (NaN too).
// Its passes take the raw parameters (float64, offsets[T] of them) and
// the consequents at each call:
//   hybrid(params) -> (consequents, sse, parameter gradient, rank, unfired):
//     the consequents solved by least squares for these terms, then the
//     squared error over the rows and its derivatives by every parameter;
//   gradient(params, consequents) -> (sse, parameter gradient, consequent
//     gradient (R, width), unfired);
//   error(params, consequents) -> (sse, unfired).
// A row where no rule fires has the error of no_fire, and no part in the
// least squares or the gradients (no parameter moves its output); unfired
// counts them.  The results do not depend on `threads`: rows are taken in
// chunks of a fixed size (the least squares' chunks too) and summed in
// chunk order.  What a pass cannot hold (or what is more than the
// machine's memory) is a MemoryError that gives the sizes.
extern PyTypeObject LearningPlanType;

// least_squares(a, b, threads=1) -> (x, rank): min |a x - b| for a (M, N)
// and b (M,), the minimum-norm solution where a is rank-deficient (with
// NumPy's lstsq's default rcond).  For tests of the solver the pass uses.
PyObject* least_squares(PyObject* module, PyObject* args) noexcept;

}  // namespace ql::companion
