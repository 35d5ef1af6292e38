#pragma once
// Linear least squares, min |A x - b|, by Householder QR with column
// pivoting: numerically stable where the normal equations square the
// condition number.  A rank-deficient A (rank r < columns, judged as
// numpy.linalg.lstsq judges it: a pivot below rcond times the largest)
// gets the minimum-norm solution, through a complete orthogonal
// decomposition, which is lstsq's answer too.  Every operation is in a
// fixed order, so the result does not depend on anything but A and b.
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "numeric/portability.hpp"

namespace ql::numeric::least_squares {

namespace detail {

// The Householder reflector that maps v (n values, v[0] first) to
// (beta, 0, ..., 0): v becomes the reflector's vector with v[0] = 1, and
// tau its factor (0: no reflection).  Returns beta.
QL_ALWAYS_INLINE inline double reflector(double* v, std::ptrdiff_t n, double* tau) noexcept {
  double scale = 0.0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double size = std::fabs(v[i]);
    scale = size > scale ? size : scale;
  }
  if (scale == 0.0 || n == 1) {
    *tau = 0.0;
    return v[0];
  }
  double norm = 0.0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const double s = v[i] / scale;
    norm = norm + s * s;
  }
  norm = scale * std::sqrt(norm);
  const double alpha = v[0];
  const double beta = alpha > 0.0 ? -norm : norm;
  *tau = (beta - alpha) / beta;
  const double inverse = 1.0 / (alpha - beta);
  for (std::ptrdiff_t i = 1; i < n; ++i) v[i] = v[i] * inverse;
  v[0] = 1.0;
  return beta;
}

// sum u[i] v[i] over contiguous values, in 16 running sums (i mod 16)
// added pairwise at the end: a fixed order, and chains short enough that
// the additions' latency does not set the pace.
QL_ALWAYS_INLINE inline double dot(const double* u, const double* v, std::ptrdiff_t n) noexcept {
  constexpr int kSums = 16;
  double s[kSums] = {};
  std::ptrdiff_t i = 0;
  for (; i + kSums <= n; i += kSums) {
    for (int k = 0; k < kSums; ++k) s[k] = s[k] + u[i + k] * v[i + k];
  }
  for (int k = 0; i < n; ++i, ++k) s[k] = s[k] + u[i] * v[i];
  for (int width = kSums / 2; width > 0; width /= 2) {
    for (int k = 0; k < width; ++k) s[k] = s[k] + s[k + width];
  }
  return s[0];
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

}  // namespace ql::numeric::least_squares
