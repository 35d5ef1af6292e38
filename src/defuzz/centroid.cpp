// Centroid: centre of area by the trapezoidal rule on the grid spacing of
// the first two samples.
#include "defuzz/defuzz_arguments.hpp"
#include "defuzz/defuzzifiers.hpp"
#include "module/entry_points.hpp"
#include "module/qualified_names.hpp"
#include "numeric/reductions.hpp"

namespace ql {

namespace {

PyObject* body(PyObject*, PyObject* const* bound) noexcept {
  DefuzzArguments a;
  if (take_defuzz_arguments(bound, NoneIs::Refused, 0, qualname::centroid, &a) < 0) return nullptr;
  const Py_ssize_t n = a.memberships.size();
  if (n >= 2 && require_output_length(a, n, "Centroid", qualname::centroid) < 0) return nullptr;
  double result;
  const Reduction centroid = [](const numeric::Strided& m, const numeric::Strided& x) noexcept {
    return numeric::centroid(m, x, m.size);
  };
  if (reduce(a, centroid, qualname::centroid, &result) < 0) return nullptr;
  return PyFloat_FromDouble(result);
}

}  // namespace

PyObject* Centroid(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  return call_entry<sig::centroid, qualname::centroid, body>(module, args, kwargs);
}

}  // namespace ql
