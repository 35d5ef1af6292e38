// Centroid: centre of area by the trapezoidal rule on the grid spacing of
// the first two samples.
#include "defuzz/defuzz_arguments.hpp"
#include "defuzz/defuzzifiers.hpp"
#include "module/binding.hpp"
#include "module/entry_points.hpp"

namespace ql {

namespace {

inline constexpr char kQual[] = "cQuorinLogic.Centroid";

// The two sums are chains of dependent additions in a fixed order (the order
// fixes the rounding of the result), so the loop runs at one floating-point
// add latency per sample; the two chains overlap, nothing else can.
template <class M, class X>
double centroid(M m, X x, Py_ssize_t n) noexcept {
  double area = 0.0, moment = 0.0;
  if (n >= 2) {
    const double dx = x[1] - x[0];
    double mi = m[0], xi = x[0];
    for (Py_ssize_t i = 0; i + 1 < n; ++i) {
      const double mj = m[i + 1], xj = x[i + 1];
      area = area + ((mi + mj) * 0.5) * dx;
      moment = moment + ((mi * xi + mj * xj) * 0.5) * dx;
      mi = mj;
      xi = xj;
    }
  }
  return moment / area;
}

PyObject* body(PyObject*, PyObject* const* bound) noexcept {
  DefuzzArguments a;
  if (take_defuzz_arguments(bound, NoneIs::Refused, kQual, &a) < 0) return nullptr;
  const Py_ssize_t n = a.memberships.size();
  if (n >= 2 && require_output_length(a, n, "Centroid", kQual) < 0) return nullptr;
  const double result = with_accessors(a, [n](auto m, auto x) { return centroid(m, x, n); });
  return PyFloat_FromDouble(result);
}

}  // namespace

PyObject* Centroid(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return fastcall_entry<sig::centroid, kQual, body>(module, args, nargs, kwnames);
}

}  // namespace ql
