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
  RecursionGuard() noexcept : depth_of_thread_(&depth_) {
    if (++*depth_of_thread_ > Py_GetRecursionLimit()) {
      PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while calling a Python object");
      entered_ = false;
    }
  }
  // The thread's counter found once: each lookup of a thread-local in a
  // shared library is a call.
  ~RecursionGuard() { --*depth_of_thread_; }
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
  explicit operator bool() const noexcept { return entered_; }
  // The module's entries now active on this thread.
  static int depth() noexcept { return depth_; }

 private:
  static inline thread_local int depth_ = 0;
  int* depth_of_thread_;
  bool entered_ = true;
};

// Whether calls made from here stay well inside the recursion limits: the
// interpreter's (C calls count against it, and from 3.12 on against its
// separate limit for native calls) and the module's own (above).  A
// shortcut that skips calls (NumPy's functions, a set's call) is taken only
// then: the skipped calls would make recursion checks of their own, a few
// levels deep and worded by NumPy, and within this margin of a limit they
// are made, so that they say what happens.
inline bool far_from_the_recursion_limit() noexcept {
  constexpr int kMargin = 16;
  if (RecursionGuard::depth() + kMargin > Py_GetRecursionLimit()) return false;
  const PyThreadState* t = PyThreadState_GET();
#if PY_VERSION_HEX >= 0x030C0000
  return t->c_recursion_remaining > kMargin;
#elif PY_VERSION_HEX >= 0x030B0000
  return t->recursion_remaining > kMargin;
#else
  return t->recursion_depth + kMargin < Py_GetRecursionLimit();
#endif
}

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
