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
    for (std::ptrdiff_t i = 0; i + 1 < n; ++i) {
      v4 xi, xj;
      broadcast(x[i], &xi);
      broadcast(x[i + 1], &xj);
      const v4 mj = v4{m[0][i + 1], m[1][i + 1], m[2][i + 1], m[3][i + 1]};
      area = area + ((mi + mj) * half) * dx;
      moment = moment + ((mi * xi + mj * xj) * half) * dx;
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
