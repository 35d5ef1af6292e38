#pragma once
// Mamdani implication and aggregation of one element.  Strict greater-than
// with the kept operand on the left, so a NaN on either side keeps the
// right-hand element.

namespace ql::numeric {

// Implication: the strength where the consequent element exceeds it, else
// the element itself.
struct ClipAt {
  double strength;
  double operator()(double c) const noexcept { return c > strength ? strength : c; }
};

// Aggregation: the running-output element where it exceeds the rule-output
// element, else the rule-output element.
struct MergeMax {
  double operator()(double aggregate, double rule) const noexcept { return aggregate > rule ? aggregate : rule; }
};

}  // namespace ql::numeric
