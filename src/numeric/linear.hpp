#pragma once
// A Takagi-Sugeno linear consequent's value, fuzzylite's Linear: z = 0 +
// c0 x0 + c1 x1 + ... + cn, summed from the left, for n rows at once whose
// inputs are columns `stride` apart (input i of row l at x[i * stride + l]).
// The row is the one-row case (stride 1), a tile's columns the others.
#include <cstddef>

#include "numeric/portability.hpp"

namespace ql::numeric {

template <std::ptrdiff_t Stride>
QL_ALWAYS_INLINE inline void linear(const double* __restrict c, std::ptrdiff_t size, const double* __restrict x,
                                    double* __restrict z, std::ptrdiff_t n) noexcept {
  for (std::ptrdiff_t l = 0; l < n; ++l) z[l] = 0.0;
  for (std::ptrdiff_t i = 0; i + 1 < size; ++i) {
    const double ci = c[i], *xi = x + i * Stride;
    for (std::ptrdiff_t l = 0; l < n; ++l) z[l] = z[l] + ci * xi[l];
  }
  const double last = c[size - 1];
  for (std::ptrdiff_t l = 0; l < n; ++l) z[l] = z[l] + last;
}

}  // namespace ql::numeric
