#include "engine/fast_evaluation.hpp"

#include <cstddef>

#include "defuzz/defuzzifiers.hpp"
#include "engine/controller.hpp"
#include "membership/native_sets.hpp"
#include "module/genuine_numpy.hpp"
#include "module/numpy_api.hpp"
#include "numeric/elementwise.hpp"
#include "numeric/mamdani_ops.hpp"
#include "numeric/reductions.hpp"

namespace ql {

namespace {

enum class Defuzzifier { Centroid, Bisector, SmallestOfMaxima };

// One of the module's own functions, by its native entry.
bool own_defuzzifier(PyObject* object, Defuzzifier* which) noexcept {
  if (!PyCFunction_CheckExact(object)) return false;
  const PyCFunction entry = PyCFunction_GET_FUNCTION(object);
  auto is = [entry](PyCFunctionWithKeywords f) {
    return entry == reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
  };
  if (is(Centroid)) *which = Defuzzifier::Centroid;
  else if (is(Bisector)) *which = Defuzzifier::Bisector;
  else if (is(SmallestOfMaxima)) *which = Defuzzifier::SmallestOfMaxima;
  else return false;
  return true;
}

// An exact ndarray of one dimension of native float64: reading it runs no
// interpreter code, and every view of it passes.
bool plain_array(PyObject* object, numeric::Strided* out) noexcept {
  if (!PyArray_CheckExact(object)) return false;
  PyArrayObject* array = reinterpret_cast<PyArrayObject*>(object);
  const PyArray_Descr* descr = PyArray_DESCR(array);
  if (PyArray_NDIM(array) != 1 || descr->type_num != NPY_DOUBLE || !PyArray_ISNBO(descr->byteorder)) return false;
  *out = numeric::Strided{static_cast<char*>(PyArray_DATA(array)), PyArray_STRIDE(array, 0), PyArray_DIM(array, 0)};
  return true;
}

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

// The crisp inputs of the tuple form, as the built-in zip would pair them:
// an exact tuple or list of plain numbers, or a plain float64 array.
class TupleInputs {
 public:
  bool take(PyObject* inputs) noexcept {
    if (PyTuple_CheckExact(inputs) || PyList_CheckExact(inputs)) {
      items_ = PyTuple_CheckExact(inputs) ? &PyTuple_GET_ITEM(inputs, 0) : &PyList_GET_ITEM(inputs, 0);
      size_ = Py_SIZE(inputs);
      for (Py_ssize_t i = 0; i < size_; ++i) {
        double unused;
        if (!plain_number(items_[i], &unused)) return false;
      }
      return true;
    }
    if (plain_array(inputs, &array_)) {
      size_ = array_.size;
      return true;
    }
    return false;
  }
  Py_ssize_t size() const noexcept { return size_; }
  double operator[](Py_ssize_t i) const noexcept {
    if (!items_) return array_.get(i);
    double v = 0.0;
    plain_number(items_[i], &v);
    return v;
  }

