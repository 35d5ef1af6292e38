#pragma once
// Tsukamoto's outputs: the value at which a monotonic term's degree equals
// a rule's height h (0 < h <= 1), written once for every path.  Each term
// has a closed form; a sigmoid, which reaches 1 only at infinity, gives the
// end of the output's range [low, high] that it rises towards at h = 1.
// Other values may lie outside the range (as fuzzylite's do: a concave
// term's degree falls to 0 only at infinity).  A NaN height gives NaN.
#include <cmath>

#include "numeric/portability.hpp"
#include "numeric/shapes.hpp"

namespace ql::numeric::inverses {

// The kinds that have an inverse (a sigmoid only with a slope other than 0).
constexpr bool monotonic(int kind) noexcept {
  using namespace shapes;
  return kind == Ramp || kind == Sigmoid || kind == SShape || kind == ZShape || kind == Concave;
}

QL_ALWAYS_INLINE inline double inverse(int kind, const double* p, double h, double low, double high) noexcept {
  using namespace shapes;
  switch (kind) {
    case Ramp: return p[0] + h * (p[1] - p[0]);
    case Sigmoid:
      if (h == 1.0) return p[1] > 0.0 ? high : low;
      return p[0] + std::log(1.0 / h - 1.0) / -p[1];
    case SShape:  // 2 t^2 up to the middle, then 1 - 2 u^2 (t and u as in the degree)
      return h <= 0.5 ? p[0] + (p[1] - p[0]) * std::sqrt(h / 2.0) : p[1] - (p[1] - p[0]) * std::sqrt((1.0 - h) / 2.0);
    case ZShape:  // 1 - 2 t^2 up to the middle, then 2 u^2
      return h >= 0.5 ? p[0] + (p[1] - p[0]) * std::sqrt((1.0 - h) / 2.0) : p[1] - (p[1] - p[0]) * std::sqrt(h / 2.0);
    case Concave:  // (e - i) / (2e - i - x) = h, rising (i <= e) or falling
      return (p[0] - p[1]) / h + 2.0 * p[1] - p[0];
    default: return std::nan("");
  }
}

}  // namespace ql::numeric::inverses
