#pragma once
// A controller's rule base read once into plain data, for the companion
// package's batch evaluation on raw doubles.  It is eligible only where
// every object a call would reach is the module's own and NumPy is
// genuine, so that the arithmetic below gives exactly what the calls would
// (core/native_rules.hpp, which the single call's evaluation reads with
// too).
#include <Python.h>

#include <cstddef>

#include "cQuorinLogic/controller.h"
#include "core/native_rules.hpp"
#include "core/native_sets.hpp"
#include "core/outcome.hpp"
#include "numeric/strided.hpp"

namespace ql {

// Cache-line aligned: worker threads read it while others write nearby.
class alignas(64) RulePlan {
 public:
  using Form = RuleForm;
  using Defuzzifier = NativeDefuzzifier;

  RulePlan() noexcept = default;
  RulePlan(const RulePlan&) = delete;
  RulePlan& operator=(const RulePlan&) = delete;
  ~RulePlan();

  // Reads the controller.  NotEligible sets `*why`; Failed (an exception
  // set) only when memory runs out.  The arrays are copied (each distinct
  // one once), for work without the interpreter lock: other threads may
  // change the controller and its arrays meanwhile.
  Outcome read(QLControllerObject* controller, const char** why) noexcept;

  Form form() const noexcept { return form_; }
  std::ptrdiff_t samples() const noexcept { return samples_; }
  std::ptrdiff_t rules() const noexcept { return rule_count_; }
  // The most inputs any tuple-form rule pairs with.
  std::ptrdiff_t width() const noexcept { return width_; }

  // Before any row: the rows hold `width` values each (the tuple form's
  // inputs in order, or the bare form's one value), which fixes how many
  // antecedents of each rule zip pairs with an input.
  void pair(std::ptrdiff_t width) noexcept;
  Defuzzifier defuzzifier() const noexcept { return defuzzifier_; }

  // How many degrees a row computes: one per distinct set and input.
  std::ptrdiff_t degrees() const noexcept { return degree_count_; }
  // The doubles that evaluate_lanes() works in: four rows of degrees and
  // of strengths.
  std::ptrdiff_t lane_work() const noexcept { return kLanes * (degree_count_ + rule_count_); }

  // The controller's result for one input: `inputs` holds the values that
  // pair() was told of.  `scratch` holds samples() doubles and `degrees`
  // degrees() doubles; `strengths`, if not null, receives every rule's
  // firing strength, and `*fired` whether any rule fired.  Runs no
  // interpreter code.
  double evaluate(const double* inputs, double* scratch, double* degrees, double* strengths,
                  bool* fired) const noexcept;

  // The same for four inputs at once: results[k], strengths[k] (rules()
  // each, if not null) and fired[k] are exactly those of evaluate().
  // `scratch` holds 4 * samples() doubles and `work` lane_work().  Each
  // rule's four strengths come together; with Centroid the four centroids
  // are summed side by side in vector lanes.
  static constexpr int kLanes = 4;
  void evaluate_lanes(const double* const* inputs, double* scratch, double* work, double* const* strengths,
                      double* results, bool* fired) const noexcept;

 private:
  // evaluate_lanes() in one copy for each instruction set (rule_plan.cpp).
  friend struct LaneKernels;
  // An evaluated antecedent: the input it reads and where its degree is.
  // None antecedents give no degree and are left out.
  struct Antecedent {
    std::ptrdiff_t column, degree;
  };
  // A degree to compute: a set over one input.
  struct Degree {
    std::ptrdiff_t column;
    NativeSet set;
  };
  struct Rule {
    bool tuple_form;
    std::ptrdiff_t length;  // the tuple's length, None entries included
    std::ptrdiff_t first, count;
    // Set by pair(): how many of the antecedents zip pairs with an input
    // (a prefix, since their columns increase), and where the degrees of
    // the first two are.
    std::ptrdiff_t evaluated, d0, d1;
    numeric::Strided consequent;  // the controller's array, as read
    const double* copy;            // the plan's copy of it, which the rows read
  };
  bool reserve(std::ptrdiff_t rules, std::ptrdiff_t antecedents) noexcept;
  bool copy_arrays(PyObject* rules) noexcept;
  double strength(const Rule& rule, const double* degrees, std::ptrdiff_t stride) const noexcept;
  // The running output of one input, into scratch (samples() doubles);
  // whether any rule fired.
  bool aggregate(const double* inputs, double* scratch, double* degrees, double* strengths) const noexcept;
  // Its steps: the degrees; then, given every rule's strength, the merges.
  void degrees_of(const double* inputs, double* degrees, std::ptrdiff_t stride) const noexcept;
  bool merge(const double* strengths, std::ptrdiff_t stride, double* scratch) const noexcept;
  std::ptrdiff_t add_degree(const NativeSet& set, std::ptrdiff_t column) noexcept;

  static constexpr std::ptrdiff_t kInlineRules = 16, kInlineAntecedents = 48;
  Rule inline_rules_[kInlineRules];
  Antecedent inline_antecedents_[kInlineAntecedents];
  Rule* rule_ = inline_rules_;
  Antecedent* antecedent_ = inline_antecedents_;
  Degree inline_degrees_[kInlineAntecedents];
  Degree* degree_ = inline_degrees_;
  std::ptrdiff_t degree_count_ = 0;
  double* copies_ = nullptr;  // the copied consequents and output range
  std::ptrdiff_t rule_count_ = 0, samples_ = 0, width_ = 0, paired_width_ = 0;
  numeric::Strided output_{};
  Form form_ = Form::None;
  Defuzzifier defuzzifier_ = Defuzzifier::Centroid;
};

}  // namespace ql
