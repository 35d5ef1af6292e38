/*
 * Takes a defuzzifier's two arrays from bound arguments to a double: the views are filled first,
 * their lengths compared next, and the reduction run last over their spans, a negative status
 * stopping the caller at any step.
 */
#include "defuzz/defuzz_arguments.hpp"

#include "module/numpy_calls.hpp"
#include "module/traceback.hpp"

namespace ql {

int take_defuzz_arguments(PyObject* const* bound, NoneIs none, unsigned calls, const char* qualname,
                          DefuzzArguments* out) noexcept {
  // Both type tests precede either view, so a wrongly typed OutputArray is reported before any
  // trouble with the Memberships view.
  if (check_array_arg(bound[0], none, "Memberships") < 0) return -1;
  if (check_array_arg(bound[1], none, "OutputArray") < 0) return -1;
  if (out->memberships.check(bound[0], Access::Read, calls) < 0) return fail_status(qualname);
  if (out->output.check(bound[1], Access::Read, calls) < 0) return fail_status(qualname);
  return 0;
}

int require_output_length(const DefuzzArguments& a, Py_ssize_t needed, const char* function,
                          const char* qualname) noexcept {
  // Extra output samples are accepted; for empty Memberships, Bisector passes needed = 1, so an
  // empty OutputArray fails here (0 < 1).
  if (a.output.size() >= needed) return 0;
  PyErr_Format(PyExc_ValueError, "%s() needs OutputArray to have at least %zd elements (Memberships has %zd), got %zd",
               function, needed, a.memberships.size(), a.output.size());
  return fail_status(qualname);
}

int reduce(DefuzzArguments& a, Reduction reduction, const char* qualname, double* result) noexcept {
  // This order must match the reduction's parameters: spans[0] becomes m, spans[1] becomes x.
  ArrayView* views[] = {&a.memberships, &a.output};
  numeric::Strided spans[2];
  // No interpreter code has run since the views were checked, so the
  // lengths the caller tested still hold.
  if (take_spans(views, 2, spans) < 0) return fail_status(qualname);
  *result = reduction(spans[0], spans[1]);
  return 0;
}

}  // namespace ql
