#pragma once
// The derivatives of a term's degree with respect to its parameters, for
// the shapes that systems learn with (their rows in shapes.hpp say
// which).  The degree itself is shapes::degree's (the value a System
// evaluates); these give d degree / d p[i] at x for the raw parameters p.
// A piecewise-linear shape is differentiated on its open pieces; at a
// corner (x at one of its parameters), where no derivative exists, and
// outside its support, every derivative is 0.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "numeric/portability.hpp"
#include "numeric/shapes.hpp"
#include "numeric/vector4.hpp"

namespace ql::numeric::gradients {

// Whether a kind can be learned: its row says so, and its case below
// gives its gradient.
constexpr bool learnable(int kind) noexcept {
  return kind >= 0 && kind < shapes::kKinds && shapes::kKindTable[kind].learnable;
}

// A term's degree at x as shapes::degree gives it (x is not NaN), and
// for a bell its power (shapes::detail::bell_power) in *power.
inline double degree(int kind, const double* prepared, std::ptrdiff_t count, double x, double* power) noexcept {
  if (kind == shapes::Bell) {
    *power = shapes::detail::bell_power(x, prepared);
    return 1.0 / (1.0 + *power);
  }
  *power = 0.0;
  return shapes::number_degree(kind, prepared, count, x);
}

// The helpers below write vectors through pointers and return none
// (vector4.hpp says why); each has the same form for a double.

// |x| and log x (0 where x is 0, where it is not read), for a double or a
// vector of four, lane by lane as for a double.
QL_ALWAYS_INLINE inline void magnitude(double x, double* out) noexcept { *out = std::fabs(x); }
QL_ALWAYS_INLINE inline void logarithm(double x, double* out) noexcept { *out = x == 0.0 ? 0.0 : std::log(x); }
#if QL_VECTOR_EXTENSIONS
QL_ALWAYS_INLINE inline void magnitude(const vector4::v4& x, vector4::v4* out) noexcept {
  using bits4 = unsigned long long __attribute__((vector_size(32)));
  bits4 b;
  std::memcpy(&b, &x, sizeof b);
  b = b & 0x7fffffffffffffffULL;  // the sign cleared, as fabs clears it
  std::memcpy(out, &b, sizeof b);
}
QL_ALWAYS_INLINE inline void logarithm(const vector4::v4& x, vector4::v4* out) noexcept {
  double lanes[4];
  for (int k = 0; k < 4; ++k) logarithm(x[k], &lanes[k]);
  vector4::load(lanes, out);
}
#endif

// Where a comparison of V's holds: a bool for a double, a mask of lanes
// for a vector.
template <class V>
using Holds = decltype(V{} > 0.0);

// The derivatives of (x - a) / (b - a) by a and b where a < x < b, and of
// (d - x) / (d - c) by c and d where c < x < d (0 elsewhere, and for NaN).
// rising() writes where it holds to *on.
template <class V>
QL_ALWAYS_INLINE inline void rising(const V& x, double a, double b, V* g, Holds<V>* on) noexcept {
  const double w = b - a;
  const Holds<V> holds = (x > a) & (x < b);
  g[0] = holds ? (x - b) / (w * w) : V{};
  g[1] = holds ? -(x - a) / (w * w) : V{};
  *on = holds;
}
template <class V>
QL_ALWAYS_INLINE inline void falling(const V& x, double c, double d, V* g) noexcept {
  const double w = d - c;
  const auto on = (x > c) & (x < d);
  g[0] = on ? (d - x) / (w * w) : V{};
  g[1] = on ? (x - c) / (w * w) : V{};
}

// Writes the derivatives to g (one per raw parameter p), for a double or
// a vector of four (the same bits lane by lane); `degree` and `power` are
// the term's, from degree() above.
template <class V>
QL_ALWAYS_INLINE inline void degree_gradient(int kind, const double* p, const V& x, const V& degree, const V& power,
                                             V* g) noexcept {
  using namespace shapes;
  switch (kind) {
    case Bell: {
      // mu = 1 / (1 + u), u = |t|^(2b), t = (x - c) / a.
      const double c = p[0], a = p[1], b = p[2];
      const V t = (x - c) / a;
      V at, log_at;
      magnitude(t, &at);
      logarithm(at, &log_at);
      const V u = power;
      const V dmu_du = -degree * degree;
      // du/dt = 2b |t|^(2b - 1) sign(t), which is 0 at t = 0 for b > 1/2.
      const V du_dt = at == 0.0 ? V{} : 2.0 * b * u / t;
      g[0] = dmu_du * du_dt * (-1.0 / a);
      g[1] = dmu_du * du_dt * (-t / a);
      g[2] = at == 0.0 ? V{} : dmu_du * 2.0 * u * log_at;
      return;
    }
    case Gaussian: {
      const double c = p[0], s = p[1];
      const V d = x - c;
      g[0] = degree * d / (s * s);
      g[1] = degree * d * d / (s * s * s);
      return;
    }
    case Triangle: {
      // The two pieces meet at p[1]: the middle derivative is the rising
      // piece's or the falling one's.
      V rise[2], fall[2];
      Holds<V> on_rise;
      rising(x, p[0], p[1], rise, &on_rise);
      falling(x, p[1], p[2], fall);
      g[0] = rise[0];
      g[1] = on_rise ? rise[1] : fall[0];
      g[2] = fall[1];
      return;
    }
    case Trapezoid: {
      Holds<V> on_rise;
      rising(x, p[0], p[1], g, &on_rise);
      falling(x, p[2], p[3], g + 2);
      return;
    }
    default: return;
  }
}

}  // namespace ql::numeric::gradients
