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

#include <cstdint>

#include "capi/process_state.hpp"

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

// The last positive answers, as a mask of the functions found genuine, valid
// while neither the module's dictionary nor numpy's has changed since.  The
// dictionaries' version tags change after a change is made (a dict watcher
// is told before, when a callback run from another watcher could still see
// the old entries and make the cache stale).  From 3.14 on, without version
// tags, the lookups run at every check.
#if PY_VERSION_HEX < 0x030E0000
#define QL_DICT_VERSIONS 1
namespace detail {

inline std::uint64_t version_of(PyObject* dict) noexcept {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}
}  // namespace detail
#endif

// The check itself, for when the last answer does not hold.
bool numpy_is_genuine_looked_up(unsigned needed) noexcept;

// True when `np` in that dictionary (not the builtins fallback) is the
// captured numpy module, still a plain module, and each function in `needed`
// that it holds is NumPy's own.  Identity comparisons and dictionary lookups
// only: runs no interpreter code and never raises.  Inline, as it runs at
// every call: the last answer, while it holds, costs a few comparisons.
inline bool numpy_is_genuine(unsigned needed) noexcept {
#ifdef QL_DICT_VERSIONS
  const VerifiedNumpy& v = state.verified;
  // Assigning a module's __class__ changes no dictionary: a subclass could
  // answer attribute lookups with code of its own.
  if (needed != 0 && (v.mask & needed) == needed && Py_TYPE(v.numpy) == &PyModule_Type &&
      detail::version_of(v.globals) == v.module_version && detail::version_of(v.numpy_dict) == v.numpy_version) {
    return true;
  }
#endif
  return numpy_is_genuine_looked_up(needed);
}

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
