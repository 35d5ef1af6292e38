#pragma once
// Linear least squares, min |A x - b|, by Householder QR with column
// pivoting: numerically stable where the normal equations square the
// condition number.  A rank-deficient A (rank r < columns, judged as
// numpy.linalg.lstsq judges it: a pivot below rcond times the largest)
// gets the minimum-norm solution, through a complete orthogonal
// decomposition, which is lstsq's answer too.  Every operation is in a
// fixed order, so the result does not depend on anything but A and b.
//
// A tall A is first reduced chunk by chunk (reduce): each chunk of rows is
// triangularised by Householder reflections without pivoting, and the
// chunks' triangles, stacked, make a smaller problem with the same
// solutions (A^T A and A^T b are the stacked ones'), until one triangle is
// left.  The chunks are independent, so they can run on several threads;
// their bounds depend on the shape of A only.  The triangle is then solved
// by back substitution if its condition number leaves its rank beyond
// doubt, and by the pivoted solver otherwise (solve_stack).
#include <cmath>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "numeric/portability.hpp"
#include "numeric/vector4.hpp"

namespace ql::numeric::least_squares {

namespace detail {

// A fold of n values in 16 running accumulators (i mod 16), from +0.0,
// each taking its values in order by `step`, then joined pairwise: a fixed
// order, and chains short enough that no operation's latency sets the pace.
template <class Step, class Join>
QL_ALWAYS_INLINE inline double running(std::ptrdiff_t n, const Step& step, const Join& join) noexcept {
  constexpr int kRunning = 16;
  double s[kRunning] = {};
  std::ptrdiff_t i = 0;
  for (; i + kRunning <= n; i += kRunning) {
    for (int k = 0; k < kRunning; ++k) s[k] = step(s[k], i + k);
  }
  for (int k = 0; i < n; ++i, ++k) s[k] = step(s[k], i);
  for (int width = kRunning / 2; width > 0; width /= 2) {
    for (int k = 0; k < width; ++k) s[k] = join(s[k], s[k + width]);
  }
  return s[0];
}
// (Functors, not lambdas: a lambda would not take the caller's target.)
struct Plus {
  QL_ALWAYS_INLINE double operator()(double a, double b) const noexcept { return a + b; }
};
struct Larger {  // never NaN here
  QL_ALWAYS_INLINE double operator()(double a, double b) const noexcept { return b > a ? b : a; }
};
struct AddProduct {
  const double *u, *v;
  QL_ALWAYS_INLINE double operator()(double s, std::ptrdiff_t i) const noexcept { return s + u[i] * v[i]; }
};
struct AddScaledSquare {
  const double* v;
  double scale;
  QL_ALWAYS_INLINE double operator()(double s, std::ptrdiff_t i) const noexcept {
    const double t = v[i] / scale;
    return s + t * t;
  }
};
struct KeepLargestSize {  // NaN is skipped: it is never larger
  const double* v;
  QL_ALWAYS_INLINE double operator()(double m, std::ptrdiff_t i) const noexcept {
    const double size = std::fabs(v[i]);
    return size > m ? size : m;
  }
};

// sum u[i] v[i] over contiguous values.
QL_ALWAYS_INLINE inline double dot(const double* u, const double* v, std::ptrdiff_t n) noexcept {
  return running(n, AddProduct{u, v}, Plus{});
}

// The Householder reflector that maps v (n values, v[0] first) to
// (beta, 0, ..., 0): v becomes the reflector's vector with v[0] = 1, and
// tau its factor (0: no reflection).  Returns beta.  The norm is scaled by
// the largest |v[i]| (NaN skipped, so that it cannot overflow), both in
// running folds.
QL_ALWAYS_INLINE inline double reflector(double* v, std::ptrdiff_t n, double* tau) noexcept {
  const double scale = running(n, KeepLargestSize{v}, Larger{});
  if (scale == 0.0 || n == 1) {
    *tau = 0.0;
    return v[0];
  }
  const double norm = scale * std::sqrt(running(n, AddScaledSquare{v, scale}, Plus{}));
  const double alpha = v[0];
  const double beta = alpha > 0.0 ? -norm : norm;
  *tau = (beta - alpha) / beta;
  const double inverse = 1.0 / (alpha - beta);
  for (std::ptrdiff_t i = 1; i < n; ++i) v[i] = v[i] * inverse;
  v[0] = 1.0;
  return beta;
}

// y = (I - tau v v^T) y over n contiguous values.
QL_ALWAYS_INLINE inline void reflect(const double* v, double tau, double* y, std::ptrdiff_t n) noexcept {
  if (tau == 0.0) return;
  const double f = tau * dot(v, y, n);
  for (std::ptrdiff_t i = 0; i < n; ++i) y[i] = y[i] - f * v[i];
}

// The solver, written once, for each copy below.
QL_ALWAYS_INLINE inline std::ptrdiff_t solve_body(double* a, std::ptrdiff_t m, std::ptrdiff_t n, double* b,
                                                  double rcond, double* x) {
  const std::ptrdiff_t k = m < n ? m : n;
  std::vector<std::ptrdiff_t> order(static_cast<std::size_t>(n));
  std::vector<double> norms(static_cast<std::size_t>(n)), tau(static_cast<std::size_t>(k));
  for (std::ptrdiff_t j = 0; j < n; ++j) order[j] = j;
  auto column = [&](std::ptrdiff_t j) { return a + j * m; };
  // The squared norms of the columns below row j, kept up to date by
  // taking each row's square off as R grows, and computed afresh where
  // that has cancelled most of them (as LAPACK's pivoted QR does).
  std::vector<double> first(static_cast<std::size_t>(n));
  for (std::ptrdiff_t c = 0; c < n; ++c) norms[c] = first[c] = dot(column(c), column(c), m);
  // R is left in the upper triangle, the reflectors below it.
  for (std::ptrdiff_t j = 0; j < k; ++j) {
    // The remaining column of largest norm first (the first of equals).
    std::ptrdiff_t best = j;
    for (std::ptrdiff_t c = j + 1; c < n; ++c) best = norms[c] > norms[best] ? c : best;
    if (best != j) {
      for (std::ptrdiff_t i = 0; i < m; ++i) std::swap(column(j)[i], column(best)[i]);
      std::swap(order[j], order[best]);
      std::swap(norms[j], norms[best]);
      std::swap(first[j], first[best]);
    }
    double* v = column(j) + j;
    const double beta = reflector(v, m - j, &tau[j]);
    for (std::ptrdiff_t c = j + 1; c < n; ++c) {
      double* y = column(c) + j;
      reflect(v, tau[j], y, m - j);
      norms[c] = norms[c] - y[0] * y[0];
      if (!(norms[c] > 1e-8 * first[c])) norms[c] = first[c] = dot(y + 1, y + 1, m - j - 1);
    }
    reflect(v, tau[j], b + j, m - j);
    v[0] = beta;
  }
  // The rank: pivots above rcond times the largest.
  const double top = k > 0 ? std::fabs(column(0)[0]) : 0.0;
  std::ptrdiff_t rank = 0;
  while (rank < k && std::fabs(column(rank)[rank]) > rcond * top) ++rank;
  std::vector<double> z(static_cast<std::size_t>(n), 0.0);
  if (rank == n) {
    for (std::ptrdiff_t i = n - 1; i >= 0; --i) {
      double s = b[i];
      for (std::ptrdiff_t c = i + 1; c < n; ++c) s = s - column(c)[i] * z[c];
      z[i] = s / column(i)[i];
    }
  } else if (rank > 0) {
    // [R11 R12] (rank rows) = [T 0] Z, row by row from the last, by
    // reflectors from the right over columns i, rank .. n - 1.
    std::vector<double> row(static_cast<std::size_t>(n - rank + 1));
    std::vector<double> zt(static_cast<std::size_t>(rank));
    std::vector<std::vector<double>> zv(static_cast<std::size_t>(rank));
    for (std::ptrdiff_t i = rank - 1; i >= 0; --i) {
      row[0] = column(i)[i];
      for (std::ptrdiff_t c = rank; c < n; ++c) row[c - rank + 1] = column(c)[i];
      const double beta = reflector(row.data(), n - rank + 1, &zt[i]);
      zv[i] = row;
      // The rows above take the same reflection.
      for (std::ptrdiff_t r = 0; r < i; ++r) {
        double dot = column(i)[r];
        for (std::ptrdiff_t c = rank; c < n; ++c) dot = dot + row[c - rank + 1] * column(c)[r];
        const double f = zt[i] * dot;
        column(i)[r] = column(i)[r] - f;
        for (std::ptrdiff_t c = rank; c < n; ++c) column(c)[r] = column(c)[r] - f * row[c - rank + 1];
      }
      column(i)[i] = beta;
      for (std::ptrdiff_t c = rank; c < n; ++c) column(c)[i] = 0.0;
    }
    // T w = (Q^T b)[:rank], then z = Z^T (w, 0).
    for (std::ptrdiff_t i = rank - 1; i >= 0; --i) {
      double s = b[i];
      for (std::ptrdiff_t c = i + 1; c < rank; ++c) s = s - column(c)[i] * z[c];
      z[i] = s / column(i)[i];
    }
    for (std::ptrdiff_t i = 0; i < rank; ++i) {
      // The reflector of row i acts on z's entries i, rank .. n - 1.
      const std::vector<double>& u = zv[i];
      double dot = z[i];
      for (std::ptrdiff_t c = rank; c < n; ++c) dot = dot + u[c - rank + 1] * z[c];
      const double f = zt[i] * dot;
      z[i] = z[i] - f;
      for (std::ptrdiff_t c = rank; c < n; ++c) z[c] = z[c] - f * u[c - rank + 1];
    }
  }
  for (std::ptrdiff_t j = 0; j < n; ++j) x[order[j]] = z[j];
  return rank;
}

// Householder QR without pivoting of the m x n block whose column j starts
// at a + j * lda, and Q^T b along: R is left in the upper triangle (the
// first min(m, n) rows), the rest of the block is scratch.  The columns are
// taken kPanel at a time: their reflections, as one block I - V T V^T
// (LAPACK's compact WY form), are applied to each later column in two
// passes over it instead of two passes each, two columns together where
// the panel is whole, so that each vector's values serve both.
constexpr std::ptrdiff_t kPanel = 4;

// The block reflection of a whole panel (vectors v, factor T; rows below
// `top` full) applied to the Cols columns y, each by the same operations
// in the same order whatever Cols is: a column's sums run in four lanes
// (row mod 4), added pairwise.
template <int Cols, bool InRegister>
QL_ALWAYS_INLINE inline void apply_panel(const double* const (&v)[kPanel], const double (&T)[kPanel][kPanel],
                                         std::ptrdiff_t j0, std::ptrdiff_t top, std::ptrdiff_t m,
                                         double* const (&y)[Cols]) noexcept {
  using vector4::v4;
  double z[Cols][kPanel];
  for (int c = 0; c < Cols; ++c) {
    for (std::ptrdiff_t p = 0; p < kPanel; ++p) {
      // The vector's head: 1 at row j0 + p, its own values to the panel's end.
      double s = y[c][j0 + p];
      for (std::ptrdiff_t r = j0 + p + 1; r < top; ++r) s = s + v[p][r] * y[c][r];
      z[c][p] = s;
    }
  }
  // The columns are distinct, so none of these alias.
  const double* __restrict v0 = v[0];
  const double* __restrict v1 = v[1];
  const double* __restrict v2 = v[2];
  const double* __restrict v3 = v[3];
  {
    v4 zero;
    vector4::broadcast(0.0, &zero);
    v4 s[Cols][kPanel];
    for (int c = 0; c < Cols; ++c) {
      for (std::ptrdiff_t p = 0; p < kPanel; ++p) s[c][p] = zero;
    }
    std::ptrdiff_t r = top;
    for (; r + 4 <= m; r += 4) {
      v4 yr[Cols];
      for (int c = 0; c < Cols; ++c) vector4::load(y[c] + r, &yr[c]);
      for (std::ptrdiff_t p = 0; p < kPanel; ++p) {
        v4 a;
        vector4::load(v[p] + r, &a);
#if QL_X86_64_CLONES && !defined(__clang__)
        // Held in a register for every column: GCC would fold the load
        // into each column's multiplication, loading it once for each.
        // (Where a register holds four doubles: the AVX2 copy.)
        if constexpr (InRegister) asm("" : "+x"(a));
#endif
        for (int c = 0; c < Cols; ++c) s[c][p] = s[c][p] + a * yr[c];
      }
    }
    for (int c = 0; c < Cols; ++c) {
      for (std::ptrdiff_t p = 0; p < kPanel; ++p) {
        double lanes[4];
        vector4::store(lanes, s[c][p]);
        for (int l = 0; r + l < m; ++l) lanes[l] = lanes[l] + v[p][r + l] * y[c][r + l];
        z[c][p] = z[c][p] + ((lanes[0] + lanes[2]) + (lanes[1] + lanes[3]));
      }
    }
  }
  for (int c = 0; c < Cols; ++c) {
    // z = T^T z, from the last row up.
    for (std::ptrdiff_t i = kPanel - 1; i >= 0; --i) {
      double s = 0.0;
      for (std::ptrdiff_t p = 0; p <= i; ++p) s = s + T[p][i] * z[c][p];
      z[c][i] = s;
    }
    for (std::ptrdiff_t p = 0; p < kPanel; ++p) {
      y[c][j0 + p] = y[c][j0 + p] - z[c][p];
      for (std::ptrdiff_t r = j0 + p + 1; r < top; ++r) y[c][r] = y[c][r] - v[p][r] * z[c][p];
    }
  }
  v4 w[Cols][kPanel];
  for (int c = 0; c < Cols; ++c) {
    for (std::ptrdiff_t p = 0; p < kPanel; ++p) {
      // Through a local: broadcast into w itself made GCC 12 warn, at -O3
      // in the AVX2 copy, that w may be used uninitialised.
      v4 b;
      vector4::broadcast(z[c][p], &b);
      w[c][p] = b;
    }
  }
  std::ptrdiff_t r = top;
  for (; r + 4 <= m; r += 4) {
    v4 a0, a1, a2, a3;
    vector4::load(v0 + r, &a0);
    vector4::load(v1 + r, &a1);
    vector4::load(v2 + r, &a2);
    vector4::load(v3 + r, &a3);
    for (int c = 0; c < Cols; ++c) {
      const v4 change = a0 * w[c][0] + a1 * w[c][1] + a2 * w[c][2] + a3 * w[c][3];
      v4 yc;
      vector4::load(y[c] + r, &yc);
      vector4::store(y[c] + r, yc - change);
    }
  }
  for (; r < m; ++r) {
    for (int c = 0; c < Cols; ++c) {
      y[c][r] = y[c][r] - (v0[r] * z[c][0] + v1[r] * z[c][1] + v2[r] * z[c][2] + v3[r] * z[c][3]);
    }
  }
}

// The same for a panel of fewer vectors (the last), one column y.
QL_ALWAYS_INLINE inline void apply_part(const double* const (&v)[kPanel], const double (&T)[kPanel][kPanel],
                                        std::ptrdiff_t width, std::ptrdiff_t j0, std::ptrdiff_t top,
                                        std::ptrdiff_t m, double* y) noexcept {
  double z[kPanel] = {};
  for (std::ptrdiff_t p = 0; p < width; ++p) {
    double s = y[j0 + p];
    for (std::ptrdiff_t r = j0 + p + 1; r < top; ++r) s = s + v[p][r] * y[r];
    z[p] = s + dot(v[p] + top, y + top, m - top);
  }
  for (std::ptrdiff_t i = width - 1; i >= 0; --i) {
    double s = 0.0;
    for (std::ptrdiff_t p = 0; p <= i; ++p) s = s + T[p][i] * z[p];
    z[i] = s;
  }
  for (std::ptrdiff_t p = 0; p < width; ++p) {
    y[j0 + p] = y[j0 + p] - z[p];
    for (std::ptrdiff_t r = j0 + p + 1; r < top; ++r) y[r] = y[r] - v[p][r] * z[p];
  }
  for (std::ptrdiff_t p = 0; p < width; ++p) {
    for (std::ptrdiff_t r = top; r < m; ++r) y[r] = y[r] - v[p][r] * z[p];
  }
}

template <bool InRegister>
QL_ALWAYS_INLINE inline void triangularise_body(double* a, std::ptrdiff_t lda, std::ptrdiff_t m, std::ptrdiff_t n,
                                                double* b) noexcept {
  const std::ptrdiff_t k = m < n ? m : n;
  auto column = [&](std::ptrdiff_t j) { return a + j * lda; };
  for (std::ptrdiff_t j0 = 0; j0 < k; j0 += kPanel) {
    const std::ptrdiff_t width = k - j0 < kPanel ? k - j0 : kPanel;
    double tau[kPanel] = {}, beta[kPanel] = {};
    // The panel, column by column; each vector keeps its 1 until the end.
    for (std::ptrdiff_t p = 0; p < width; ++p) {
      const std::ptrdiff_t j = j0 + p;
      beta[p] = reflector(column(j) + j, m - j, &tau[p]);
      for (std::ptrdiff_t c = j + 1; c < j0 + width; ++c) reflect(column(j) + j, tau[p], column(c) + j, m - j);
    }
    // T, upper triangular: H_1 ... H_width = I - V T V^T.
    double T[kPanel][kPanel] = {};
    for (std::ptrdiff_t i = 0; i < width; ++i) {
      T[i][i] = tau[i];
      if (tau[i] == 0.0) continue;
      double d[kPanel] = {};
      const double* vi = column(j0 + i);
      for (std::ptrdiff_t p = 0; p < i; ++p) {
        const double* vp = column(j0 + p);
        // v_i is 0 above row j0 + i and 1 there.
        d[p] = vp[j0 + i] + dot(vp + j0 + i + 1, vi + j0 + i + 1, m - j0 - i - 1);
      }
      for (std::ptrdiff_t p = 0; p < i; ++p) {
        double s = 0.0;
        for (std::ptrdiff_t q = p; q < i; ++q) s = s + T[p][q] * d[q];
        T[p][i] = -tau[i] * s;
      }
    }
    // Q^T y = y - V T^T V^T y for every later column, and b (column n).
    const std::ptrdiff_t top = j0 + width;  // rows below: every vector full
    const double* v[kPanel];
    for (std::ptrdiff_t p = 0; p < kPanel; ++p) v[p] = column(j0 + (p < width ? p : 0));
    const auto later = [&](std::ptrdiff_t c) { return c < n ? column(c) : b; };
    // (The arithmetic in functions that are always inlined: a lambda would
    // not take the caller's target.)
    std::ptrdiff_t c = top;
    if (width == kPanel) {
      for (; c + 1 <= n; c += 2) {
        double* const pair[2] = {later(c), later(c + 1)};
        apply_panel<2, InRegister>(v, T, j0, top, m, pair);
      }
      if (c <= n) {
        double* const one[1] = {later(c)};
        apply_panel<1, InRegister>(v, T, j0, top, m, one);
      }
    } else {
      for (; c <= n; ++c) apply_part(v, T, width, j0, top, m, later(c));
    }
    for (std::ptrdiff_t p = 0; p < width; ++p) column(j0 + p)[j0 + p] = beta[p];
  }
}

inline void triangularise_baseline(double* a, std::ptrdiff_t lda, std::ptrdiff_t m, std::ptrdiff_t n,
                                   double* b) noexcept {
  triangularise_body<false>(a, lda, m, n, b);
}
#if QL_X86_64_CLONES
[[gnu::target("avx2")]] inline void triangularise_avx2(double* a, std::ptrdiff_t lda, std::ptrdiff_t m,
                                                            std::ptrdiff_t n, double* b) noexcept {
  triangularise_body<true>(a, lda, m, n, b);
}
#endif

inline std::ptrdiff_t solve_baseline(double* a, std::ptrdiff_t m, std::ptrdiff_t n, double* b, double rcond,
                                     double* x) {
  return solve_body(a, m, n, b, rcond, x);
}
#if QL_X86_64_CLONES
// The same operations in wider vectors: the same result.
[[gnu::target("avx2")]] inline std::ptrdiff_t solve_avx2(double* a, std::ptrdiff_t m, std::ptrdiff_t n, double* b,
                                                         double rcond, double* x) {
  return solve_body(a, m, n, b, rcond, x);
}
#endif

}  // namespace detail

// A is column-major, m rows by n columns (column j at a + j * m); both A
// and b (m values) are overwritten.  x receives n values.  Returns the
// rank.  Throws std::bad_alloc.
inline std::ptrdiff_t solve(double* a, std::ptrdiff_t m, std::ptrdiff_t n, double* b, double rcond, double* x) {
#if QL_X86_64_CLONES
  if (numeric::detail::have_avx2()) return detail::solve_avx2(a, m, n, b, rcond, x);
#endif
  return detail::solve_baseline(a, m, n, b, rcond, x);
}

// Solves R x = c for the n x n upper-triangular R (column j at r + j * n)
// when its condition leaves its rank beyond doubt: n times its 1-norm
// condition number, a bound on the 2-norm one, under 1 / (100 rcond), so
// every singular value is a hundred times over lstsq's cut.  Returns false
// (x unwritten) otherwise, for the pivoted solver to judge.  Throws
// std::bad_alloc.
QL_ALWAYS_INLINE inline bool clear_triangle_body(const double* r, std::ptrdiff_t n, const double* c, double rcond,
                                                double* x) {
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    if (!(r[j * n + j] != 0.0)) return false;
  }
  // R's inverse, upper triangular, column by column, each by back
  // substitution along R's columns (contiguous).
  std::vector<double> inverse(static_cast<std::size_t>(n * n), 0.0);
  double norm = 0.0, inverse_norm = 0.0;
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    double* z = inverse.data() + j * n;
    z[j] = 1.0;
    for (std::ptrdiff_t q = j; q >= 0; --q) {
      const double* rq = r + q * n;
      const double zq = z[q] / rq[q];
      z[q] = zq;
      for (std::ptrdiff_t i = 0; i < q; ++i) z[i] = z[i] - zq * rq[i];
    }
    double column = 0.0, inverse_column = 0.0;
    for (std::ptrdiff_t i = 0; i <= j; ++i) {
      column = column + std::fabs(r[j * n + i]);
      inverse_column = inverse_column + std::fabs(z[i]);
    }
    norm = column > norm ? column : norm;
    inverse_norm = inverse_column > inverse_norm ? inverse_column : inverse_norm;
  }
  if (!(static_cast<double>(n) * norm * inverse_norm * rcond < 0.01)) return false;
  for (std::ptrdiff_t i = 0; i < n; ++i) x[i] = c[i];
  for (std::ptrdiff_t q = n - 1; q >= 0; --q) {
    const double* rq = r + q * n;
    const double xq = x[q] / rq[q];
    x[q] = xq;
    for (std::ptrdiff_t i = 0; i < q; ++i) x[i] = x[i] - xq * rq[i];
  }
  return true;
}
#if QL_X86_64_CLONES
[[gnu::target("avx2")]] inline bool clear_triangle_avx2(const double* r, std::ptrdiff_t n, const double* c,
                                                        double rcond, double* x) {
  return clear_triangle_body(r, n, c, rcond, x);
}
#endif
inline bool solve_clear_triangle(const double* r, std::ptrdiff_t n, const double* c, double rcond, double* x) {
#if QL_X86_64_CLONES
  if (numeric::detail::have_avx2()) return clear_triangle_avx2(r, n, c, rcond, x);
#endif
  return clear_triangle_body(r, n, c, rcond, x);
}

