#pragma once
// Four centroids (or weighted means) side by side, for batches: one vector
// instruction serves the four, and each lane goes through exactly the
// operations, in exactly the order, of the one-row code on its own.  The
// four chains of dependent additions overlap instead of each waiting for
// the latency of its own.
#include <cstddef>
#include <cstring>

#include "numeric/elementwise.hpp"
#include "numeric/portability.hpp"
#include "numeric/reductions.hpp"
#include "numeric/vector4.hpp"

namespace ql::numeric::lanes {

inline constexpr int kLanes = 4;

namespace detail {

using vector4::broadcast;
using vector4::load;
using vector4::store;
using vector4::v4;

// Samples i to i + 3 of the four arrays, each sample's four values in one
// vector: four loads and a transposition, where gathering each vector
// from the four arrays takes four loads apiece.
QL_ALWAYS_INLINE inline void four_samples(const double* const* m, std::ptrdiff_t i, v4* s) noexcept {
#if QL_VECTOR_EXTENSIONS
  v4 r0, r1, r2, r3;
  load(m[0] + i, &r0);
  load(m[1] + i, &r1);
  load(m[2] + i, &r2);
  load(m[3] + i, &r3);
  const v4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6), t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
  const v4 t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6), t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
  s[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  s[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  s[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  s[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
#else
  for (int j = 0; j < 4; ++j) s[j] = v4{{m[0][i + j], m[1][i + j], m[2][i + j], m[3][i + j]}};
#endif
}

// One trapezoid of the four centroids' sums, from sample i (mi, at xi) to
// sample j.
QL_ALWAYS_INLINE inline void trapezoid(const v4& mi, const v4& mj, double xi, double xj, const v4& half,
                                       const v4& dx, v4* area, v4* moment) noexcept {
  v4 vxi, vxj;
  broadcast(xi, &vxi);
  broadcast(xj, &vxj);
  *area = *area + ((mi + mj) * half) * dx;
  *moment = *moment + ((mi * vxi + mj * vxj) * half) * dx;
}

QL_ALWAYS_INLINE inline void centroid_body(const double* const* m, const double* x, std::ptrdiff_t n,
                                                 double* out) noexcept {
  v4 area, moment;
  broadcast(0.0, &area);
  broadcast(0.0, &moment);
  if (n >= 2) {
    v4 dx, half;
    broadcast(x[1] - x[0], &dx);
    broadcast(0.5, &half);
    v4 mi = v4{m[0][0], m[1][0], m[2][0], m[3][0]};
    std::ptrdiff_t i = 0;
    // Four trapezoids at a time, in sample order.
    for (; i + 4 < n; i += 4) {
      v4 s[4];
      four_samples(m, i + 1, s);
      trapezoid(mi, s[0], x[i], x[i + 1], half, dx, &area, &moment);
      trapezoid(s[0], s[1], x[i + 1], x[i + 2], half, dx, &area, &moment);
      trapezoid(s[1], s[2], x[i + 2], x[i + 3], half, dx, &area, &moment);
      trapezoid(s[2], s[3], x[i + 3], x[i + 4], half, dx, &area, &moment);
      mi = s[3];
    }
    for (; i + 1 < n; ++i) {
      const v4 mj = v4{m[0][i + 1], m[1][i + 1], m[2][i + 1], m[3][i + 1]};
      trapezoid(mi, mj, x[i], x[i + 1], half, dx, &area, &moment);
      mi = mj;
    }
  }
  for (int k = 0; k < kLanes; ++k) out[k] = numeric::divide(moment[k], area[k]);
}

inline void centroid_baseline(const double* const* m, const double* x, std::ptrdiff_t n, double* out) noexcept {
  centroid_body(m, x, n, out);
}

// sum x*m / sum m, summed in sample order (the weighted mean of one).
QL_ALWAYS_INLINE inline void weighted_mean_body(const double* const* m, const double* x, std::ptrdiff_t n,
                                                double* out) noexcept {
  v4 area, moment;
  broadcast(0.0, &area);
  broadcast(0.0, &moment);
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const v4 mi = v4{m[0][i], m[1][i], m[2][i], m[3][i]};
    v4 xi;
    broadcast(x[i], &xi);
    moment = moment + xi * mi;
    area = area + mi;
  }
  for (int k = 0; k < kLanes; ++k) out[k] = numeric::divide(moment[k], area[k]);
}

inline void weighted_mean_baseline(const double* const* m, const double* x, std::ptrdiff_t n, double* out) noexcept {
  weighted_mean_body(m, x, n, out);
}

#if QL_X86_64_CLONES
[[gnu::target("avx2")]] inline void centroid_avx2(const double* const* m, const double* x, std::ptrdiff_t n,
                                                  double* out) noexcept {
  centroid_body(m, x, n, out);
}
[[gnu::target("avx2")]] inline void weighted_mean_avx2(const double* const* m, const double* x, std::ptrdiff_t n,
                                                       double* out) noexcept {
  weighted_mean_body(m, x, n, out);
}
#endif

}  // namespace detail

// The centroids of the four contiguous membership arrays m[0..3] over the
// same contiguous samples x.
inline void centroids(const double* const* m, const double* x, std::ptrdiff_t n, double* out) noexcept {
#if QL_X86_64_CLONES
  if (numeric::detail::have_avx2()) return detail::centroid_avx2(m, x, n, out);
#endif
  detail::centroid_baseline(m, x, n, out);
}

// The weighted means (sum x*m / sum m) of four membership arrays over the
// same samples.
inline void weighted_means(const double* const* m, const double* x, std::ptrdiff_t n, double* out) noexcept {
#if QL_X86_64_CLONES
  if (numeric::detail::have_avx2()) return detail::weighted_mean_avx2(m, x, n, out);
#endif
  detail::weighted_mean_baseline(m, x, n, out);
}

}  // namespace ql::numeric::lanes
