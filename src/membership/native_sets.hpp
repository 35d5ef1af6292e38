#pragma once
// The degree of one value in a natively evaluated set, for the controller's
// fast evaluation: the very table that the set's call applies to every
// element of its input.
#include <Python.h>

#include "membership/membership_types.hpp"
#include "numeric/degree_tables.hpp"

namespace ql {

// True, with the degree of x, when `set` is exactly a Triangle,
// DecreasingRamp or IncreasingRamp (a subclass may override its call).
inline bool native_degree(PyObject* set, double x, double* out) noexcept {
  PyTypeObject* type = Py_TYPE(set);
  if (type == &TriangleType) {
    const TriangleObject* t = reinterpret_cast<const TriangleObject*>(set);
    *out = numeric::TriangleTable{t->LowEndpoint, t->Midpoint, t->HighEndpoint, t->InverseRiseWidth, t->InverseFallWidth}(x);
    return true;
  }
  if (type == &DecreasingRampType || type == &IncreasingRampType) {
    const RampObject* r = reinterpret_cast<const RampObject*>(set);
    *out = type == &DecreasingRampType ? numeric::DecreasingRampTable{r->LowEndpoint, r->HighEndpoint, r->InverseWidth}(x)
                                       : numeric::IncreasingRampTable{r->LowEndpoint, r->HighEndpoint, r->InverseWidth}(x);
    return true;
  }
  return false;
}

inline bool is_native_set(PyObject* set) noexcept {
  PyTypeObject* type = Py_TYPE(set);
  return type == &TriangleType || type == &DecreasingRampType || type == &IncreasingRampType;
}

}  // namespace ql
