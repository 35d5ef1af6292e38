#pragma once
// The one check of genuine NumPy.  The operations reach NumPy through the
// module-global `np`, looked up anew at every use, so what they call can be
// rebound at any moment.  When `np` is the numpy module that the import
// bound, and each NumPy function a path would call is NumPy's own (the C
// function of the extension whose API table the module imported, whatever
// any name held at import), nobody can tell whether those calls are made:
// the path may then compute their outcome directly.  This file is the only
// place that knows how NumPy's own functions are recognised.  It lives in the
// module's library and serves both modules, so there is one capture in the
// process.
#include <Python.h>

namespace ql::genuine {

// The NumPy functions a path would call; combine with |.
enum Function : unsigned {
  zeros = 1u << 0,
  array = 1u << 1,
  double_ = 1u << 2,
  argmax = 1u << 3,
};

// Captures the numpy module bound to `np`, NumPy's core extension (checked
// against the API table this library imported) and the dictionary in which
// the operations look `np` up.  Once, at the module's import, after the
// API table is imported.
int capture(PyObject* numpy, PyObject* globals) noexcept;

// True when `np` in that dictionary (not the builtins fallback) is the
// captured numpy module, still a plain module, and each function in `needed`
// that it holds is NumPy's own.  Identity comparisons and dictionary lookups
// only: runs no interpreter code and never raises.
bool numpy_is_genuine(unsigned needed) noexcept;

// True when `object` is NumPy's own `double` type (numpy.float64), however
// it was reached: calling it is then calling NumPy itself.
bool is_numpy_double(PyObject* object) noexcept;

// NumPy's `double` applied to `value`, where that provably runs no
// interpreter code and warns about nothing: an exact float, an exact
// numpy.float64, or an exact ndarray of one element of a plain numeric
// dtype (bool, the integers, float32, float64, native byte order).  False
// for anything else, where the real call must be made.
bool plain_double_value(PyObject* value, double* out) noexcept;

}  // namespace ql::genuine
