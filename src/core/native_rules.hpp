#pragma once
// What every native evaluation of a controller reads, and how it combines
// what it read: the batch's rule plan and the single call's direct
// evaluation both start from read_rule_base, read each rule with the
// functions below and aggregate and defuzzify through them, so that both
// take the same controllers, with the same reasons, to the same bits.
#include <Python.h>

#include <cstddef>
#include <cstring>

#include "cQuorinLogic/controller.h"
#include "core/native_sets.hpp"
#include "core/outcome.hpp"
#include "capi/plain_array.hpp"
#include "numeric/elementwise.hpp"
#include "numeric/mamdani_ops.hpp"
#include "numeric/portability.hpp"
#include "numeric/reductions.hpp"
#include "numeric/strided.hpp"

namespace ql {

enum class RuleForm { None, Tuple, Bare, Mixed };
enum class NativeDefuzzifier { Centroid, Bisector, SmallestOfMaxima };

// The controller as far as it is read before its rules' contents.
struct RuleBase {
  NativeDefuzzifier defuzzifier;
  numeric::Strided output;  // OutputRange: plain, at least one sample
  PyObject* rules;          // the exact rule list, every rule an exact pair
  Py_ssize_t count;
  Py_ssize_t antecedents;  // the entries of every exact antecedent tuple; one per other antecedent
  std::ptrdiff_t width;    // the longest exact antecedent tuple
  bool any_tuple, any_bare;
  bool tuple_subclass;  // some rule's antecedents are a tuple subclass (not eligible)

  RuleForm form() const noexcept {
    return any_tuple ? (any_bare ? RuleForm::Mixed : RuleForm::Tuple) : (any_bare ? RuleForm::Bare : RuleForm::None);
  }
};

// Reads the controller's operations, defuzzifier, NumPy and OutputRange, and
// the shape of its rule list.  NotEligible sets `*why`; never Failed.
Outcome read_rule_base(QLControllerObject* controller, RuleBase* base, const char** why) noexcept;

inline constexpr const char* kNotPlainConsequent = "an output set is not a plain float64 ndarray as long as OutputRange";
inline constexpr const char* kTupleSubclass = "a rule's antecedents are a tuple subclass, which may iterate its own way";
inline constexpr const char* kNotNativeSet =
    "an antecedent is not a Triangle, DecreasingRamp or IncreasingRamp: its degrees come only from calling it";

// The consequent of a rule (an exact pair), when it is a plain float64
// array of `samples` elements.
inline bool read_consequent(PyObject* rule, std::ptrdiff_t samples, numeric::Strided* out) noexcept {
  return plain_array(PyTuple_GET_ITEM(rule, 1), out) && out->size == samples;
}

// One element of a rule of strength s (which fires) merged into the
// running output: implication and aggregation of the module's operators,
// fused (the same selects on the same operands).  Where no rule has fired
// before, the running output would be +0.0, so the first rule's element is
// `first_element` and nothing is read.
QL_ALWAYS_INLINE inline double merged_element(double running, double consequent, double s) noexcept {
  return numeric::MergeMax{}(running, numeric::ClipAt{s}(consequent));
}
QL_ALWAYS_INLINE inline double first_element(double consequent, double s) noexcept {
  return merged_element(0.0, consequent, s);
}

// A rule of strength s (which fires) into the running output, element by
// element as above; `first`: no rule has fired before.  Spans are Strided,
// or double pointers where the caller knows both contiguous, aligned and
// apart (the batch plan's copies and scratch).
template <class Running, class Consequent>
void aggregate_rule(const Running& running, const Consequent& consequent, std::ptrdiff_t samples, double s,
                    bool first) noexcept {
  if (first) {
    numeric::map(consequent, running, samples, [s](double c) { return first_element(c, s); });
  } else {
    numeric::update(running, consequent, samples, [s](double a, double c) { return merged_element(a, c, s); });
  }
}

// The running output where no rule fired: +0.0 everywhere.
inline void no_rule_fired(double* running, std::ptrdiff_t samples) noexcept {
  std::memset(running, 0, static_cast<std::size_t>(samples) * sizeof(double));
}

inline double defuzzify(NativeDefuzzifier d, const numeric::Strided& aggregated, const numeric::Strided& output,
                        std::ptrdiff_t samples) noexcept {
  switch (d) {
    case NativeDefuzzifier::Centroid: return numeric::centroid(aggregated, output, samples);
    case NativeDefuzzifier::Bisector: return numeric::bisector(aggregated, output, samples);
    case NativeDefuzzifier::SmallestOfMaxima: return output.get(numeric::argmax(aggregated, samples));
  }
  return 0.0;
}

}  // namespace ql
