#pragma once
// A fired consequent of a sampled output into the output's running
// samples: the implication of its set by the rule's height s, merged
// element by element with what the output holds (r = merges(r,
// implies(s, c))).  Written once for every path: the row's and the
// tile's loops take the same element.
#include <array>
#include <cstddef>
#include <utility>

#include "numeric/elementwise.hpp"
#include "numeric/norms.hpp"
#include "numeric/portability.hpp"

namespace ql::numeric::merge {

// The common pairs as the selects the module's operators make (a product
// implication is the plain product); the others the two norms.
template <int Implies, int Merges>
struct Element {
  double s;
  QL_ALWAYS_INLINE double operator()(double r, double c) const noexcept {
    using namespace norms;
    if constexpr (Implies == Product && (Merges == Maximum || Merges == Sum)) {
      return Merges == Maximum ? snorm_of<Maximum>(r, s * c) : r + s * c;
    } else if constexpr (Implies == Minimum && Merges == Sum) {
      return r + tnorm_of<Minimum>(s, c);
    } else {
      return snorm_of<Merges>(r, tnorm_of<Implies>(s, c));
    }
  }
};

// a[i] = g(a[i], set[i]); `first`: the output has not fired before, so a
// would be +0.0 everywhere, and is written without being read.  Inline, for
// loops compiled for an instruction set of their own.
template <class G>
QL_ALWAYS_INLINE inline void samples_inline(double* __restrict a, const double* __restrict set, std::ptrdiff_t n,
                                            bool first, const G& g) noexcept {
  if (first) {
    for (std::ptrdiff_t i = 0; i < n; ++i) a[i] = g(0.0, set[i]);
  } else {
    for (std::ptrdiff_t i = 0; i < n; ++i) a[i] = g(a[i], set[i]);
  }
}

// The same through the element loops' dispatch (elementwise.hpp).
template <class G>
void samples(double* a, const double* set, std::ptrdiff_t n, bool first, const G& g) noexcept {
  if (first) {
    numeric::map(set, a, n, [g](double c) { return g(0.0, c); });
  } else {
    numeric::update(a, set, n, g);
  }
}

using Merger = void (*)(double, const double*, double*, std::ptrdiff_t, bool) noexcept;

template <int Implies, int Merges>
void implicate_and_merge(double s, const double* set, double* a, std::ptrdiff_t n, bool first) noexcept {
  samples(a, set, n, first, Element<Implies, Merges>{s});
}

namespace detail {
template <int Implies, int... Merges>
constexpr std::array<Merger, sizeof...(Merges)> mergers_of(std::integer_sequence<int, Merges...>) noexcept {
  return {&implicate_and_merge<Implies, Merges>...};
}
template <int... Implies>
constexpr auto merger_table(std::integer_sequence<int, Implies...>) noexcept {
  return std::array<std::array<Merger, norms::kSNorms>, norms::kTNorms>{
      mergers_of<Implies>(std::make_integer_sequence<int, norms::kSNorms>{})...};
}
}  // namespace detail

// Every pair of an implication and a merge, each its own loop.
inline constexpr auto kMergers = detail::merger_table(std::make_integer_sequence<int, norms::kTNorms>{});

// One fired consequent into its output's running samples.  The plan's own
// set samples and the row's scratch are contiguous and apart.
inline void implicate_and_aggregate(int implies, int merges, double s, const double* set, double* a,
                                    std::ptrdiff_t n, bool first) noexcept {
  kMergers[implies][merges](s, set, a, n, first);
}

// The same inline for the common pairs, in a loop compiled for the
// caller's instruction set; the others through their own loops.
QL_ALWAYS_INLINE inline void implicate_and_aggregate_inline(int implies, int merges, double s, const double* set,
                                                            double* a, std::ptrdiff_t n, bool first) noexcept {
  using namespace norms;
  if (implies == Minimum && merges == Maximum) return samples_inline(a, set, n, first, Element<Minimum, Maximum>{s});
  if (implies == Product && merges == Maximum) return samples_inline(a, set, n, first, Element<Product, Maximum>{s});
  kMergers[implies][merges](s, set, a, n, first);
}

}  // namespace ql::numeric::merge
