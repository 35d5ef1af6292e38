#pragma once
// The thin shims between the interpreter's calling convention and the
// operation bodies: bind the arguments with the one binder, add the
// callable's traceback entry when binding fails, then run the body with the
// bound (borrowed) arguments.  Bodies add their own entries for failures
// after binding, except for type tests, which add none.
//
// Every callable takes a tuple and a dict (tp_call, tp_init, and
// METH_VARARGS | METH_KEYWORDS for the module functions).  With that
// convention the keyword mapping reaches the binder as the caller gave it,
// so every binding message is the module's own, and each call passes the
// interpreter's recursion check.
#include <Python.h>

#include "module/binding.hpp"
#include "module/traceback.hpp"

namespace ql {

using CallBody = PyObject* (*)(PyObject* self, PyObject* const* bound) noexcept;
using InitBody = int (*)(PyObject* self, PyObject* const* bound) noexcept;

// Instance calls (tp_call) and module functions (self is the module).
template <const Signature& S, const char* Qual, CallBody Body>
PyObject* call_entry(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  PyObject* bound[3];
  if (bind(S, args, kwargs, bound) < 0) return fail(Qual);
  return Body(self, bound);
}

// Initialisers (tp_init).
template <const Signature& S, const char* Qual, InitBody Body>
int init_entry(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  PyObject* bound[3];
  if (bind(S, args, kwargs, bound) < 0) return fail_status(Qual);
  return Body(self, bound);
}

}  // namespace ql
