// Bisector: the first sample at which the trapezoidal area from the first
// sample reaches half of the whole area.
#include "defuzz/defuzz_arguments.hpp"
#include "defuzz/defuzzifiers.hpp"
#include "module/binding.hpp"
#include "module/entry_points.hpp"

namespace ql {

namespace {

inline constexpr char kQual[] = "cQuorinLogic.Bisector";

template <class M, class X>
double bisector(M m, X x, Py_ssize_t n) noexcept {
  if (n < 2) return x[0];
  const double dx = x[1] - x[0];
  double area = 0.0;
  for (Py_ssize_t i = 0; i + 1 < n; ++i) area = area + ((m[i] + m[i + 1]) * 0.5) * dx;
  const double half = area * 0.5;
  // The scan adds the very terms of the total in the same order, so after
  // n - 1 of them it equals the total and stops by then; the index test only
  // states that bound.  Any comparison with NaN is false: a NaN total stops
  // at once.
  double running = 0.0;
  Py_ssize_t i = 0;
  while (running < half && i + 1 < n) {
    running = running + ((m[i] + m[i + 1]) * 0.5) * dx;
    ++i;
  }
  return x[i];
}

PyObject* body(PyObject*, PyObject* const* bound) noexcept {
  DefuzzArguments a;
  if (take_defuzz_arguments(bound, NoneIs::Refused, kQual, &a) < 0) return nullptr;
  const Py_ssize_t n = a.memberships.size();
  // The result is a sample of OutputArray, X[0] at least.
  if (require_output_length(a, n > 1 ? n : 1, "Bisector", kQual) < 0) return nullptr;
  const double result = with_accessors(a, [n](auto m, auto x) { return bisector(m, x, n); });
  return PyFloat_FromDouble(result);
}

}  // namespace

PyObject* Bisector(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return fastcall_entry<sig::bisector, kQual, body>(module, args, nargs, kwnames);
}

}  // namespace ql