// Rows per chunk of a tall A of n columns: enough that the stacked
// triangles are a small part of the rows.
constexpr std::ptrdiff_t chunk_rows(std::ptrdiff_t n) noexcept { return n * 6 > 512 ? n * 6 : 512; }

// The rows that the triangles of m rows in chunks of `rows` stack to.
constexpr std::ptrdiff_t stacked_rows(std::ptrdiff_t m, std::ptrdiff_t n, std::ptrdiff_t rows) noexcept {
  const std::ptrdiff_t whole = m / rows, rest = m - whole * rows;
  return whole * (rows < n ? rows : n) + (rest < n ? rest : n);
}

// Triangularises the `rows` x n block whose column j starts at a + j * lda
// (and b, `rows` values), and writes its triangle (and Q^T b) to rows [at,
// at + min(rows, n)) of the column-major s (stacked rows tall) and to t.
inline void reduce_chunk(double* a, std::ptrdiff_t lda, std::ptrdiff_t rows, std::ptrdiff_t n, double* b, double* s,
                         std::ptrdiff_t stacked, double* t, std::ptrdiff_t at) noexcept {
  const std::ptrdiff_t k = rows < n ? rows : n;
#if QL_X86_64_CLONES
  if (numeric::detail::have_avx2()) {
    detail::triangularise_avx2(a, lda, rows, n, b);
  } else {
    detail::triangularise_baseline(a, lda, rows, n, b);
  }
#else
  detail::triangularise_baseline(a, lda, rows, n, b);
#endif
  for (std::ptrdiff_t j = 0; j < n; ++j) {
    const double* from = a + j * lda;
    double* to = s + j * stacked + at;
    for (std::ptrdiff_t i = 0; i < k; ++i) to[i] = i <= j ? from[i] : 0.0;
  }
  for (std::ptrdiff_t i = 0; i < k; ++i) t[at + i] = b[i];
}

