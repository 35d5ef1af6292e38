#pragma once
// The companion's one way to take numbers it will read without the
// interpreter lock: a new C-contiguous float64 array that nothing else
// references, so that no other thread can resize or write it.
#include <Python.h>

#include "module/numpy_api.hpp"
#include "module/ref.hpp"

namespace ql::companion {

// What np.asarray(value, dtype=np.float64) accepts, always copied, with
// min_dims..max_dims dimensions (0, 0: any).
inline Owned owned_float64(PyObject* value, int min_dims, int max_dims) noexcept {
  PyArray_Descr* f64 = PyArray_DescrFromType(NPY_DOUBLE);
  if (!f64) return {};
  // Steals the descriptor.
  return Owned::steal(PyArray_FromAny(value, f64, min_dims, max_dims,
                                      NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_WRITEABLE |
                                          NPY_ARRAY_ENSURECOPY | NPY_ARRAY_ENSUREARRAY | NPY_ARRAY_FORCECAST,
                                      nullptr));
}

}  // namespace ql::companion
