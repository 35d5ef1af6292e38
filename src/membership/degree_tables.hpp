#pragma once
// The value tables of the ramps and the triangle.  Each test is a strict
// greater-than of a parameter with x, so a NaN element always falls through
// to the last row; written as selects so that contiguous loops vectorise.

namespace ql {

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
  double operator()(double x) const noexcept {
    const double rising = (x - L) * r;
    const double falling = (H - x) * f;
    return L > x ? 0.0 : (M > x ? rising : (H > x ? falling : 0.0));
  }
};

}  // namespace ql
