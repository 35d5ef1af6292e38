#pragma once
// The companion's one way to take numbers it will read without the
// interpreter lock: a new C-contiguous float64 array that nothing else
// references, so that no other thread can resize or write it.
#include <Python.h>

#include "capi/numpy_api.hpp"
#include "capi/ref.hpp"

namespace ql::companion {

// What np.asarray(value, dtype=np.float64) accepts, always copied, with
// min_dims..max_dims dimensions (0, 0: any).
inline Owned owned_float64(PyObject* value, int min_dims, int max_dims) noexcept {
  PyArray_Descr* f64 = PyArray_DescrFromType(NPY_DOUBLE);
  if (!f64) return {};
  // Steals the descriptor.
  return Owned::steal(PyArray_FromAny(value, f64, min_dims, max_dims,
                                      NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_WRITEABLE |
                                          NPY_ARRAY_ENSURECOPY | NPY_ARRAY_ENSUREARRAY | NPY_ARRAY_FORCECAST,
                                      nullptr));
}

// A flag of the private entry points: True or False only, so that no
// caller's object (an empty array, whose truth NumPy warns of) is asked
// for its truth.
inline bool read_flag(PyObject* value, const char* function, int* out) noexcept {
  if (!PyBool_Check(value)) {
    PyErr_Format(PyExc_TypeError, "%s: a flag must be True or False, not %.100s", function, Py_TYPE(value)->tp_name);
    return false;
  }
  *out = value == Py_True;
  return true;
}

}  // namespace ql::companion
