#pragma once
// Conversions, type tests and the generic messages that the operation bodies
// share, so that every operation words the same failure the same way.
#include <Python.h>

#include "capi/ref.hpp"

namespace ql {

enum class NoneIs { Refused, Allowed };
enum class Subtypes { Allowed, Refused };

// The type test of an object parameter.  Raises without a traceback entry.
int check_arg_type(PyObject* value, PyTypeObject* expected, NoneIs none, const char* arg_name,
                   Subtypes subtypes = Subtypes::Allowed) noexcept;

// Inline form of the common case: an ndarray (or subtype) argument.
int check_array_arg(PyObject* value, NoneIs none, const char* arg_name) noexcept;

// A value assigned to an array-typed variable must be an ndarray, or None
// where the variable may hold None (an array the module fills may not).
int check_array_value(PyObject* value, NoneIs none = NoneIs::Allowed) noexcept;

// The interpreter's float conversion: exact floats directly, anything else
// through the float protocol.
inline int to_double(PyObject* value, double* out) noexcept {
  if (PyFloat_CheckExact(value)) {
    *out = PyFloat_AS_DOUBLE(value);
    return 0;
  }
  const double d = PyFloat_AsDouble(value);
  if (d == -1.0 && PyErr_Occurred()) return -1;
  *out = d;
  return 0;
}

// A membership degree as a double.  An ndarray of exactly one element gives
// that element: NumPy's `double` hands such arrays back unchanged, and
// NumPy 2 refuses (or warns about) float() of arrays with dimensions.
int degree_to_double(PyObject* value, double* out) noexcept;

// Unpacks a value into exactly two items, with the interpreter's messages.
int unpack_pair(PyObject* value, Owned* first, Owned* second) noexcept;

// An element that must be exactly a tuple (or None).
int check_exact_tuple_element(PyObject* value) noexcept;

// Calls with positional arguments only.
inline Owned call(PyObject* callable, PyObject* arg) noexcept {
  return Owned::steal(PyObject_CallOneArg(callable, arg));
}
inline Owned call(PyObject* callable, PyObject* a, PyObject* b) noexcept {
  PyObject* args[] = {a, b};
  return Owned::steal(PyObject_Vectorcall(callable, args, 2, nullptr));
}

}  // namespace ql
