#pragma once
// The one test of a plain array: an exact ndarray of one dimension of
// native float64.  Reading such an array's fields runs no interpreter code,
// and every view of it passes, so the fast paths and the unpinned views read
// it directly.
#include <Python.h>

#include "capi/numpy_api.hpp"
#include "numeric/strided.hpp"

namespace ql {

inline bool plain_array(PyObject* object, numeric::Strided* out) noexcept {
  if (!PyArray_CheckExact(object)) return false;
  PyArrayObject* array = reinterpret_cast<PyArrayObject*>(object);
  const PyArray_Descr* descr = PyArray_DESCR(array);
  if (PyArray_NDIM(array) != 1 || descr->type_num != NPY_DOUBLE || !PyArray_ISNBO(descr->byteorder)) return false;
  *out = numeric::Strided{static_cast<char*>(PyArray_DATA(array)), PyArray_STRIDE(array, 0), PyArray_DIM(array, 0)};
  return true;
}

}  // namespace ql
