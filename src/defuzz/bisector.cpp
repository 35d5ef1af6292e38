// Bisector: the first sample at which the trapezoidal area from the first
// sample reaches half of the whole area.
#include "defuzz/defuzz_arguments.hpp"
#include "defuzz/defuzzifiers.hpp"
#include "module/entry_points.hpp"
#include "module/qualified_names.hpp"
#include "numeric/reductions.hpp"

namespace ql {

namespace {

PyObject* body(PyObject*, PyObject* const* bound) noexcept {
  DefuzzArguments a;
  if (take_defuzz_arguments(bound, NoneIs::Refused, 0, qualname::bisector, &a) < 0) return nullptr;
  const Py_ssize_t n = a.memberships.size();
  // The result is a sample of OutputArray, X[0] at least.
  if (require_output_length(a, n > 1 ? n : 1, "Bisector", qualname::bisector) < 0) return nullptr;
  double result;
  const Reduction bisector = [](const numeric::Strided& m, const numeric::Strided& x) noexcept {
    return numeric::bisector(m, x, m.size);
  };
  if (reduce(a, bisector, qualname::bisector, &result) < 0) return nullptr;
  return PyFloat_FromDouble(result);
}

}  // namespace

PyObject* Bisector(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  return call_entry<sig::bisector, qualname::bisector, body>(module, args, kwargs);
}

}  // namespace ql
