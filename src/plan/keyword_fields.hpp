#pragma once
// The fields of a native plan as they arrive from Python, by name: one
// table row a field, each checked as it is read (SystemPlan(**fields),
// LearningPlan(**fields)).
#include <Python.h>

#include <cstdint>
#include <new>
#include <vector>

#include "capi/numpy_api.hpp"
#include "capi/ref.hpp"

namespace ql::companion::fields {

// A copy of a one-dimensional ndarray of exactly `type` (NPY_INT64 or
// NPY_DOUBLE), of any strides.
template <class T>
bool read_vector(PyObject* item, int type, std::vector<T>* out) noexcept {
  if (!PyArray_Check(item) || PyArray_NDIM(reinterpret_cast<PyArrayObject*>(item)) != 1 ||
      PyArray_TYPE(reinterpret_cast<PyArrayObject*>(item)) != type) {
    return false;
  }
  Owned a = Owned::steal(PyArray_FROMANY(item, type, 1, 1, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED));
  if (!a) return false;
  PyArrayObject* array = reinterpret_cast<PyArrayObject*>(a.get());
  const T* data = static_cast<const T*>(PyArray_DATA(array));
  try {
    out->assign(data, data + PyArray_DIM(array, 0));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
  return true;
}

inline bool ints(PyObject* v, std::vector<std::int64_t>* out) noexcept { return read_vector(v, NPY_INT64, out); }
inline bool doubles(PyObject* v, std::vector<double>* out) noexcept { return read_vector(v, NPY_DOUBLE, out); }

inline bool count(PyObject* v, std::int64_t* out) noexcept {
  if (!PyLong_CheckExact(v)) return false;
  const long long n = PyLong_AsLongLong(v);
  if (n == -1 && PyErr_Occurred()) return false;
  *out = n;
  return true;
}

inline bool flag(PyObject* v, bool* out) noexcept {
  if (!PyBool_Check(v)) return false;
  *out = v == Py_True;
  return true;
}

inline constexpr const char kInts[] = "a one-dimensional int64 array";
inline constexpr const char kDoubles[] = "a one-dimensional float64 array";
inline constexpr const char kCount[] = "an int";
inline constexpr const char kFlag[] = "True or False";

template <class Arrival>
struct Field {
  const char* name;
  const char* what;  // for the message when it is not that
  bool (*read)(PyObject*, Arrival*) noexcept;
};

// Reads every field from the keyword arguments of `type`(): each must be
// there, of its type, and nothing else may be.  False with a TypeError
// naming the field otherwise.
template <class Arrival, std::size_t N>
bool read(const char* type, PyObject* args, PyObject* kwargs, const Field<Arrival> (&table)[N],
          Arrival* out) noexcept {
  if (PyTuple_GET_SIZE(args) != 0) {
    PyErr_Format(PyExc_TypeError, "%s() takes its fields by keyword only", type);
    return false;
  }
  Py_ssize_t found = 0;
  for (const Field<Arrival>& f : table) {
    PyObject* value = kwargs ? PyDict_GetItemString(kwargs, f.name) : nullptr;
    if (!value) {
      PyErr_Format(PyExc_TypeError, "%s() is missing the field '%s'", type, f.name);
      return false;
    }
    ++found;
    if (!f.read(value, out)) {
      // Memory and overflow errors say what they are; a value of the wrong
      // type is named with its field.
      if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_TypeError)) return false;
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "%s() field '%s' must be %s, not %.100s", type, f.name, f.what,
                   Py_TYPE(value)->tp_name);
      return false;
    }
  }
  if (PyDict_GET_SIZE(kwargs) != found) {
    PyObject *key, *value;
    Py_ssize_t at = 0;
    while (PyDict_Next(kwargs, &at, &key, &value)) {
      bool known = false;
      for (const Field<Arrival>& f : table) known = known || PyUnicode_CompareWithASCIIString(key, f.name) == 0;
      if (!known) {
        PyErr_Format(PyExc_TypeError, "%s() got an unknown field %R", type, key);
        return false;
      }
    }
  }
  return true;
}

}  // namespace ql::companion::fields