// The leading dimension for a block of `rows` rows: a little more where
// its columns would fall 4 KiB apart, on the same cache sets.
constexpr std::ptrdiff_t kPadding = 4;
constexpr std::ptrdiff_t padded(std::ptrdiff_t rows) noexcept { return rows % 512 == 0 ? rows + kPadding : rows; }
// The doubles of a block of up to `rows` rows of n columns and its b, at
// whatever leading dimension padded() gives a block of fewer rows (which
// may exceed the full block's).
constexpr std::ptrdiff_t block_doubles(std::ptrdiff_t rows, std::ptrdiff_t n) noexcept {
  return (rows + kPadding) * n + rows;
}

// A problem of `rows` rows and the caller's columns, column-major: A
// itself, or the triangles it was reduced to, stacked, which have its
// solutions.
struct Stack {
  // Not zeroed: every value is written before it is read, by the worker
  // that reads it first, so that the pages come in on the workers.
  std::unique_ptr<double[]> a, b;
  std::ptrdiff_t rows = 0;
  bool triangle = false;  // upper triangular (made by reduction), not A itself
  // Room for a problem of `m` rows of n columns.
  void hold_rows(std::ptrdiff_t m, std::ptrdiff_t n) {
    rows = m;
    triangle = false;
    a.reset(new double[static_cast<std::size_t>(m * n)]);
    b.reset(new double[static_cast<std::size_t>(m)]);
  }
  // Room for the triangles of m rows of n columns in chunks of `chunk`.
  void hold(std::ptrdiff_t m, std::ptrdiff_t n, std::ptrdiff_t chunk) {
    hold_rows(stacked_rows(m, n, chunk), n);
    triangle = rows == n;
  }
};

