#pragma once
// The module functions that reduce a membership array over an output array
// to one crisp value (METH_VARARGS | METH_KEYWORDS).
#include <Python.h>

namespace ql {

PyObject* Centroid(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* Bisector(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* SmallestOfMaxima(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;

}  // namespace ql
