#include "engine/fast_evaluation.hpp"

#include <cstddef>

#include "core/native_rules.hpp"
#include "core/native_sets.hpp"
#include "capi/plain_array.hpp"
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

// The firing strength of one rule's antecedents, read and evaluated at
// once: an exact tuple (every entry but None must be a native set; the
// degrees are those of the entries zip pairs with an input) or a bare set.
// False where an entry is not one of the module's natively evaluated sets.
bool rule_strength(PyObject* sets, const double* values, std::ptrdiff_t width, double* s) noexcept {
  if (!PyTuple_CheckExact(sets)) return native_degree(sets, values[0], s);
  const Py_ssize_t length = PyTuple_GET_SIZE(sets);
  const std::ptrdiff_t pairs = numeric::paired(length, width);
  PyObject* const* entries = &PyTuple_GET_ITEM(sets, 0);
  std::ptrdiff_t evaluated = 0;
  for (Py_ssize_t i = 0; i < length; ++i) {
    if (entries[i] == Py_None) continue;
    if (!is_native_set(entries[i])) return false;
    if (i < pairs) ++evaluated;
  }
  // The degrees are asked for in order: the cursor walks to each next
  // evaluated entry.
  std::ptrdiff_t at = -1;
  return numeric::firing_strength(
      evaluated,
      [&](std::ptrdiff_t, double* q) noexcept {
        do ++at;
        while (entries[at] == Py_None);
        return native_degree(entries[at], values[at], q);
      },
      s);
}

}  // namespace

// One pass over the rules, with nothing planned: a single call reads each
// rule once, so reading it and evaluating it at once is cheapest.  A rule
// found ineligible halfway leaves nothing behind (the arithmetic so far is
// only discarded), and the call then takes the path that makes every call.
Outcome evaluate_natively(QLControllerObject* c, PyObject* inputs, PyObject** result) noexcept {
  RuleBase base;
  const char* why;
  if (const Outcome read = read_rule_base(c, &base, &why); read != Outcome::Evaluated) return read;
  if (base.tuple_subclass) return Outcome::NotEligible;
  Doubles<16> values(base.width > 0 ? base.width : 1);
  if (!values.data()) {
    PyErr_NoMemory();
    return Outcome::Failed;
  }
  std::ptrdiff_t width = 0;
  switch (base.form()) {
    case RuleForm::None:
      break;  // no rule reads the inputs
    case RuleForm::Tuple:
      if (!tuple_inputs(inputs, base.width, values.data(), &width)) return Outcome::NotEligible;
      break;
    case RuleForm::Bare:
      // Only an exact float is wrapped in an array for the set.
      if (!PyFloat_CheckExact(inputs)) return Outcome::NotEligible;
      values.data()[0] = PyFloat_AS_DOUBLE(inputs);
      width = 1;
      break;
    case RuleForm::Mixed:
      return Outcome::NotEligible;
  }
  if (!far_from_the_recursion_limit()) return Outcome::NotEligible;
  const std::ptrdiff_t samples = base.output.size;
  Doubles<1024> scratch(samples);
  if (!scratch.data()) {
    PyErr_NoMemory();
    return Outcome::Failed;
  }
  const numeric::Strided running = numeric::contiguous(scratch.data(), samples);
  bool any_fired = false;
  for (Py_ssize_t r = 0; r < base.count; ++r) {
    PyObject* rule = PyList_GET_ITEM(base.rules, r);
    numeric::Strided consequent;
    double s;
    if (!read_consequent(rule, samples, &consequent) ||
        !rule_strength(PyTuple_GET_ITEM(rule, 0), values.data(), width, &s)) {
      return Outcome::NotEligible;
    }
    if (!numeric::fires(s)) continue;
    aggregate_rule(scratch.data(), consequent, samples, s, !any_fired);
    any_fired = true;
  }
  if (!any_fired) no_rule_fired(scratch.data(), samples);
  *result = PyFloat_FromDouble(defuzzify(base.defuzzifier, running, base.output, samples));
  return *result ? Outcome::Evaluated : Outcome::Failed;
}

}  // namespace ql
