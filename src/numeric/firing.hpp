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

// The firing strength of evaluated antecedents, degree by degree in
// order: s is the first degree and each later q replaces it unless q > s
// (the smallest degree when none is NaN, but a NaN degree replaces s, and
// a NaN s is replaced by the next degree).  Fewer than two degrees never
// fire: the strength is then 0.
class Strength {
 public:
  constexpr void add(double q) noexcept {
    if (count_++ == 0 || !(q > s_)) s_ = q;
  }
  constexpr double value() const noexcept { return count_ >= 2 ? s_ : 0.0; }

 private:
  std::ptrdiff_t count_ = 0;
  double s_ = 0.0;
};

// The firing strength of `count` evaluated antecedents.  `degree(i, &q)`
// gives the i-th degree in order, or false on failure (then so does this);
// it is asked only when the rule can fire (count >= 2).
template <class Degree>
bool firing_strength(std::ptrdiff_t count, Degree&& degree, double* strength) noexcept(noexcept(degree(0, strength))) {
  Strength s;
  if (count >= 2) {
    for (std::ptrdiff_t i = 0; i < count; ++i) {
      double q;
      if (!degree(i, &q)) return false;
      s.add(q);
    }
  }
  *strength = s.value();
  return true;
}

}  // namespace ql::numeric
