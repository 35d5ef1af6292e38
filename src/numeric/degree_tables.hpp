#pragma once
// The value tables of the ramps and the triangle.  Each test is a strict
// greater-than of a parameter with x, so a NaN element always falls through
// to the last row; written as selects so that contiguous loops vectorise.

namespace ql::numeric {

struct DecreasingRampTable {
  double L, H, k;
  double operator()(double x) const noexcept {
    const double falling = (H - x) * k;
    return L > x ? 1.0 : (H > x ? falling : 0.0);
  }
};

struct IncreasingRampTable {
  double L, H, k;
  double operator()(double x) const noexcept {
    const double rising = (x - L) * k;
    return L > x ? 0.0 : (H > x ? rising : 1.0);
  }
};

struct TriangleTable {
  double L, M, H, r, f;
  // The four rows folded into one select: the side is chosen by M > x, and
  // the value kept unless row 1 holds or neither row 2 nor row 3 does (which
  // is also where NaN lands).
  double operator()(double x) const noexcept {
    const double rising = (x - L) * r;
    const double falling = (H - x) * f;
    const double side = M > x ? rising : falling;
    const bool keep = (!(L > x)) & ((M > x) | (H > x));
    return keep ? side : 0.0;
  }
};

}  // namespace ql::numeric
