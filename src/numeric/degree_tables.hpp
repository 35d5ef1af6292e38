#pragma once
// The value tables of the ramps and the triangle.  Each test is a strict
// greater-than of a parameter with x, so a NaN element always falls through
// to the last row; written as selects so that contiguous loops vectorise.
// Each formula is written once, for a double or for a vector of doubles
// (GCC's vector extension, whose comparisons and selects act lane by lane
// as the scalar ones do): `at` gives the same bits either way.

#include "numeric/portability.hpp"

namespace ql::numeric {

namespace detail {
// The constant c as a V.
template <class V>
QL_ALWAYS_INLINE inline V constant(double c) noexcept {
  return V{} + c;
}
}  // namespace detail

struct DecreasingRampTable {
  double L, H, k;
  template <class V>
  QL_ALWAYS_INLINE V at(const V& x) const noexcept {
    const V falling = (H - x) * k;
    return L > x ? detail::constant<V>(1.0) : (H > x ? falling : V{});
  }
  double operator()(double x) const noexcept { return at(x); }
};

struct IncreasingRampTable {
  double L, H, k;
  template <class V>
  QL_ALWAYS_INLINE V at(const V& x) const noexcept {
    const V rising = (x - L) * k;
    return L > x ? V{} : (H > x ? rising : detail::constant<V>(1.0));
  }
  double operator()(double x) const noexcept { return at(x); }
};

struct TriangleTable {
  double L, M, H, r, f;
  // The four rows folded into one select: the side is chosen by M > x, and
  // the value kept unless row 1 holds or neither row 2 nor row 3 does (which
  // is also where NaN lands).
  template <class V>
  QL_ALWAYS_INLINE V at(const V& x) const noexcept {
    const V rising = (x - L) * r;
    const V falling = (H - x) * f;
    const V side = M > x ? rising : falling;
    const auto keep = (!(L > x)) & ((M > x) | (H > x));
    return keep ? side : V{};
  }
  double operator()(double x) const noexcept { return at(x); }
};

}  // namespace ql::numeric
