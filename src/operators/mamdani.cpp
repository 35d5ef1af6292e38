#include "operators/mamdani.hpp"

#include "capi/genuine_numpy.hpp"
#include "module/array_view.hpp"
#include "module/numpy_calls.hpp"
#include "module/qualified_names.hpp"
#include "module/traceback.hpp"
#include "numeric/elementwise.hpp"
#include "numeric/mamdani_ops.hpp"

namespace ql {

namespace {

// Nothing past the end of the running output may be read.
int refuse_shorter_aggregate(Py_ssize_t aggregate, Py_ssize_t rule) noexcept {
  if (aggregate >= rule) return 0;
  PyErr_Format(PyExc_ValueError,
               "MamdaniAglutination: the running output has %zd elements but the rule output has %zd; "
               "every rule's output array must be as long as OutputRange",
               aggregate, rule);
  return -1;
}

// An array whose len() is shorter than its elements (an ndarray subclass
// may say so) would leave elements with no place in the result: refused
// rather than dropped.
void refuse_short_result(const char* operation, const char* what, std::ptrdiff_t elements,
                         std::ptrdiff_t length) noexcept {
  PyErr_Format(PyExc_ValueError, "%s: the %s has %zd elements but its len() is %zd; no element may be dropped",
               operation, what, static_cast<Py_ssize_t>(elements), static_cast<Py_ssize_t>(length));
}

}  // namespace

PyObject* MamdaniImplication(double strength, PyObject* consequent) noexcept {
  ArrayView in;
  if (in.check(consequent, Access::Read, genuine::zeros) < 0) return fail(qualname::implication);
  ArrayView* inputs[] = {&in};
  const numeric::ClipAt clip{strength};
  std::ptrdiff_t elements = 0, length = 0;
  // The result is as long as len(Consequent): None fails there.
  Owned result = fill_new_array(
      in.size(), consequent, ZerosDtype::Default, inputs,
      [clip, &elements, &length](const numeric::Strided& out, const numeric::Strided* src) noexcept {
        elements = src[0].size;
        length = out.size;
        if (elements <= length) numeric::map(src[0], out, elements, clip);
      });
  if (!result) return fail(qualname::implication);
  if (elements > length) {
    refuse_short_result("MamdaniImplication", "consequent", elements, length);
    return fail(qualname::implication);
  }
  return result.release();
}

PyObject* MamdaniAglutination(PyObject* aggregate, PyObject* rule_output) noexcept {
  ArrayView agg, rule;
  if (agg.check(aggregate, Access::Read, genuine::zeros) < 0) return fail(qualname::aglutination);
  if (rule.check(rule_output, Access::Read, genuine::zeros) < 0) return fail(qualname::aglutination);
  if (rule_output != Py_None && refuse_shorter_aggregate(agg.size(), rule.size()) < 0) {
    return fail(qualname::aglutination);
  }
  ArrayView* inputs[] = {&agg, &rule};
  bool shrunk = false;
  std::ptrdiff_t elements = 0, length = 0;
  Owned result = fill_new_array(
      rule.size(), rule_output, ZerosDtype::Default, inputs,
      [&shrunk, &elements, &length](const numeric::Strided& out, const numeric::Strided* src) noexcept {
        elements = src[1].size;
        length = out.size;
        if (elements > length) return;
        // Interpreter code run while the result was made may have resized
        // either array; the running output must still cover the rule output.
        if (src[0].size < elements) {
          shrunk = true;
          return;
        }
        numeric::map(src[0], src[1], out, elements, numeric::MergeMax{});
      });
  if (!result) return fail(qualname::aglutination);
  if (elements > length) {
    refuse_short_result("MamdaniAglutination", "rule output", elements, length);
    return fail(qualname::aglutination);
  }
  if (shrunk) {
    refuse_shorter_aggregate(agg.size(), rule.size());
    return fail(qualname::aglutination);
  }
  return result.release();
}

}  // namespace ql
