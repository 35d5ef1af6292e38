#pragma once
// The shapes and norms over columns of values: the same formulas as the
// one-value forms (shapes::degree, norms::tnorm_of and snorm_of), each
// kind's loop of its own, chosen once per column, so that the common ones
// vectorise.  Elementwise, so the bits are those of the one-value forms,
// in the baseline copy and in the AVX2 copy alike (the operations are
// exact, so the width changes no result).
#include <array>
#include <cstddef>
#include <utility>

#include "numeric/inverses.hpp"
#include "numeric/norms.hpp"
#include "numeric/portability.hpp"
#include "numeric/shapes.hpp"

namespace ql::numeric::columns {

// d[l] = degree of x[l] for a term of `kind` with prepared parameters p.
using DegreeColumn = void (*)(const double* p, std::ptrdiff_t count, const double* x, double* d,
                              std::ptrdiff_t n) noexcept;
// z[l] = the value where a Tsukamoto term of `kind` has degree h[l].
using InverseColumn = void (*)(const double* p, const double* h, double low, double high, double* z,
                               std::ptrdiff_t n) noexcept;
// v[l] = hedge(v[l]).
using HedgeColumn = void (*)(double* v, std::ptrdiff_t n) noexcept;
// c[l] = norm(a[l], b[l]).
using NormColumn = void (*)(const double* a, const double* b, double* c, std::ptrdiff_t n) noexcept;

// One copy of every column loop, indexed by kind.
struct Kernels {
  std::array<DegreeColumn, shapes::kKinds> degrees;
  std::array<InverseColumn, shapes::kKinds> inverses;
  std::array<HedgeColumn, norms::kHedges> hedges;
  std::array<NormColumn, norms::kTNorms> tnorms;
  std::array<NormColumn, norms::kSNorms> snorms;
};

namespace detail {

// The loops, written once.
template <int Kind>
QL_ALWAYS_INLINE inline void degree_body(const double* __restrict p, std::ptrdiff_t count,
                                         const double* __restrict x, double* __restrict d, std::ptrdiff_t n) noexcept {
  // degree(), with its NaN case as a select too.
  for (std::ptrdiff_t l = 0; l < n; ++l) {
    const double v = shapes::number_degree(Kind, p, count, x[l]);
    d[l] = x[l] != x[l] ? x[l] : v;
  }
}
template <int Kind>
QL_ALWAYS_INLINE inline void inverse_body(const double* p, const double* __restrict h, double low, double high,
                                          double* __restrict z, std::ptrdiff_t n) noexcept {
  for (std::ptrdiff_t l = 0; l < n; ++l) z[l] = inverses::inverse(Kind, p, h[l], low, high);
}
template <int Which>
QL_ALWAYS_INLINE inline void hedge_body(double* v, std::ptrdiff_t n) noexcept {
  for (std::ptrdiff_t l = 0; l < n; ++l) v[l] = norms::hedge(Which, v[l]);
}
template <int Which>
QL_ALWAYS_INLINE inline void tnorm_body(const double* a, const double* b, double* c, std::ptrdiff_t n) noexcept {
  for (std::ptrdiff_t l = 0; l < n; ++l) c[l] = norms::tnorm_of<Which>(a[l], b[l]);
}
template <int Which>
QL_ALWAYS_INLINE inline void snorm_body(const double* a, const double* b, double* c, std::ptrdiff_t n) noexcept {
  for (std::ptrdiff_t l = 0; l < n; ++l) c[l] = norms::snorm_of<Which>(a[l], b[l]);
}

// {pick(0), pick(1), ..., pick(N - 1)}, each pick given its index as a
// compile-time constant.
template <class Column, int N, class Pick>
constexpr std::array<Column, N> table(Pick pick) noexcept {
  return [&]<int... K>(std::integer_sequence<int, K...>) {
    return std::array<Column, N>{pick(std::integral_constant<int, K>{})...};
  }(std::make_integer_sequence<int, N>{});
}

// A copy of the loops for an instruction set (its target attribute, or
// none), and their tables.
#define QL_COLUMN_KERNELS(isa, ...)                                                                             \
  template <int K>                                                                                             \
  __VA_ARGS__ void degree_##isa(const double* p, std::ptrdiff_t count, const double* x, double* d,             \
                                std::ptrdiff_t n) noexcept {                                                   \
    degree_body<K>(p, count, x, d, n);                                                                         \
  }                                                                                                            \
  template <int K>                                                                                             \
  __VA_ARGS__ void inverse_##isa(const double* p, const double* h, double low, double high, double* z,         \
                                 std::ptrdiff_t n) noexcept {                                                  \
    inverse_body<K>(p, h, low, high, z, n);                                                                    \
  }                                                                                                            \
  template <int K>                                                                                             \
  __VA_ARGS__ void hedge_##isa(double* v, std::ptrdiff_t n) noexcept {                                         \
    hedge_body<K>(v, n);                                                                                       \
  }                                                                                                            \
  template <int K>                                                                                             \
  __VA_ARGS__ void tnorm_##isa(const double* a, const double* b, double* c, std::ptrdiff_t n) noexcept {       \
    tnorm_body<K>(a, b, c, n);                                                                                 \
  }                                                                                                            \
  template <int K>                                                                                             \
  __VA_ARGS__ void snorm_##isa(const double* a, const double* b, double* c, std::ptrdiff_t n) noexcept {       \
    snorm_body<K>(a, b, c, n);                                                                                 \
  }                                                                                                            \
  inline constexpr Kernels k_##isa = {                                                                         \
      table<DegreeColumn, shapes::kKinds>([](auto k) { return &degree_##isa<decltype(k)::value>; }),           \
      table<InverseColumn, shapes::kKinds>([](auto k) { return &inverse_##isa<decltype(k)::value>; }),         \
      table<HedgeColumn, norms::kHedges>([](auto k) { return &hedge_##isa<decltype(k)::value>; }),             \
      table<NormColumn, norms::kTNorms>([](auto k) { return &tnorm_##isa<decltype(k)::value>; }),              \
      table<NormColumn, norms::kSNorms>([](auto k) { return &snorm_##isa<decltype(k)::value>; })};
QL_COLUMN_KERNELS(baseline)
#if QL_X86_64_CLONES
QL_COLUMN_KERNELS(avx2, [[gnu::target("avx2")]])
#endif
#undef QL_COLUMN_KERNELS

}  // namespace detail

inline constexpr const Kernels& kBaseline = detail::k_baseline;
#if QL_X86_64_CLONES
inline constexpr const Kernels& kAvx2 = detail::k_avx2;
#endif

}  // namespace ql::numeric::columns
