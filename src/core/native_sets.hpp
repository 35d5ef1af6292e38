#pragma once
// The degree of one value in a natively evaluated set, for the controller's
// fast evaluation: the very table that the set's call applies to every
// element of its input.
#include <Python.h>

#include "core/native_kinds.hpp"
#include "core/set_layouts.hpp"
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

  // out[k] = (*this)(x[k]) for k < n, the kind chosen once.
  void map(const double* x, double* out, int n) const noexcept {
    switch (kind) {
      case Kind::Triangle: return each(numeric::TriangleTable{p[0], p[1], p[2], p[3], p[4]}, x, out, n);
      case Kind::DecreasingRamp: return each(numeric::DecreasingRampTable{p[0], p[1], p[2]}, x, out, n);
      case Kind::IncreasingRamp: return each(numeric::IncreasingRampTable{p[0], p[1], p[2]}, x, out, n);
      case Kind::None: break;
    }
    for (int k = 0; k < n; ++k) out[k] = 0.0;
  }

 private:
  template <class Table>
  static void each(const Table& t, const double* x, double* out, int n) noexcept {
    for (int k = 0; k < n; ++k) out[k] = t(x[k]);
  }
};

// Which of the three natively evaluated set types `set` is exactly (a
// subclass may override its call): None for anything else.
inline NativeSet::Kind native_kind(PyObject* set) noexcept {
  const NativeKinds& kinds = own_kinds();
  PyTypeObject* type = Py_TYPE(set);
  if (type == kinds.triangle) return NativeSet::Kind::Triangle;
  if (type == kinds.decreasing_ramp) return NativeSet::Kind::DecreasingRamp;
  if (type == kinds.increasing_ramp) return NativeSet::Kind::IncreasingRamp;
  return NativeSet::Kind::None;
}

inline bool is_native_set(PyObject* set) noexcept { return native_kind(set) != NativeSet::Kind::None; }

// True, with its kind and parameters, when `set` is a native set.
inline bool read_native_set(PyObject* set, NativeSet* out) noexcept {
  const NativeSet::Kind kind = native_kind(set);
  if (kind == NativeSet::Kind::Triangle) {
    const TriangleObject* t = reinterpret_cast<const TriangleObject*>(set);
    *out = NativeSet{kind, {t->LowEndpoint, t->Midpoint, t->HighEndpoint, t->InverseRiseWidth, t->InverseFallWidth}};
    return true;
  }
  if (kind == NativeSet::Kind::None) return false;
  const RampObject* r = reinterpret_cast<const RampObject*>(set);
  *out = NativeSet{kind, {r->LowEndpoint, r->HighEndpoint, r->InverseWidth, 0.0, 0.0}};
  return true;
}

// The degree of x in `set`, read from the set itself, when it is a native
// set: the same table, without copying the parameters out first (a single
// call reads each set once).
inline bool native_degree(PyObject* set, double x, double* degree) noexcept {
  switch (native_kind(set)) {
    case NativeSet::Kind::Triangle: {
      const TriangleObject* t = reinterpret_cast<const TriangleObject*>(set);
      *degree = numeric::TriangleTable{t->LowEndpoint, t->Midpoint, t->HighEndpoint, t->InverseRiseWidth,
                                       t->InverseFallWidth}(x);
      return true;
    }
    case NativeSet::Kind::DecreasingRamp: {
      const RampObject* r = reinterpret_cast<const RampObject*>(set);
      *degree = numeric::DecreasingRampTable{r->LowEndpoint, r->HighEndpoint, r->InverseWidth}(x);
      return true;
    }
    case NativeSet::Kind::IncreasingRamp: {
      const RampObject* r = reinterpret_cast<const RampObject*>(set);
      *degree = numeric::IncreasingRampTable{r->LowEndpoint, r->HighEndpoint, r->InverseWidth}(x);
      return true;
    }
    case NativeSet::Kind::None: break;
  }
  return false;
}

}  // namespace ql
