#pragma once
// The connectives of quorinlogic.System: t-norms (AND, implication),
// s-norms (OR, aggregation), the complement and the hedges.  The orders
// are those of quorinlogic/system.py's name tables.
#include <cmath>

namespace ql::numeric::norms {

enum TNorm : int { Minimum, Product, BoundedDifference, DrasticProduct, EinsteinProduct, HamacherProduct, NilpotentMinimum };
enum SNorm : int { Maximum, ProbabilisticSum, BoundedSum, DrasticSum, EinsteinSum, HamacherSum, NilpotentMaximum, Sum };
enum Hedge : int { Not, Very, Somewhat, Extremely, Seldom, Cubed, Any };
inline constexpr int kTNorms = NilpotentMinimum + 1, kSNorms = Sum + 1, kHedges = Any + 1;

// The names quorinlogic gives them (it reads these tables), in the orders
// of the enumerations.
inline constexpr const char* kTNormNames[kTNorms] = {
    "minimum", "product", "bounded_difference", "drastic_product", "einstein_product", "hamacher_product",
    "nilpotent_minimum"};
inline constexpr const char* kSNormNames[kSNorms] = {
    "maximum", "probabilistic_sum", "bounded_sum", "drastic_sum", "einstein_sum", "hamacher_sum",
    "nilpotent_maximum", "sum"};
inline constexpr const char* kHedgeNames[kHedges] = {"not", "very", "somewhat", "extremely", "seldom", "cubed", "any"};

// The minimum is the select of the module's firing strength (a replaces s
// unless a > s, folded from the left), so that a system of minima gives
// the Controller's strengths.
// Every other norm gives NaN when either operand is NaN (as the product
// and the sums do by themselves), so that a NaN degree is never read as 0
// or 1.
inline double tnorm(int which, double s, double a) noexcept {
  if (which == Minimum) return a > s ? s : a;
  if (s != s || a != a) return s + a;
  switch (which) {
    case Product: return s * a;
    case BoundedDifference: return std::fmax(0.0, s + a - 1.0);
    case DrasticProduct: return s == 1.0 ? a : (a == 1.0 ? s : 0.0);
    case EinsteinProduct: return (s * a) / (2.0 - (s + a - s * a));
    case HamacherProduct: return (s + a - s * a) == 0.0 ? 0.0 : (s * a) / (s + a - s * a);
    case NilpotentMinimum: return s + a > 1.0 ? (a > s ? s : a) : 0.0;
    default: break;
  }
  return std::nan("");
}

inline double snorm(int which, double s, double a) noexcept {
  if (which == Maximum) return s > a ? s : a;
  if (s != s || a != a) return s + a;
  switch (which) {
    case ProbabilisticSum: return (s + a) - s * a;
    case BoundedSum: return std::fmin(1.0, s + a);
    case DrasticSum: return s == 0.0 ? a : (a == 0.0 ? s : 1.0);
    case EinsteinSum: return (s + a) / (1.0 + s * a);
    // (s + a - 2sa) / (1 - sa), written as 1 - (1 - s)(1 - a) / (1 - sa):
    // the same value, but the numerator cannot outgrow the denominator
    // through rounding, which near s = a = 1 gave values up to 2.
    case HamacherSum: return s * a == 1.0 ? 1.0 : 1.0 - ((1.0 - s) * (1.0 - a)) / (1.0 - s * a);
    case NilpotentMaximum: return s + a < 1.0 ? (s > a ? s : a) : 1.0;
    case Sum: return s + a;
    default: break;
  }
  return std::nan("");
}

inline double hedge(int which, double x) noexcept {
  switch (which) {
    case Not: return 1.0 - x;
    case Very: return x * x;
    case Somewhat: return std::sqrt(x);
    case Extremely: return x <= 0.5 ? 2.0 * x * x : 1.0 - 2.0 * (1.0 - x) * (1.0 - x);
    case Seldom: return x <= 0.5 ? std::sqrt(x / 2.0) : 1.0 - std::sqrt((1.0 - x) / 2.0);
    // Octave's third power (its FIS hedge code .3), as Octave computes it.
    case Cubed: return std::pow(x, 3.0);
    case Any: return 1.0;
    default: break;
  }
  return std::nan("");
}

}  // namespace ql::numeric::norms
