// EvaluateAll: run every rule for one input and merge the fired rules'
// clipped arrays into one membership array over OutputRange.
#include "engine/controller.hpp"
#include "module/array_view.hpp"
#include "module/checks.hpp"
#include "capi/numpy_api.hpp"
#include "module/numpy_calls.hpp"
#include "module/qualified_names.hpp"
#include "module/traceback.hpp"
#include "numeric/firing.hpp"
#include "operators/mamdani.hpp"

namespace ql {

namespace {

// The output length, from the array's own shape.
int output_length(PyObject* output_range, Py_ssize_t* n) noexcept {
  if (output_range == Py_None || !PyArray_Check(output_range)) {
    PyErr_SetString(PyExc_TypeError,
                    "cannot evaluate a Controller whose OutputRange is None; "
                    "initialise it with Controller(OutputRange, Deffuzification)");
    return -1;
  }
  PyArrayObject* array = reinterpret_cast<PyArrayObject*>(output_range);
  // The caller's array may have been reshaped in place since initialisation.
  if (PyArray_NDIM(array) < 1) {
    PyErr_Format(PyExc_ValueError, "Buffer has wrong number of dimensions (expected %d, got %d)", 1,
                 PyArray_NDIM(array));
    return -1;
  }
  *n = PyArray_DIM(array, 0);
  return 0;
}

}  // namespace

PyObject* controller_evaluate_all(QLControllerObject* self, PyObject* inputs) noexcept {
  Py_ssize_t n;
  {
    Owned output_range = Owned::borrow(self->OutputRange);
    if (output_length(output_range.get(), &n) < 0) return fail(qualname::evaluate_all);
  }
  TypedArray aggregated;
  {
    Owned zeros = zeros_double(n);
    if (!zeros || check_array_value(zeros.get()) < 0) return fail(qualname::evaluate_all);
    if (aggregated.assign(std::move(zeros), Access::Read) < 0) return fail(qualname::evaluate_all);
  }
  if (self->Rules == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
    return fail(qualname::evaluate_all);
  }
  // The list that Rules holds now; rules appended to it during the walk are
  // evaluated too, so its length is read before every step.
  Owned rules = Owned::borrow(self->Rules);
  TypedArray rule_output;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rules.get()); ++i) {
    Owned rule = Owned::borrow(PyList_GET_ITEM(rules.get(), i));
    if (check_exact_tuple_element(rule.get()) < 0) return fail(qualname::evaluate_all);
    Owned evaluated = Owned::steal(self->ops->EvaluateRule(self, rule.get(), inputs));
    if (!evaluated) return fail(qualname::evaluate_all);
    Owned strength_object, output;
    if (unpack_pair(evaluated.get(), &strength_object, &output) < 0) return fail(qualname::evaluate_all);
    double strength;
    if (to_double(strength_object.get(), &strength) < 0) return fail(qualname::evaluate_all);
    if (check_array_value(output.get()) < 0) return fail(qualname::evaluate_all);
    if (rule_output.assign(std::move(output), Access::Read) < 0) return fail(qualname::evaluate_all);
    if (numeric::fires(strength)) {
      Owned merged = Owned::steal(MamdaniAglutination(aggregated.value(), rule_output.value()));
      if (!merged) return fail(qualname::evaluate_all);
      if (aggregated.assign(std::move(merged), Access::Read) < 0) return fail(qualname::evaluate_all);
    }
  }
  return aggregated.take().release();
}

}  // namespace ql
