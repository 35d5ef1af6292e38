#pragma once
// The shapes and norms over columns of values: the same formulas as the
// one-value forms (shapes::degree, norms::tnorm_of and snorm_of), each
// kind's loop of its own, chosen once per column, so that the common ones
// vectorise.  Elementwise, so the bits are those of the one-value forms.
#include <array>
#include <cstddef>
#include <utility>

#include "numeric/inverses.hpp"
#include "numeric/norms.hpp"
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

namespace detail {

template <int Kind>
void degree_column(const double* __restrict p, std::ptrdiff_t count, const double* __restrict x, double* __restrict d,
                   std::ptrdiff_t n) noexcept {
  // degree(), with its NaN case as a select too.
  for (std::ptrdiff_t l = 0; l < n; ++l) {
    const double v = shapes::number_degree(Kind, p, count, x[l]);
    d[l] = x[l] != x[l] ? x[l] : v;
  }
}

template <int Kind>
void inverse_column(const double* p, const double* __restrict h, double low, double high, double* __restrict z,
                    std::ptrdiff_t n) noexcept {
  for (std::ptrdiff_t l = 0; l < n; ++l) z[l] = inverses::inverse(Kind, p, h[l], low, high);
}

template <int Which>
void hedge_column(double* v, std::ptrdiff_t n) noexcept {
  for (std::ptrdiff_t l = 0; l < n; ++l) v[l] = norms::hedge(Which, v[l]);
}

template <int Which>
void tnorm_column(const double* a, const double* b, double* c, std::ptrdiff_t n) noexcept {
  for (std::ptrdiff_t l = 0; l < n; ++l) c[l] = norms::tnorm_of<Which>(a[l], b[l]);
}

template <int Which>
void snorm_column(const double* a, const double* b, double* c, std::ptrdiff_t n) noexcept {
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

}  // namespace detail

inline constexpr auto kDegrees = detail::table<DegreeColumn, shapes::kKinds>(
    [](auto k) { return &detail::degree_column<decltype(k)::value>; });
inline constexpr auto kInverses = detail::table<InverseColumn, shapes::kKinds>(
    [](auto k) { return &detail::inverse_column<decltype(k)::value>; });
inline constexpr auto kHedges = detail::table<HedgeColumn, norms::kHedges>(
    [](auto k) { return &detail::hedge_column<decltype(k)::value>; });
inline constexpr auto kTNorms = detail::table<NormColumn, norms::kTNorms>(
    [](auto k) { return &detail::tnorm_column<decltype(k)::value>; });
inline constexpr auto kSNorms = detail::table<NormColumn, norms::kSNorms>(
    [](auto k) { return &detail::snorm_column<decltype(k)::value>; });

}  // namespace ql::numeric::columns
