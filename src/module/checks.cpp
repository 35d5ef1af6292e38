/*
 * Implements the shared argument checks and conversions, each returning 0 on success or -1 with a
 * Python exception set. The array checks compare against the ndarray type held in the module
 * state, so they raise SystemError until that type has been captured. Results go out through
 * pointers that are written only on success.
 */
#include "module/checks.hpp"

#include "module/globals.hpp"
#include "capi/numpy_api.hpp"

namespace ql {

namespace {

// Type tests made before the types are captured (during the module's own
// import) have nothing to test against.
bool expected_type_available(PyTypeObject* expected) noexcept {
  // The callers read the expected type's name for their messages, so a null type has to stop here.
  if (expected) return true;
  PyErr_SetString(PyExc_SystemError, "Missing type object");
  return false;
}

}  // namespace

int check_arg_type(PyObject* value, PyTypeObject* expected, NoneIs none, const char* arg_name,
                   Subtypes subtypes) noexcept {
  if (!expected_type_available(expected)) return -1;
  if (none == NoneIs::Allowed && value == Py_None) return 0;
  // The exact match is tried first because it spares the common case the subtype search.
  if (Py_TYPE(value) == expected) return 0;
  if (subtypes == Subtypes::Allowed && PyType_IsSubtype(Py_TYPE(value), expected)) return 0;
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", arg_name,
               expected->tp_name, Py_TYPE(value)->tp_name);
  return -1;
}

int check_array_arg(PyObject* value, NoneIs none, const char* arg_name) noexcept {
  return check_arg_type(value, state.shared.ndarray_type, none, arg_name);
}

int check_array_value(PyObject* value, NoneIs none) noexcept {
  if (!expected_type_available(state.shared.ndarray_type)) return -1;
  if ((none == NoneIs::Allowed && value == Py_None) || PyObject_TypeCheck(value, state.shared.ndarray_type)) return 0;
  PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(value)->tp_name,
               state.shared.ndarray_type->tp_name);
  return -1;
}

int degree_to_double(PyObject* value, double* out) noexcept {
  // Subclasses count too, numpy.float64 among them: the stored value is read directly and an
  // overriding __float__ is not called.
  if (PyFloat_Check(value)) {
    *out = PyFloat_AS_DOUBLE(value);
    return 0;
  }
  if (PyArray_Check(value)) {
    PyArrayObject* array = reinterpret_cast<PyArrayObject*>(value);
    // The number of dimensions does not matter, so shapes (), (1,) and (1, 1) all qualify. Other
    // sizes fall through to the float protocol, which decides their outcome.
    if (PyArray_SIZE(array) == 1) {
      // The item is a new Python object made by the array's dtype and need not be a float, hence
      // the second conversion.
      Owned item = Owned::steal(PyArray_GETITEM(array, static_cast<const char*>(PyArray_DATA(array))));
      if (!item) return -1;
      return to_double(item.get(), out);
    }
  }
  return to_double(value, out);
}

namespace {

int too_many() {
  PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", static_cast<Py_ssize_t>(2));
  return -1;
}

int too_few(Py_ssize_t got) {
  // The precision of 1 prints at most the plural "s": 0 gives "0 values", 1 gives "1 value".
  PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", got, got == 1 ? "" : "s");
  return -1;
}

}  // namespace

int unpack_pair(PyObject* value, Owned* first, Owned* second) noexcept {
  if (value == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
    return -1;
  }
  // Subclasses may define their own iteration, so only exact tuples and lists are read by index.
  if (PyTuple_CheckExact(value) || PyList_CheckExact(value)) {
    const Py_ssize_t size = Py_SIZE(value);
    if (size > 2) return too_many();
    if (size < 2) return too_few(size);
    PyObject* const* items =
        PyTuple_CheckExact(value) ? &PyTuple_GET_ITEM(value, 0) : &PyList_GET_ITEM(value, 0);
    *first = Owned::borrow(items[0]);
    *second = Owned::borrow(items[1]);
    return 0;
  }
  Owned it = Owned::steal(PyObject_GetIter(value));
  if (!it) return -1;
  Owned items[2];
  for (int j = 0; j < 2; ++j) {
    items[j] = Owned::steal(PyIter_Next(it.get()));
    if (!items[j]) {
      // A null item means either exhaustion or an error raised by the iterator; only the pending
      // exception tells them apart.
      if (PyErr_Occurred()) return -1;
      return too_few(j);
    }
  }
  // A third fetch is the only way to learn that the iterator has ended, and it also stops an
  // endless one after three items.
  Owned extra = Owned::steal(PyIter_Next(it.get()));
  if (extra) return too_many();
  if (PyErr_Occurred()) return -1;
  *first = std::move(items[0]);
  *second = std::move(items[1]);
  return 0;
}

int check_exact_tuple_element(PyObject* value) noexcept {
  // The test is exact, so a tuple subclass such as a named tuple is refused.
  if (value == Py_None || PyTuple_CheckExact(value)) return 0;
  PyErr_Format(PyExc_TypeError, "Expected %.16s, got %.200s", "tuple", Py_TYPE(value)->tp_name);
  return -1;
}

}  // namespace ql
