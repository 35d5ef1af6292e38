#pragma once
// The value tables of the ramps and the triangle.  Each test is a strict
// greater-than of a parameter with x, so a NaN element always falls through
// to the last row; written as selects so that contiguous loops vectorise.
// Each formula is written once, for a double or for a vector of doubles
// (GCC's vector extension, whose comparisons and selects act lane by lane
// as the scalar ones do): `at` gives the same bits either way.  It writes
// its value through a pointer: a vector is never returned (vector4.hpp).

#include "numeric/portability.hpp"

namespace ql::numeric {

namespace detail {
// A table's value at one double.
template <class Table>
QL_ALWAYS_INLINE inline double value_at(const Table& t, double x) noexcept {
  double d;
  t.at(x, &d);
  return d;
}
}  // namespace detail

struct DecreasingRampTable {
  double L, H, k;
  template <class V>
  QL_ALWAYS_INLINE void at(const V& x, V* out) const noexcept {
    const V falling = (H - x) * k, one = V{} + 1.0;
    *out = L > x ? one : (H > x ? falling : V{});
  }
  double operator()(double x) const noexcept { return detail::value_at(*this, x); }
};

struct IncreasingRampTable {
  double L, H, k;
  template <class V>
  QL_ALWAYS_INLINE void at(const V& x, V* out) const noexcept {
    const V rising = (x - L) * k, one = V{} + 1.0;
    *out = L > x ? V{} : (H > x ? rising : one);
  }
  double operator()(double x) const noexcept { return detail::value_at(*this, x); }
};

struct TriangleTable {
  double L, M, H, r, f;
  // The four rows folded into one select: the side is chosen by M > x, and
  // the value kept unless row 1 holds or neither row 2 nor row 3 does (which
  // is also where NaN lands).
  template <class V>
  QL_ALWAYS_INLINE void at(const V& x, V* out) const noexcept {
    const V rising = (x - L) * r;
    const V falling = (H - x) * f;
    const V side = M > x ? rising : falling;
    const auto keep = (!(L > x)) & ((M > x) | (H > x));
    *out = keep ? side : V{};
  }
  double operator()(double x) const noexcept { return detail::value_at(*this, x); }
};

}  // namespace ql::numeric
