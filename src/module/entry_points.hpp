#pragma once
// The thin shims between the interpreter's calling conventions and the
// operation bodies: bind the arguments with the one binder, add the
// callable's traceback entry when binding fails, then run the body with the
// bound (borrowed) arguments.  Bodies add their own entries for failures
// after binding, except for type tests, which add none.
#include <Python.h>

#include "module/binding.hpp"
#include "module/traceback.hpp"

namespace ql {

using CallBody = PyObject* (*)(PyObject* self, PyObject* const* bound) noexcept;
using InitBody = int (*)(PyObject* self, PyObject* const* bound) noexcept;

// Instance calls through vectorcall.
template <const Signature& S, const char* Qual, CallBody Body>
PyObject* vectorcall_entry(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) noexcept {
  PyObject* bound[3];
  if (bind_fast(S, args, static_cast<Py_ssize_t>(nargsf), kwnames, bound) < 0) return QL_FAIL(Qual);
  return Body(self, bound);
}

// Instance calls through tp_call (subclasses that do not inherit vectorcall).
template <const Signature& S, const char* Qual, CallBody Body>
PyObject* call_entry(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  PyObject* bound[3];
  if (bind_tuple(S, args, kwargs, bound) < 0) return QL_FAIL(Qual);
  return Body(self, bound);
}

// Module functions with the fast-call convention.
template <const Signature& S, const char* Qual, CallBody Body>
PyObject* fastcall_entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  PyObject* bound[3];
  if (bind_fast(S, args, nargs, kwnames, bound) < 0) return QL_FAIL(Qual);
  return Body(module, bound);
}

// Initialisers (tp_init).
template <const Signature& S, const char* Qual, InitBody Body>
int init_entry(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  PyObject* bound[3];
  if (bind_tuple(S, args, kwargs, bound) < 0) return QL_FAIL_STATUS(Qual);
  return Body(self, bound);
}

}  // namespace ql
