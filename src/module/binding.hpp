#pragma once
// The one argument binder of the module.  Every interpreter-visible callable
// has one to three required parameters, each given by position or keyword;
// the binder fills them or fails with the module's binding messages.  It
// allocates nothing.  Bound values are held by strong references: code run
// during the call can reach the caller's keyword dict (gc.get_objects) and
// empty it.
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

// The bound arguments of one call, held.
class Bound {
 public:
  Bound() noexcept = default;
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;
  ~Bound() {
    for (PyObject* p : held_) Py_XDECREF(p);
  }
  void set(int i, PyObject* value) noexcept { Py_XSETREF(held_[i], Py_NewRef(value)); }
  PyObject* const* get() const noexcept { return held_; }

 private:
  PyObject* held_[3] = {nullptr, nullptr, nullptr};
};

// `args` is a tuple; `kwargs` is null or a dict.
int bind(const Signature& s, PyObject* args, PyObject* kwargs, Bound* out) noexcept;

}  // namespace ql
