#include "operators/mamdani.hpp"

#include "membership/elementwise.hpp"
#include "module/array_view.hpp"
#include "module/numpy_calls.hpp"
#include "module/traceback.hpp"

namespace ql {

namespace {

inline constexpr char kImplication[] = "cQuorinLogic.MamdaniImplication";
inline constexpr char kAglutination[] = "cQuorinLogic.MamdaniAglutination";

// out[i] = a[i] > b[i] ? a[i] : b[i] over the first n elements.
void merge_max(const ArrayView& a, const ArrayView& b, const ArrayView& out, Py_ssize_t n) noexcept {
  const double* __restrict pa = a.doubles();
  const double* __restrict pb = b.doubles();
  double* __restrict po = out.doubles();
  if (pa && pb && po) {
    for (Py_ssize_t i = 0; i < n; ++i) po[i] = pa[i] > pb[i] ? pa[i] : pb[i];
    return;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    const double x = a.get(i), y = b.get(i);
    out.set(i, x > y ? x : y);
  }
}

// Nothing past the end of the running output may be read.
bool shorter_aggregate(const ArrayView& agg, const ArrayView& rule) noexcept {
  if (agg.size() >= rule.size()) return false;
  PyErr_Format(PyExc_ValueError,
               "MamdaniAglutination: the running output has %zd elements but the rule output has %zd; "
               "every rule's output array must be as long as OutputRange",
               agg.size(), rule.size());
  return true;
}

// None has no length: the interpreter's own error, as a length query gives.
bool refuse_none_length(PyObject* value) noexcept {
  if (value != Py_None) return false;
  if (PyObject_Size(value) >= 0) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
  }
  return true;
}

}  // namespace

PyObject* MamdaniImplication(double strength, PyObject* consequent) noexcept {
  ArrayView in;
  if (in.accept_unpinned(consequent, Access::Read) < 0) return QL_FAIL(kImplication);
  if (refuse_none_length(consequent)) return QL_FAIL(kImplication);
  Owned result;
  ArrayView out;
  if (make_result(in.size(), ZerosDtype::Default, &result, &out) < 0) return QL_FAIL(kImplication);
  // np.zeros may have run interpreter code that changed the consequent.
  if (in.accept_unpinned(consequent, Access::Read) < 0) return QL_FAIL(kImplication);
  map_elements(in, out, ClipAt{strength});
  return result.release();
}

PyObject* MamdaniAglutination(PyObject* aggregate, PyObject* rule_output) noexcept {
  ArrayView agg, rule;
  if (agg.accept_unpinned(aggregate, Access::Read) < 0) return QL_FAIL(kAglutination);
  if (rule.accept_unpinned(rule_output, Access::Read) < 0) return QL_FAIL(kAglutination);
  if (refuse_none_length(rule_output)) return QL_FAIL(kAglutination);
  if (shorter_aggregate(agg, rule)) return QL_FAIL(kAglutination);
  const Py_ssize_t n = rule.size();
  Owned result;
  ArrayView out;
  if (make_result(n, ZerosDtype::Default, &result, &out) < 0) return QL_FAIL(kAglutination);
  // np.zeros may have run interpreter code that changed either array.
  if (agg.accept_unpinned(aggregate, Access::Read) < 0) return QL_FAIL(kAglutination);
  if (rule.accept_unpinned(rule_output, Access::Read) < 0) return QL_FAIL(kAglutination);
  if (shorter_aggregate(agg, rule)) return QL_FAIL(kAglutination);
  merge_max(agg, rule, out, n < rule.size() ? n : rule.size());
  return result.release();
}

}  // namespace ql
