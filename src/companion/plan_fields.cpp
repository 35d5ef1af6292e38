/*
 * Turns the keyword arguments of a Python call into a PlanArrival of plain C++ vectors, integers
 * and flags. read_plan_fields walks the kFields table, where a row pairs a keyword with a reader
 * built from a pointer to the member it fills, so a new field needs a member and a row. A reader
 * returns false both for a refused type and for a raised Python error, and read_plan_fields tells
 * the two apart to word the message. Types and dimensions alone are checked here; how the arrays
 * fit together is the matter of SystemPlan::valid.
 */
#include "companion/plan_fields.hpp"

#include <new>

#include "capi/numpy_api.hpp"

namespace ql::companion {

namespace {

// A copy of a one-dimensional ndarray of exactly `type` (NPY_INT64 or
// NPY_DOUBLE), of any strides.
template <class T>
bool read_vector(PyObject* item, int type, std::vector<T>* out) noexcept {
  // The casts to PyArrayObject hold only once PyArray_Check has passed, so it comes first. The
  // element type is compared before NumPy is asked for a conversion: an int32 array or a list is
  // refused, not silently converted.
  if (!PyArray_Check(item) || PyArray_NDIM(reinterpret_cast<PyArrayObject*>(item)) != 1 ||
      PyArray_TYPE(reinterpret_cast<PyArrayObject*>(item)) != type) {
    return false;
  }
  // Asking for a contiguous, aligned array lets one pointer range cover any input: NumPy first
  // copies a strided view such as a[::2], while an array already laid out so comes back as itself.
  Owned a = Owned::steal(PyArray_FROMANY(item, type, 1, 1, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED));
  if (!a) return false;
  PyArrayObject* array = reinterpret_cast<PyArrayObject*>(a.get());
  const T* data = static_cast<const T*>(PyArray_DATA(array));
  // The function is noexcept, so an escaping std::bad_alloc would end the process; it becomes a
  // MemoryError, which read_plan_fields passes on unchanged.
  try {
    out->assign(data, data + PyArray_DIM(array, 0));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
  return true;
}

bool ints(PyObject* v, std::vector<std::int64_t>* out) noexcept { return read_vector(v, NPY_INT64, out); }
bool doubles(PyObject* v, std::vector<double>* out) noexcept { return read_vector(v, NPY_DOUBLE, out); }

bool count(PyObject* v, std::int64_t* out) noexcept {
  // The exact test also refuses bool, a subclass of int: True is no count.
  if (!PyLong_CheckExact(v)) return false;
  const long long n = PyLong_AsLongLong(v);
  // -1 is both a legal value and the error return, so the pending exception decides; 2**63 leaves
  // an OverflowError here.
  if (n == -1 && PyErr_Occurred()) return false;
  *out = n;
  return true;
}

bool flag(PyObject* v, bool* out) noexcept {
  if (!PyBool_Check(v)) return false;
  *out = v == Py_True;
  return true;
}

bool names(PyObject* v, Owned* out) noexcept {
  if (!PyTuple_CheckExact(v)) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(v); ++i) {
    // An empty tuple passes, and one element that is not exactly str refuses the whole tuple.
    if (!PyUnicode_CheckExact(PyTuple_GET_ITEM(v, i))) return false;
  }
  *out = Owned::borrow(v);
  return true;
}

struct Field {
  const char* name;
  const char* what;  // for the message when it is not that
  bool (*read)(PyObject*, PlanArrival*) noexcept;
};

// Each text completes the sentence "field '...' must be ..., not ..." in read_plan_fields.
constexpr const char kInts[] = "a one-dimensional int64 array";
constexpr const char kDoubles[] = "a one-dimensional float64 array";
constexpr const char kCount[] = "an int";
constexpr const char kFlag[] = "True or False";
constexpr const char kNames[] = "a tuple of str";

// Readers of one member of the plan or of the arrival.
template <std::vector<std::int64_t> SystemPlan::*M>
bool plan_ints(PyObject* v, PlanArrival* a) noexcept {
  // With the member pointer as a template argument, each instance is a plain function that fits
  // Field::read.
  return ints(v, &(a->plan.*M));
}
template <std::vector<double> SystemPlan::*M>
bool plan_doubles(PyObject* v, PlanArrival* a) noexcept {
  return doubles(v, &(a->plan.*M));
}
template <std::int64_t PlanArrival::*M>
bool arrival_count(PyObject* v, PlanArrival* a) noexcept {
  return count(v, &(a->*M));
}
template <bool PlanArrival::*M>
bool arrival_flag(PyObject* v, PlanArrival* a) noexcept {
  return flag(v, &(a->*M));
}
template <Owned PlanArrival::*M>
bool arrival_names(PyObject* v, PlanArrival* a) noexcept {
  return names(v, &(a->*M));
}

// One row a field; system.py passes each by this name.
const Field kFields[] = {
    {"inputs", kCount, arrival_count<&PlanArrival::inputs>},
    {"low", kDoubles, plan_doubles<&SystemPlan::low>},
    {"high", kDoubles, plan_doubles<&SystemPlan::high>},
    {"clamp", kFlag, arrival_flag<&PlanArrival::clamp>},
    {"term_input", kInts, plan_ints<&SystemPlan::term_input>},
    {"term_kind", kInts, plan_ints<&SystemPlan::term_kind>},
    {"term_offsets", kInts, plan_ints<&SystemPlan::term_offsets>},
    {"term_params", kDoubles, plan_doubles<&SystemPlan::term_params>},
    {"ops", kInts, plan_ints<&SystemPlan::op>},
    {"args", kInts, plan_ints<&SystemPlan::arg>},
    {"rule_offsets", kInts, plan_ints<&SystemPlan::rule_offsets>},
    {"weights", kDoubles, plan_doubles<&SystemPlan::weight>},
    {"consequent_offsets", kInts, plan_ints<&SystemPlan::consequent_offsets>},
    {"consequent_output", kInts, plan_ints<&SystemPlan::consequent_output>},
    {"consequent_set", kInts, plan_ints<&SystemPlan::consequent_set>},
    {"consequent_implication", kInts, plan_ints<&SystemPlan::consequent_implication>},
    {"consequent_accumulator", kInts, plan_ints<&SystemPlan::consequent_accumulator>},
    {"accumulators", kCount, arrival_count<&PlanArrival::accumulators>},
    {"consequent_hedge_offsets", kInts, plan_ints<&SystemPlan::consequent_hedge_offsets>},
    {"consequent_hedges", kInts, plan_ints<&SystemPlan::consequent_hedges>},
    {"block_offsets", kInts, plan_ints<&SystemPlan::block_offsets>},
    {"block_conjunction", kInts, plan_ints<&SystemPlan::block_conjunction>},
    {"block_disjunction", kInts, plan_ints<&SystemPlan::block_disjunction>},
    {"block_activation", kInts, plan_ints<&SystemPlan::block_activation>},
    {"block_parameters", kDoubles, plan_doubles<&SystemPlan::block_parameters>},
    {"outputs", kCount, arrival_count<&PlanArrival::outputs>},
    {"sample_offsets", kInts, plan_ints<&SystemPlan::sample_offsets>},
    {"samples", kDoubles, plan_doubles<&SystemPlan::samples>},
    {"set_offsets", kInts, plan_ints<&SystemPlan::set_offsets>},
    {"set_values", kDoubles, plan_doubles<&SystemPlan::set_values>},
    {"set_kind", kInts, plan_ints<&SystemPlan::set_kind>},
    {"aggregation", kInts, plan_ints<&SystemPlan::aggregation>},
    {"defuzzifier", kInts, plan_ints<&SystemPlan::defuzzifier>},
    {"no_fire", kDoubles, plan_doubles<&SystemPlan::no_fire>},
    {"input_names", kNames, arrival_names<&PlanArrival::input_names>},
    {"output_names", kNames, arrival_names<&PlanArrival::output_names>},
    {"nan_raises", kFlag, arrival_flag<&PlanArrival::nan_raises>},
    {"no_fire_raises", kInts, [](PyObject* v, PlanArrival* a) noexcept { return ints(v, &a->no_fire_raises); }},
};

}  // namespace

// On failure the rows already read stay written in *out, so its content counts only after true.
bool read_plan_fields(PyObject* args, PyObject* kwargs, PlanArrival* out) noexcept {
  if (PyTuple_GET_SIZE(args) != 0) {
    PyErr_SetString(PyExc_TypeError, "SystemPlan() takes its fields by keyword only");
    return false;
  }
  Py_ssize_t found = 0;
  for (const Field& f : kFields) {
    // kwargs is null for a call without keywords, which reports the first row as missing. Past
    // this loop kwargs is therefore known to be a dict.
    PyObject* value = kwargs ? PyDict_GetItemString(kwargs, f.name) : nullptr;
    if (!value) {
      PyErr_Format(PyExc_TypeError, "SystemPlan() is missing the field '%s'", f.name);
      return false;
    }
    ++found;
    if (!f.read(value, out)) {
      // Memory and overflow errors say what they are; a value of the wrong
      // type is named with its field.
      if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_TypeError)) return false;
      // Either no exception is pending or a TypeError is; both give way to a message that names
      // the field.
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "SystemPlan() field '%s' must be %s, not %.100s", f.name, f.what,
                   Py_TYPE(value)->tp_name);
      return false;
    }
  }
  // Every row was found, so a dict of the same size can hold no other key, and the search for a
  // stray one runs only when the sizes differ.
  if (PyDict_GET_SIZE(kwargs) != found) {
    PyObject *key, *value;
    Py_ssize_t at = 0;
    while (PyDict_Next(kwargs, &at, &key, &value)) {
      bool known = false;
      for (const Field& f : kFields) known = known || PyUnicode_CompareWithASCIIString(key, f.name) == 0;
      if (!known) {
        PyErr_Format(PyExc_TypeError, "SystemPlan() got an unknown field %R", key);
        return false;
      }
    }
  }
  return true;
}

}  // namespace ql::companion
