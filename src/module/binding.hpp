#pragma once
// The one argument binder of the module.  Every interpreter-visible callable
// has one to three required parameters, each given by position or keyword;
// the binder fills them or fails with the module's binding messages.  It
// allocates nothing: bound values are borrowed from the caller.
#include <Python.h>

namespace ql {

struct Signature {
  const char* name;          // name used in the messages ("__init__", "Centroid", ...)
  int count;                 // 1, 2 or 3
  PyObject* const* params[3];  // interned parameter names (filled at import)
};

// The table of all signatures.
namespace sig {
extern const Signature controller_init;
extern const Signature controller_call;
extern const Signature membership_init;
extern const Signature membership_call;
extern const Signature ramp_init;
extern const Signature triangle_init;
extern const Signature centroid;
extern const Signature bisector;
extern const Signature smallest_of_maxima;
}  // namespace sig

// Fast-call and vectorcall form: `kwnames` is null or a tuple of keyword
// names whose values follow the positional arguments in `args`.
int bind_fast(const Signature& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
              PyObject** out) noexcept;

// Tuple-and-dict form (initialisers and tp_call).
int bind_tuple(const Signature& s, PyObject* args, PyObject* kwargs, PyObject** out) noexcept;

}  // namespace ql