 private:
  PyObject* const* items_ = nullptr;
  numeric::Strided array_{};
  Py_ssize_t size_ = 0;
};

// The firing strength of a tuple-form rule, or false when an antecedent is
// not a native set.
bool tuple_strength(PyObject* antecedents, const TupleInputs& inputs, double* strength) noexcept {
  const Py_ssize_t pairs = PyTuple_GET_SIZE(antecedents) < inputs.size() ? PyTuple_GET_SIZE(antecedents)
                                                                        : inputs.size();
  double s = 0.0;
  Py_ssize_t evaluated = 0;
  for (Py_ssize_t i = 0; i < pairs; ++i) {
    PyObject* set = PyTuple_GET_ITEM(antecedents, i);
    if (set == Py_None) continue;
    double q;
    if (!native_degree(set, inputs[i], &q)) return false;
    // Not a plain minimum: a NaN degree replaces s, and a NaN s is replaced
    // by the next degree.
    if (evaluated == 0 || !(q > s)) s = q;
    ++evaluated;
  }
  // Fewer than two evaluated antecedents never fire.
  *strength = evaluated >= 2 ? s : 0.0;
  return true;
}

// Scratch storage for the running output: on the stack when it is short.
class Scratch {
 public:
  explicit Scratch(Py_ssize_t n) noexcept
      : data_(n <= kOnStack ? stack_ : static_cast<double*>(PyMem_Malloc(static_cast<std::size_t>(n) * sizeof(double)))) {}
  ~Scratch() {
    if (data_ != stack_) PyMem_Free(data_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  double* data() const noexcept { return data_; }

 private:
  static constexpr Py_ssize_t kOnStack = 1024;
  double stack_[kOnStack];
  double* data_;
};

}  // namespace

PyObject* evaluate_natively(QLControllerObject* c, PyObject* inputs) noexcept {
  if (c->ops->EvaluateAll != controller_evaluate_all || c->ops->EvaluateRule != controller_evaluate_rule) {
    return nullptr;
  }
  Defuzzifier defuzzifier;
  if (!own_defuzzifier(c->Deffuzification, &defuzzifier)) return nullptr;
  unsigned needed = genuine::zeros | genuine::array | genuine::double_;
  if (defuzzifier == Defuzzifier::SmallestOfMaxima) needed |= genuine::argmax;
  if (!genuine::numpy_is_genuine(needed)) return nullptr;
  numeric::Strided x;
  if (!plain_array(c->OutputRange, &x)) return nullptr;
  const Py_ssize_t n = x.size;
  // Bisector needs a sample to return, argmax an element to find.
  if (n < 1) return nullptr;
  if (!PyList_CheckExact(c->Rules)) return nullptr;

  // Decided once for the whole call: nothing below runs interpreter code.
  const bool bare_input = PyFloat_CheckExact(inputs);
  const double bare_value = bare_input ? PyFloat_AS_DOUBLE(inputs) : 0.0;
  TupleInputs tuple_inputs;
  bool tuple_inputs_checked = false, tuple_inputs_ok = false;

  Scratch scratch(n);
  if (!scratch.data()) return nullptr;
  const numeric::Strided aggregated = numeric::contiguous(scratch.data(), n);
  for (Py_ssize_t i = 0; i < n; ++i) scratch.data()[i] = 0.0;

  PyObject* rules = c->Rules;
  for (Py_ssize_t r = 0; r < PyList_GET_SIZE(rules); ++r) {
    PyObject* rule = PyList_GET_ITEM(rules, r);
    if (!PyTuple_CheckExact(rule) || PyTuple_GET_SIZE(rule) != 2) return nullptr;
    PyObject* antecedents = PyTuple_GET_ITEM(rule, 0);
    numeric::Strided consequent;
    if (!plain_array(PyTuple_GET_ITEM(rule, 1), &consequent) || consequent.size != n) return nullptr;
    double strength;
    if (PyTuple_CheckExact(antecedents)) {
      if (!tuple_inputs_checked) {
        tuple_inputs_ok = tuple_inputs.take(inputs);
        tuple_inputs_checked = true;
      }
      if (!tuple_inputs_ok || !tuple_strength(antecedents, tuple_inputs, &strength)) return nullptr;
    } else if (PyTuple_Check(antecedents)) {
      return nullptr;  // a tuple subclass may iterate its own way
    } else {
      if (!bare_input || !native_degree(antecedents, bare_value, &strength)) return nullptr;
    }
    if (strength == 0.0) continue;
    // Implication and aggregation of the operators, fused: the same selects
    // on the same operands.
    const numeric::ClipAt clip{strength};
    numeric::update(aggregated, consequent, n,
                    [clip](double a, double cons) { return numeric::MergeMax{}(a, clip(cons)); });
  }

  double result;
  switch (defuzzifier) {
    case Defuzzifier::Centroid:
      result = numeric::centroid(aggregated, x, n);
      break;
    case Defuzzifier::Bisector:
      result = numeric::bisector(aggregated, x, n);
      break;
    case Defuzzifier::SmallestOfMaxima:
      result = x.get(numeric::argmax(aggregated, n));
      break;
  }
  return PyFloat_FromDouble(result);
}

}  // namespace ql
