#pragma once
// The degree of one value in a natively evaluated set, for the controller's
// fast evaluation: the very table that the set's call applies to every
// element of its input.
#include <Python.h>

#include "core/native_kinds.hpp"
#include "membership/membership_types.hpp"
#include "numeric/degree_tables.hpp"

namespace ql {

// One native set, read once: its kind and its table's parameters (an
// aggregate, so that arrays of it cost nothing to declare).
struct NativeSet {
  enum class Kind { None, Triangle, DecreasingRamp, IncreasingRamp };
  Kind kind;
  double p[5];

  double operator()(double x) const noexcept {
    switch (kind) {
      case Kind::Triangle: return numeric::TriangleTable{p[0], p[1], p[2], p[3], p[4]}(x);
      case Kind::DecreasingRamp: return numeric::DecreasingRampTable{p[0], p[1], p[2]}(x);
      case Kind::IncreasingRamp: return numeric::IncreasingRampTable{p[0], p[1], p[2]}(x);
      case Kind::None: break;
    }
    return 0.0;
  }
};

// True, with its parameters, when `set` is exactly a Triangle,
// DecreasingRamp or IncreasingRamp (a subclass may override its call).
inline bool read_native_set(PyObject* set, NativeSet* out) noexcept {
  const NativeKinds& kinds = own_kinds();
  PyTypeObject* type = Py_TYPE(set);
  if (type == kinds.triangle) {
    const TriangleObject* t = reinterpret_cast<const TriangleObject*>(set);
    *out = NativeSet{NativeSet::Kind::Triangle,
                     {t->LowEndpoint, t->Midpoint, t->HighEndpoint, t->InverseRiseWidth, t->InverseFallWidth}};
    return true;
  }
  if (type == kinds.decreasing_ramp || type == kinds.increasing_ramp) {
    const RampObject* r = reinterpret_cast<const RampObject*>(set);
    const auto kind = type == kinds.decreasing_ramp ? NativeSet::Kind::DecreasingRamp : NativeSet::Kind::IncreasingRamp;
    *out = NativeSet{kind, {r->LowEndpoint, r->HighEndpoint, r->InverseWidth, 0.0, 0.0}};
    return true;
  }
  return false;
}

// Whether `set` is exactly one of the three natively evaluated set types.
inline bool is_native_set(PyObject* set) noexcept {
  const NativeKinds& kinds = own_kinds();
  PyTypeObject* type = Py_TYPE(set);
  return type == kinds.triangle || type == kinds.decreasing_ramp || type == kinds.increasing_ramp;
}

// The degree of x in `set`, read from the set itself, when it is exactly a
// Triangle, DecreasingRamp or IncreasingRamp: the same table, without
// copying the parameters out first (a single call reads each set once).
inline bool native_degree(PyObject* set, double x, double* degree) noexcept {
  const NativeKinds& kinds = own_kinds();
  PyTypeObject* type = Py_TYPE(set);
  if (type == kinds.triangle) {
    const TriangleObject* t = reinterpret_cast<const TriangleObject*>(set);
    *degree = numeric::TriangleTable{t->LowEndpoint, t->Midpoint, t->HighEndpoint, t->InverseRiseWidth,
                                     t->InverseFallWidth}(x);
    return true;
  }
  if (type == kinds.decreasing_ramp) {
    const RampObject* r = reinterpret_cast<const RampObject*>(set);
    *degree = numeric::DecreasingRampTable{r->LowEndpoint, r->HighEndpoint, r->InverseWidth}(x);
    return true;
  }
  if (type == kinds.increasing_ramp) {
    const RampObject* r = reinterpret_cast<const RampObject*>(set);
    *degree = numeric::IncreasingRampTable{r->LowEndpoint, r->HighEndpoint, r->InverseWidth}(x);
    return true;
  }
  return false;
}

}  // namespace ql
