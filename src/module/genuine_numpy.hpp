#pragma once
// The one check of genuine NumPy.  The operations reach NumPy through the
// module-global `np`, looked up anew at every use, so what they call can be
// rebound at any moment.  When `np` is the very numpy module that the import
// bound, and the NumPy functions a path would call are the very objects that
// module held at import, nobody can tell whether those calls are made: the
// path may then compute their outcome directly.  This file is the only place
// that knows which objects were captured.
#include <Python.h>

namespace ql::genuine {

// The NumPy functions a path would call; combine with |.
enum Function : unsigned {
  zeros = 1u << 0,
  array = 1u << 1,
  double_ = 1u << 2,
  argmax = 1u << 3,
};

// Captures the numpy module and its functions (at import), and the
// dictionary in which the operations look `np` up (cQuorinLogic's own).
// Each extension that links this check makes its own capture.
int capture(PyObject* numpy, PyObject* globals) noexcept;

// True when `np` in that dictionary (not the builtins fallback) is the
// captured numpy module and each function in `needed` is still the captured
// object.
// Identity comparisons and dictionary lookups only: runs no interpreter code
// and never raises.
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
