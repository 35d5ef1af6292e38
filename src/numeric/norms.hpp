#pragma once
// The connectives of quorinlogic.System: t-norms (AND, implication),
// s-norms (OR, aggregation), the complement and the hedges.  The orders
// are those of quorinlogic/system.py's name tables.
#include <cmath>
#include <iterator>
#include <utility>

#include "numeric/portability.hpp"

namespace ql::numeric::norms {

// A norm is its enumerator here, its name below and its formula in
// tnorm_of or snorm_of; every loop, table and run-time choice follows.
enum TNorm : int { Minimum, Product, BoundedDifference, DrasticProduct, EinsteinProduct, HamacherProduct, NilpotentMinimum, kTNorms };
enum SNorm : int { Maximum, ProbabilisticSum, BoundedSum, DrasticSum, EinsteinSum, HamacherSum, NilpotentMaximum, Sum, kSNorms };
enum Hedge : int { Not, Very, Somewhat, Extremely, Seldom, Cubed, CubeRoot, Any, kHedges };

// The names quorinlogic gives them (it reads these tables), in the orders
// of the enumerations.
inline constexpr const char* kTNormNames[] = {
    "minimum", "product", "bounded_difference", "drastic_product", "einstein_product", "hamacher_product",
    "nilpotent_minimum"};
inline constexpr const char* kSNormNames[] = {
    "maximum", "probabilistic_sum", "bounded_sum", "drastic_sum", "einstein_sum", "hamacher_sum",
    "nilpotent_maximum", "sum"};
inline constexpr const char* kHedgeNames[] = {"not",    "very",  "somewhat",  "extremely",
                                              "seldom", "cubed", "cube_root", "any"};
static_assert(std::size(kTNormNames) == kTNorms && std::size(kSNormNames) == kSNorms &&
                  std::size(kHedgeNames) == kHedges,
              "a name for each connective");

// The minimum is the select of the module's firing strength (a replaces s
// unless a > s, folded from the left), so that a system of minima gives
// the Controller's strengths.
// Every other norm gives NaN when either operand is NaN (as the product
// and the sums do by themselves), so that a NaN degree is never read as 0
// or 1.  Each is written as selects of values computed on both sides, so
// that loops over samples vectorise (floating-point traps are never on).
QL_ALWAYS_INLINE inline double nan_if_either(double s, double a, double v) noexcept {
  return (s != s || a != a) ? s + a : v;
}

template <int Which>
QL_ALWAYS_INLINE inline double tnorm_of(double s, double a) noexcept {
  if constexpr (Which == Minimum) {
    return a > s ? s : a;
  } else {
    double v;
    if constexpr (Which == Product) v = s * a;
    // max(0, s + a - 1) and min(1, s + a) as selects: the values of fmax
    // and fmin (0 and 1 for a NaN sum), which do not vectorise.
    else if constexpr (Which == BoundedDifference) v = s + a - 1.0 > 0.0 ? s + a - 1.0 : 0.0;
    else if constexpr (Which == DrasticProduct) v = s == 1.0 ? a : (a == 1.0 ? s : 0.0);
    else if constexpr (Which == EinsteinProduct) v = (s * a) / (2.0 - (s + a - s * a));
    else if constexpr (Which == HamacherProduct) v = (s + a - s * a) == 0.0 ? 0.0 : (s * a) / (s + a - s * a);
    else if constexpr (Which == NilpotentMinimum) v = s + a > 1.0 ? (a > s ? s : a) : 0.0;
    else static_assert(Which < kTNorms, "a t-norm of the table");
    return nan_if_either(s, a, v);
  }
}

template <int Which>
QL_ALWAYS_INLINE inline double snorm_of(double s, double a) noexcept {
  if constexpr (Which == Maximum) {
    return s > a ? s : a;
  } else {
    double v;
    if constexpr (Which == ProbabilisticSum) v = (s + a) - s * a;
    else if constexpr (Which == BoundedSum) v = s + a < 1.0 ? s + a : 1.0;
    else if constexpr (Which == DrasticSum) v = s == 0.0 ? a : (a == 0.0 ? s : 1.0);
    else if constexpr (Which == EinsteinSum) v = (s + a) / (1.0 + s * a);
    // (s + a - 2sa) / (1 - sa), written as 1 - (1 - s)(1 - a) / (1 - sa):
    // the same value, but the numerator cannot outgrow the denominator
    // through rounding, which near s = a = 1 gave values up to 2.
    else if constexpr (Which == HamacherSum) v = s * a == 1.0 ? 1.0 : 1.0 - ((1.0 - s) * (1.0 - a)) / (1.0 - s * a);
    else if constexpr (Which == NilpotentMaximum) v = s + a < 1.0 ? (s > a ? s : a) : 1.0;
    else if constexpr (Which == Sum) v = s + a;
    else static_assert(Which < kSNorms, "an s-norm of the table");
    return nan_if_either(s, a, v);
  }
}

// The same, chosen at run time: a case for each norm of the enumeration,
// generated from it (the minimum and maximum, by far the most common,
// first and without a table jump); NaN for a number outside it.
namespace detail {
template <int... Which>
inline double tnorm_case(int which, double s, double a, std::integer_sequence<int, Which...>) noexcept {
  double v = std::nan("");
  (void)((which == Which && (v = tnorm_of<Which>(s, a), true)) || ...);
  return v;
}
template <int... Which>
inline double snorm_case(int which, double s, double a, std::integer_sequence<int, Which...>) noexcept {
  double v = std::nan("");
  (void)((which == Which && (v = snorm_of<Which>(s, a), true)) || ...);
  return v;
}
}  // namespace detail

inline double tnorm(int which, double s, double a) noexcept {
  if (which == Minimum) return tnorm_of<Minimum>(s, a);
  return detail::tnorm_case(which, s, a, std::make_integer_sequence<int, kTNorms>{});
}

inline double snorm(int which, double s, double a) noexcept {
  if (which == Maximum) return snorm_of<Maximum>(s, a);
  return detail::snorm_case(which, s, a, std::make_integer_sequence<int, kSNorms>{});
}

QL_ALWAYS_INLINE inline double hedge(int which, double x) noexcept {
  switch (which) {
    case Not: return 1.0 - x;
    case Very: return x * x;
    case Somewhat: return std::sqrt(x);
    case Extremely: return x <= 0.5 ? 2.0 * x * x : 1.0 - 2.0 * (1.0 - x) * (1.0 - x);
    case Seldom: return x <= 0.5 ? std::sqrt(x / 2.0) : 1.0 - std::sqrt((1.0 - x) / 2.0);
    // Octave's third power (its FIS hedge code .3), as Octave computes it.
    case Cubed: return std::pow(x, 3.0);
    // Its third root, x^(1/3): what its code .3 does to a Sugeno
    // consequent's height.
    case CubeRoot: return std::pow(x, 1.0 / 3.0);
    case Any: return 1.0;
    default: break;
  }
  return std::nan("");
}

}  // namespace ql::numeric::norms
