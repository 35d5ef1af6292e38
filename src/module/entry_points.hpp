#pragma once
// The thin shims between the interpreter's calling convention and the
// operation bodies: bind the arguments with the one binder, add the
// callable's traceback entry when binding fails, then run the body with the
// bound arguments, held for the whole call.  Bodies add their own entries for failures
// after binding, except for type tests, which add none.
//
// Every callable takes a tuple and a dict (tp_call, tp_init, and
// METH_VARARGS | METH_KEYWORDS for the module functions).  With that
// convention the keyword mapping reaches the binder as the caller gave it,
// so every binding message is the module's own.
#include <Python.h>

#include "module/binding.hpp"
#include "module/traceback.hpp"

namespace ql {

// Nested entries of the module's callables on this thread count against the
// interpreter's recursion limit.  The interpreter checks calls through
// tp_call too, but from 3.12 on against a separate limit for native calls
// that assumes small native frames (10,000 levels in 3.13, more than the
// stack holds for a controller calling itself); this bound holds on every
// version.
class RecursionGuard {
 public:
  RecursionGuard() noexcept {
    if (++depth_ > Py_GetRecursionLimit()) {
      PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while calling a Python object");
      entered_ = false;
    }
  }
  ~RecursionGuard() { --depth_; }
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
  explicit operator bool() const noexcept { return entered_; }

 private:
  static inline thread_local int depth_ = 0;
  bool entered_ = true;
};

using CallBody = PyObject* (*)(PyObject* self, PyObject* const* bound) noexcept;
using InitBody = int (*)(PyObject* self, PyObject* const* bound) noexcept;

// Instance calls (tp_call) and module functions (self is the module).
template <const Signature& S, const char* Qual, CallBody Body>
PyObject* call_entry(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  const RecursionGuard guard;
  if (!guard) return fail(Qual);
  Bound bound;
  if (bind(S, args, kwargs, &bound) < 0) return fail(Qual);
  return Body(self, bound.get());
}

// Initialisers (tp_init).
template <const Signature& S, const char* Qual, InitBody Body>
int init_entry(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  const RecursionGuard guard;
  if (!guard) return fail_status(Qual);
  Bound bound;
  if (bind(S, args, kwargs, &bound) < 0) return fail_status(Qual);
  return Body(self, bound.get());
}

}  // namespace ql
