#include "engine/fast_evaluation.hpp"

#include <cstddef>

#include "core/rule_plan.hpp"
#include "core/plain_array.hpp"
#include "module/entry_points.hpp"
#include "numeric/firing.hpp"

namespace ql {

namespace {

// Storage for doubles: on the stack when few, else from the interpreter's
// allocator.
template <std::ptrdiff_t Inline>
class Doubles {
 public:
  explicit Doubles(std::ptrdiff_t n) noexcept
      : data_(n <= Inline ? inline_ : static_cast<double*>(PyMem_Malloc(static_cast<std::size_t>(n) * sizeof(double)))) {}
  ~Doubles() {
    if (data_ != inline_) PyMem_Free(data_);
  }
  Doubles(const Doubles&) = delete;
  Doubles& operator=(const Doubles&) = delete;
  double* data() const noexcept { return data_; }

 private:
  double inline_[Inline];
  double* data_;
};

// The interpreter's float conversion of a value, where it runs no
// interpreter code and cannot fail: floats and their subclasses keep their
// value; exact ints and bools convert when they fit.
bool plain_number(PyObject* value, double* out) noexcept {
  if (PyFloat_Check(value)) {
    *out = PyFloat_AS_DOUBLE(value);
    return true;
  }
  if (PyLong_CheckExact(value) || PyBool_Check(value)) {
    const double d = PyLong_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();  // too large: the full path raises the OverflowError
      return false;
    }
    *out = d;
    return true;
  }
  return false;
}

// The values that the built-in zip pairs with the first `width`
// antecedents: from an exact tuple or list of plain numbers, or a plain
// float64 array.  False where reading them could run interpreter code.
bool tuple_inputs(PyObject* inputs, std::ptrdiff_t width, double* values, std::ptrdiff_t* paired) noexcept {
  if (PyTuple_CheckExact(inputs) || PyList_CheckExact(inputs)) {
    PyObject* const* items = PyTuple_CheckExact(inputs) ? &PyTuple_GET_ITEM(inputs, 0) : &PyList_GET_ITEM(inputs, 0);
    const std::ptrdiff_t n = numeric::paired(width, Py_SIZE(inputs));
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      if (!plain_number(items[i], &values[i])) return false;
    }
    *paired = n;
    return true;
  }
  numeric::Strided s;
  if (!plain_array(inputs, &s)) return false;
  const std::ptrdiff_t n = numeric::paired(width, s.size);
  for (std::ptrdiff_t i = 0; i < n; ++i) values[i] = s.get(i);
  *paired = n;
  return true;
}

}  // namespace

Outcome evaluate_natively(QLControllerObject* c, PyObject* inputs, PyObject** result) noexcept {
  RulePlan plan;
  const char* why;
  if (const Outcome read = plan.read(c, RulePlan::Arrays::Borrowed, &why); read != Outcome::Evaluated) return read;
  Doubles<16> values(plan.width() > 0 ? plan.width() : 1);
  if (!values.data()) {
    PyErr_NoMemory();
    return Outcome::Failed;
  }
  std::ptrdiff_t width = 0;
  switch (plan.form()) {
    case RulePlan::Form::None:
      break;  // no rule reads the inputs
    case RulePlan::Form::Tuple:
      if (!tuple_inputs(inputs, plan.width(), values.data(), &width)) return Outcome::NotEligible;
      break;
    case RulePlan::Form::Bare:
      // Only an exact float is wrapped in an array for the set.
      if (!PyFloat_CheckExact(inputs)) return Outcome::NotEligible;
      values.data()[0] = PyFloat_AS_DOUBLE(inputs);
      width = 1;
      break;
    case RulePlan::Form::Mixed:
      return Outcome::NotEligible;
  }
  if (!far_from_the_recursion_limit()) return Outcome::NotEligible;
  Doubles<1024> scratch(plan.samples() + plan.degrees());
  if (!scratch.data()) {
    PyErr_NoMemory();
    return Outcome::Failed;
  }
  *result = PyFloat_FromDouble(
      plan.evaluate(values.data(), width, scratch.data(), scratch.data() + plan.samples(), nullptr));
  return *result ? Outcome::Evaluated : Outcome::Failed;
}

}  // namespace ql
