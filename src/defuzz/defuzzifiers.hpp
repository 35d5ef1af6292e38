#pragma once
// The module functions that reduce a membership array over an output array
// to one crisp value (fast-call convention).
#include <Python.h>

namespace ql {

PyObject* Centroid(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* Bisector(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;
PyObject* SmallestOfMaxima(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;

}  // namespace ql