// Reduces the stack's problem (n columns) chunk by chunk until no more
// than n rows are left.  for_each(count, f) calls f(i) once for each i in
// [0, count), on any threads, and returns false if it was stopped, as this
// does then.  Throws std::bad_alloc.
template <class ForEach>
bool reduce(Stack* s, std::ptrdiff_t n, ForEach&& for_each) {
  while (s->rows > n) {
    const std::ptrdiff_t m = s->rows, rows = chunk_rows(n), chunks = (m + rows - 1) / rows;
    double* a = s->a.get();
    double* b = s->b.get();
    Stack to;
    to.hold(m, n, rows);
    const bool finished = for_each(chunks, [&](std::ptrdiff_t c) {
      const std::ptrdiff_t begin = c * rows, end = begin + rows < m ? begin + rows : m;
      reduce_chunk(a + begin, m, end - begin, n, b + begin, to.a.get(), to.rows, to.b.get(),
                   c * (rows < n ? rows : n));
    });
    if (!finished) return false;
    *s = std::move(to);
  }
  return true;
}

// min |A x - b| for the stack that reduce() left: by back substitution
// where its triangle is clear, else by solve().  Returns the rank.
inline std::ptrdiff_t solve_stack(Stack* s, std::ptrdiff_t n, double rcond, double* x) {
  if (s->triangle && solve_clear_triangle(s->a.get(), n, s->b.get(), rcond, x)) return n;
  return solve(s->a.get(), s->rows, n, s->b.get(), rcond, x);
}

}  // namespace ql::numeric::least_squares
