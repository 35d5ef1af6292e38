// EvaluateRule: fuzzify the inputs through one rule's antecedents, combine
// the degrees into the firing strength and clip the consequent at it.
#include "engine/controller.hpp"
#include "module/array_view.hpp"
#include "module/checks.hpp"
#include "module/globals.hpp"
#include "module/numpy_calls.hpp"
#include "module/qualified_names.hpp"
#include "module/traceback.hpp"
#include "numeric/firing.hpp"
#include "operators/mamdani.hpp"

namespace ql {

namespace {

// The pair a rule gives when it does not fire: the shared 0.0 and a new
// one-element array, np.array([0], dtype=np.double).
PyObject* non_firing_result() noexcept {
  Owned zero_array = zero_array_double();
  if (!zero_array) return nullptr;
  return PyTuple_Pack(2, state.shared.float_zero, zero_array.get());
}

// One antecedent of the tuple form: np.double(mf(np.array([value]))).
Owned antecedent_degree(PyObject* membership, double value) noexcept {
  Owned to_double_type = np_attr(state.names.double_);
  if (!to_double_type) return {};
  Owned v = Owned::steal(PyFloat_FromDouble(value));
  if (!v) return {};
  Owned input = one_element_array(v.get());
  if (!input) return {};
  Owned degree = call(membership, input.get());
  if (!degree) return {};
  return to_degree(to_double_type.get(), degree.get());
}

// Tuple form: antecedents paired with the inputs by the built-in zip.
int tuple_form_strength(PyObject* antecedents, PyObject* inputs, double* strength) noexcept {
  Owned pairs = call(state.shared.builtin_zip, antecedents, inputs);
  if (!pairs) return -1;
  Owned it = Owned::steal(PyObject_GetIter(pairs.get()));
  if (!it) return -1;
  Owned degrees = Owned::steal(PyList_New(0));
  if (!degrees) return -1;
  // Out of the collector's sight (gc.get_objects), so that no callable can
  // change the list under the combination.
  PyObject_GC_UnTrack(degrees.get());
  while (Owned pair = Owned::steal(PyIter_Next(it.get()))) {
    Owned membership, input;
    if (unpack_pair(pair.get(), &membership, &input) < 0) return -1;
    double value;
    if (to_double(input.get(), &value) < 0) return -1;
    if (membership.get() == Py_None) continue;
    Owned degree = antecedent_degree(membership.get(), value);
    if (!degree) return -1;
    if (PyList_Append(degrees.get(), degree.get()) < 0) return -1;
  }
  if (PyErr_Occurred()) return -1;
  PyObject* list = degrees.get();
  const bool converted = numeric::firing_strength(
      PyList_GET_SIZE(list),
      [list](std::ptrdiff_t i, double* q) noexcept {
        // Held: converting may run code that drops other references.
        Owned degree = Owned::borrow(PyList_GET_ITEM(list, i));
        return degree_to_double(degree.get(), q) == 0;
      },
      strength);
  return converted ? 0 : -1;
}

// Bare form: one antecedent and one input, wrapped in an array only when it
// is exactly an interpreter float.
int bare_form_strength(PyObject* antecedent, PyObject* input, double* strength) noexcept {
  Owned to_double_type = np_attr(state.names.double_);
  if (!to_double_type) return -1;
  Owned degree;
  if (PyFloat_CheckExact(input)) {
    Owned wrapped = one_element_array(input);
    if (!wrapped) return -1;
    degree = call(antecedent, wrapped.get());
  } else {
    degree = call(antecedent, input);
  }
  if (!degree) return -1;
  Owned as_double = to_degree(to_double_type.get(), degree.get());
  if (!as_double) return -1;
  return degree_to_double(as_double.get(), strength);
}

}  // namespace

PyObject* controller_evaluate_rule(QLControllerObject*, PyObject* rule, PyObject* inputs) noexcept {
  Owned antecedents, consequent;
  if (unpack_pair(rule, &antecedents, &consequent) < 0) return fail(qualname::evaluate_rule);
  if (check_array_value(consequent.get()) < 0) return fail(qualname::evaluate_rule);
  {
    ArrayView validated;
    if (validated.accept(consequent.get(), Access::Read) < 0) return fail(qualname::evaluate_rule);
  }
  double strength;
  const int status = PyTuple_Check(antecedents.get())
                         ? tuple_form_strength(antecedents.get(), inputs, &strength)
                         : bare_form_strength(antecedents.get(), inputs, &strength);
  if (status < 0) return fail(qualname::evaluate_rule);
  if (!numeric::fires(strength)) {
    PyObject* result = non_firing_result();
    if (!result) return fail(qualname::evaluate_rule);
    return result;
  }
  Owned clipped = Owned::steal(MamdaniImplication(strength, consequent.get()));
  if (!clipped) return fail(qualname::evaluate_rule);
  Owned s = Owned::steal(PyFloat_FromDouble(strength));
  if (!s) return fail(qualname::evaluate_rule);
  PyObject* result = PyTuple_Pack(2, s.get(), clipped.get());
  if (!result) return fail(qualname::evaluate_rule);
  return result;
}

}  // namespace ql
