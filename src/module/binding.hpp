#pragma once
// The one argument binder of the module.  Every interpreter-visible callable
// has one to three required parameters, each given by position or keyword;
// the binder fills them or fails with the module's binding messages.  It
// allocates nothing: bound values are borrowed from the caller's tuple and
// dict.
#include <Python.h>

namespace ql {

struct Signature {
  const char* name;            // name used in the messages ("__init__", "Centroid", ...)
  int count;                   // 1, 2 or 3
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

// `args` is a tuple; `kwargs` is null or a dict.
int bind(const Signature& s, PyObject* args, PyObject* kwargs, PyObject** out) noexcept;

}  // namespace ql
