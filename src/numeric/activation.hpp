#pragma once
// How a rule block chooses the rules that fire, and with what heights,
// once every rule's height (its strength after its weight) is known: the
// activation methods of fuzzylite, on exact comparisons (fuzzylite's have a
// tolerance of 1e-6).  "general" is not here: it fires each rule as it is
// evaluated, so that a later rule of the block reads what an earlier one
// gave a chained output.
#include <cstddef>

#include "numeric/firing.hpp"

namespace ql::numeric::activation {

enum Method : int { General, First, Last, Highest, Lowest, Proportional, Threshold };
inline constexpr int kMethods = Threshold + 1;
// The names quorinlogic gives them, and the number of parameters each
// takes (first and last: how many rules, and the least height; highest
// and lowest: how many; threshold: the comparison, and the value).
inline constexpr const char* kMethodNames[kMethods] = {"general", "first", "last", "highest", "lowest",
                                                       "proportional", "threshold"};
inline constexpr int kParameters[kMethods] = {0, 2, 2, 1, 1, 0, 2};
inline constexpr int kMostParameters = 2;

enum Comparison : int { Less, LessEqual, Equal, NotEqual, GreaterEqual, Greater };
inline constexpr int kComparisons = Greater + 1;
inline constexpr const char* kComparisonNames[kComparisons] = {"<", "<=", "==", "!=", ">=", ">"};

inline bool compare(int which, double h, double value) noexcept {
  switch (which) {
    case Less: return h < value;
    case LessEqual: return h <= value;
    case Equal: return h == value;
    case NotEqual: return h != value;
    case GreaterEqual: return h >= value;
    default: return h > value;
  }
}

// Whether rule a comes before rule b among the highest (or the lowest):
// NaN first (as NumPy's argmax and argmin pick it), then by height, then
// in rule order.
inline bool ranks_before(double ha, std::ptrdiff_t a, double hb, std::ptrdiff_t b, bool highest) noexcept {
  const bool na = ha != ha, nb = hb != hb;
  if (na != nb) return na;
  if (!na && ha != hb) return highest ? ha > hb : ha < hb;
  return a < b;
}

// Calls fire(i, height) for each rule of the block that fires, in the
// order it fires: `h` holds the n heights, `p` the method's parameters.
// The rules that fire are those whose height fires (numeric::fires) and:
// - first / last: the first (last) p[0] of them, in rule order (backwards),
//   whose height is at least p[1];
// - highest / lowest: the p[0] highest (lowest), highest (lowest) first;
// - proportional: each, with its height divided by the sum of the block's
//   heights (none if that sum is 0, nor any whose quotient is 0);
// - threshold: each whose height compares with p[1] as p[0] says.
template <class Fire>
void activate(int method, const double* p, const double* h, std::ptrdiff_t n, Fire&& fire) {
  switch (method) {
    case First:
    case Last: {
      const double most = p[0];
      double count = 0.0;
      for (std::ptrdiff_t k = 0; k < n && count < most; ++k) {
        const std::ptrdiff_t i = method == First ? k : n - 1 - k;
        if (fires(h[i]) && h[i] >= p[1]) {
          fire(i, h[i]);
          count = count + 1.0;
        }
      }
      return;
    }
    case Highest:
    case Lowest: {
      const bool highest = method == Highest;
      // Each pick is the best rule ranked after the previous pick.
      std::ptrdiff_t last = -1;
      for (double count = 0.0; count < p[0]; count = count + 1.0) {
        std::ptrdiff_t best = -1;
        for (std::ptrdiff_t i = 0; i < n; ++i) {
          if (!fires(h[i]) || (last >= 0 && !ranks_before(h[last], last, h[i], i, highest))) continue;
          if (best < 0 || ranks_before(h[i], i, h[best], best, highest)) best = i;
        }
        if (best < 0) return;
        fire(best, h[best]);
        last = best;
      }
      return;
    }
    case Proportional: {
      double sum = 0.0;
      for (std::ptrdiff_t i = 0; i < n; ++i) sum = sum + h[i];
      if (sum == 0.0) return;
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (fires(h[i]) && fires(h[i] / sum)) fire(i, h[i] / sum);
      }
      return;
    }
    case Threshold: {
      const int which = static_cast<int>(p[0]);
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (fires(h[i]) && compare(which, h[i], p[1])) fire(i, h[i]);
      }
      return;
    }
    default:
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (fires(h[i])) fire(i, h[i]);
      }
  }
}

}  // namespace ql::numeric::activation
