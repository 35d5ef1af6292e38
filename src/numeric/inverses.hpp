#pragma once
// Tsukamoto's outputs: the value at which a monotonic term's degree equals
// a rule's height h, written once for every path.  Each term has a closed
// form, held to the output's range [low, high]: where the term does not
// reach h inside the range (a concave term reaches 0 only at infinity, a ramp
// may run past an end), the value is the end whose degree is nearest h.  So
// it stays in the range and moves continuously with h.  A sigmoid is never
// 0 or 1: a height beyond the doubles strictly between is taken as the
// nearest of them, so that its value at h = 1 is that at 1 - 2^-53 (36 /
// slope past its inflection, or the range's end if nearer), not an end of
// a range that runs further.  A height outside [0, 1], of degrees outside
// it, is taken as the nearer of 0 and 1; a NaN height gives NaN.
#include <cmath>

#include "numeric/portability.hpp"
#include "numeric/shapes.hpp"

namespace ql::numeric::inverses {

// The kinds that have an inverse (a sigmoid only with a slope other than
// 0): their rows say so, and their cases below give it.
constexpr bool monotonic(int kind) noexcept {
  return kind >= 0 && kind < shapes::kKinds && shapes::kKindTable[kind].monotonic;
}

// The least height whose reciprocal is finite, and the greatest below 1.
constexpr double kLeastHeight = 0x1p-1022, kHighestHeight = 0x1.fffffffffffffp-1;

// The closed form, unbounded (a concave term gives an infinity at h = 0).
QL_ALWAYS_INLINE inline double unheld(int kind, const double* p, double h) noexcept {
  using namespace shapes;
  switch (kind) {
    case Ramp: return p[0] + h * (p[1] - p[0]);
    case Sigmoid: {
      const double g = h < kLeastHeight ? kLeastHeight : h > kHighestHeight ? kHighestHeight : h;
      return p[0] + std::log(1.0 / g - 1.0) / -p[1];
    }
    // Both sides computed, then a flat select (which vectorises; h is in
    // [0, 1] or NaN here, so neither root is of a negative number).
    case SShape: {  // 2 t^2 up to the middle, then 1 - 2 u^2 (t and u as in the degree)
      const double rising = p[0] + (p[1] - p[0]) * std::sqrt(h / 2.0);
      const double falling = p[1] - (p[1] - p[0]) * std::sqrt((1.0 - h) / 2.0);
      return h <= 0.5 ? rising : falling;
    }
    case ZShape: {  // 1 - 2 t^2 up to the middle, then 2 u^2
      const double rising = p[0] + (p[1] - p[0]) * std::sqrt((1.0 - h) / 2.0);
      const double falling = p[1] - (p[1] - p[0]) * std::sqrt(h / 2.0);
      return h >= 0.5 ? rising : falling;
    }
    case Concave:  // (e - i) / (2e - i - x) = h, rising (i <= e) or falling
      return (p[0] - p[1]) / h + 2.0 * p[1] - p[0];
    default: return std::nan("");
  }
}

QL_ALWAYS_INLINE inline double inverse(int kind, const double* p, double h, double low, double high) noexcept {
  // -0.0 becomes 0.0, whose reciprocal is +infinity; NaN stays.
  const double g = h > 1.0 ? 1.0 : h > 0.0 ? h : h == h ? 0.0 : h;
  const double z = unheld(kind, p, g);
  return z < low ? low : z > high ? high : z;
}

}  // namespace ql::numeric::inverses
