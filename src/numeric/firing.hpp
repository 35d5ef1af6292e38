#pragma once
// The rule semantics, stated once for every path: how antecedents pair with
// inputs, how their degrees combine into a firing strength, and which
// strengths fire.
#include <cstddef>

namespace ql::numeric {

// Antecedents pair with inputs as the built-in zip pairs them: up to the
// shorter of the two.
constexpr std::ptrdiff_t paired(std::ptrdiff_t antecedents, std::ptrdiff_t inputs) noexcept {
  return antecedents < inputs ? antecedents : inputs;
}

// A strength fires unless it is zero (either zero; NaN fires).
constexpr bool fires(double strength) noexcept { return strength != 0.0; }
// The same test in ordered comparisons, for loops over many strengths: GCC
// does not vectorise a loop that tests doubles for equality.
constexpr bool fires_in_lanes(double strength) noexcept {
  return (strength > 0.0) | (strength < 0.0) | (strength != strength);
}

// The firing strength of `count` evaluated antecedents.  `degree(i, &q)`
// gives the i-th degree in order, or false on failure (then so does this);
// it is asked only when the rule can fire.  Fewer than two degrees never
// fire.  Otherwise s is the first degree and each later q replaces it
// unless q > s: the smallest degree when none is NaN, but a NaN degree
// replaces s, and a NaN s is replaced by the next degree.
template <class Degree>
bool firing_strength(std::ptrdiff_t count, Degree&& degree, double* strength) noexcept(noexcept(degree(0, strength))) {
  double s = 0.0;
  if (count >= 2) {
    if (!degree(0, &s)) return false;
    for (std::ptrdiff_t i = 1; i < count; ++i) {
      double q;
      if (!degree(i, &q)) return false;
      if (!(q > s)) s = q;
    }
  }
  *strength = s;
  return true;
}

}  // namespace ql::numeric
