/*
 * Flattens a controller's rule base into plain arrays of rules, sets and samples, then evaluates
 * it with arithmetic alone. RulePlan::read must return true first: it checks that the objects are
 * ones it can reproduce natively and fills the fields that the other methods use. From there
 * strength gives one rule's firing degree, aggregate merges the clipped consequents into the
 * caller's scratch, and evaluate reduces that to a crisp value. evaluate_lanes does the same for
 * kLanes input rows at once. Scratch belongs to the caller, and the evaluating methods leave the
 * plan unchanged.
 */
#include "engine/rule_plan.hpp"

#include <cstring>

#include "module/genuine_numpy.hpp"
#include "module/plain_array.hpp"
#include "numeric/elementwise.hpp"
#include "numeric/lanes.hpp"
#include "numeric/mamdani_ops.hpp"
#include "numeric/reductions.hpp"

namespace ql {

namespace {

// Recognises a defuzzifier by its C entry, not by name or object identity, so any exact builtin
// function object over the same entry qualifies. `*which` is written only on a match.
bool own_defuzzifier(PyObject* object, const NativeKinds& kinds, RulePlan::Defuzzifier* which) noexcept {
  if (!PyCFunction_CheckExact(object)) return false;
  const PyCFunction entry = PyCFunction_GET_FUNCTION(object);
  if (entry == kinds.centroid) *which = RulePlan::Defuzzifier::Centroid;
  else if (entry == kinds.bisector) *which = RulePlan::Defuzzifier::Bisector;
  else if (entry == kinds.smallest_of_maxima) *which = RulePlan::Defuzzifier::SmallestOfMaxima;
  else return false;
  return true;
}

// Gathers a possibly strided view into consecutive doubles; `to` needs room for from.size of them.
void copy_into(const numeric::Strided& from, double* to) noexcept {
  for (std::ptrdiff_t i = 0; i < from.size; ++i) to[i] = from.get(i);
}

}  // namespace

// The inline arrays are part of the object and must not be freed, so each pointer is compared
// first. copies_ may be null, which PyMem_Free accepts. The GIL must be held, as for any PyMem
// call.
RulePlan::~RulePlan() {
  if (rule_ != inline_rules_) PyMem_Free(rule_);
  if (set_ != inline_sets_) PyMem_Free(set_);
  PyMem_Free(copies_);
}

namespace {

// Leaves `storage` on its inline array when `count` elements fit, else
// points it at a new allocation (MemoryError when there is none).
template <class T>
bool make_room(T*& storage, std::ptrdiff_t inline_count, std::ptrdiff_t count) noexcept {
  // The inline array suffices, so nothing is allocated and the pointer stays as it is.
  if (count <= inline_count) return true;
  T* grown = static_cast<T*>(PyMem_Malloc(static_cast<std::size_t>(count) * sizeof(T)));
  if (!grown) {
    PyErr_NoMemory();
    return false;
  }
  storage = grown;
  return true;
}

}  // namespace

// If the second allocation fails, the first is already stored in its field and the destructor
// frees it.
bool RulePlan::reserve(std::ptrdiff_t rules, std::ptrdiff_t sets) noexcept {
  return make_room(rule_, kInlineRules, rules) && make_room(set_, kInlineSets, sets);
}

// Works in two passes: the first checks each rule's shape and counts the sets, so that storage is
// sized once; the second fills it. On false, a message in `*why` means the controller is not
// eligible, while a null `*why` means that MemoryError is set.
bool RulePlan::read(QLControllerObject* c, const NativeKinds& kinds, Arrays arrays, const char** why) noexcept {
  *why = nullptr;
  if (c->ops->EvaluateAll != kinds.evaluate_all || c->ops->EvaluateRule != kinds.evaluate_rule) {
    *why = "its type replaces the rule evaluation";
    return false;
  }
  if (!own_defuzzifier(c->Deffuzification, kinds, &defuzzifier_)) {
    *why = "its Deffuzification is not one of Centroid, Bisector and SmallestOfMaxima";
    return false;
  }
  // Only the NumPy functions that the ordinary calls would go through must be genuine; argmax
  // matters for SmallestOfMaxima alone.
  unsigned needed = genuine::zeros | genuine::array | genuine::double_;
  if (defuzzifier_ == Defuzzifier::SmallestOfMaxima) needed |= genuine::argmax;
  if (!genuine::numpy_is_genuine(needed)) {
    *why = "cQuorinLogic.np or a NumPy function it calls has been replaced";
    return false;
  }
  // Bisector needs a sample to return, argmax an element to find.
  if (!plain_array(c->OutputRange, &output_) || output_.size < 1) {
    *why = "its OutputRange is not a plain non-empty float64 ndarray";
    return false;
  }
  samples_ = output_.size;
  if (!PyList_CheckExact(c->Rules)) {
    *why = "it has no rule list";
    return false;
  }
  PyObject* rules = c->Rules;
  const Py_ssize_t count = PyList_GET_SIZE(rules);
  Py_ssize_t sets = 0;
  for (Py_ssize_t r = 0; r < count; ++r) {
    PyObject* rule = PyList_GET_ITEM(rules, r);
    if (!PyTuple_CheckExact(rule) || PyTuple_GET_SIZE(rule) != 2) {
      *why = "a rule is not a pair";
      return false;
    }
    PyObject* antecedents = PyTuple_GET_ITEM(rule, 0);
    // A None entry takes a slot too. Antecedents (A, None) in one rule and a bare B in another
    // need 2 + 1 = 3 slots.
    sets += PyTuple_CheckExact(antecedents) ? PyTuple_GET_SIZE(antecedents) : 1;
  }
  if (!reserve(count, sets)) return false;
  if (arrays == Arrays::Copied) {
    // One block holds OutputRange first and then each rule's consequent. With 3 rules of 100
    // samples it has 400 doubles, and rule 2 starts at 300.
    const std::size_t doubles = static_cast<std::size_t>((count + 1) * samples_);
    copies_ = static_cast<double*>(PyMem_Malloc(doubles * sizeof(double)));
    if (!copies_) {
      PyErr_NoMemory();
      return false;
    }
    copy_into(output_, copies_);
    // From here the plan reads its own copy. Without Copied the views stay on the arrays' memory
    // and no reference is taken here, so the arrays must outlive the plan unchanged.
    output_ = numeric::contiguous(copies_, samples_);
  }
  std::ptrdiff_t next_set = 0;
  bool any_tuple = false, any_bare = false;
  for (Py_ssize_t r = 0; r < count; ++r) {
    PyObject* rule = PyList_GET_ITEM(rules, r);
    PyObject* antecedents = PyTuple_GET_ITEM(rule, 0);
    Rule& planned = rule_[r];
    if (!plain_array(PyTuple_GET_ITEM(rule, 1), &planned.consequent) || planned.consequent.size != samples_) {
      *why = "an output set is not a plain float64 ndarray as long as OutputRange";
      return false;
    }
    if (arrays == Arrays::Copied) {
      double* copy = copies_ + (r + 1) * samples_;
      copy_into(planned.consequent, copy);
      planned.consequent = numeric::contiguous(copy, samples_);
    }
    planned.first_set = next_set;
    if (PyTuple_CheckExact(antecedents)) {
      any_tuple = true;
      planned.tuple_form = true;
      planned.set_count = PyTuple_GET_SIZE(antecedents);
      // Ends up as the longest antecedent tuple, the largest number of inputs that a tuple rule
      // can use.
      if (planned.set_count > width_) width_ = planned.set_count;
      for (Py_ssize_t i = 0; i < planned.set_count; ++i) {
        PyObject* set = PyTuple_GET_ITEM(antecedents, i);
        NativeSet& s = set_[next_set++];
        if (set == Py_None) {
          // None keeps its position, so that set i still lines up with input i in strength.
          s = NativeSet{NativeSet::Kind::None, {}};
        } else if (!read_native_set(set, kinds, &s)) {
          *why = "an antecedent is not a Triangle, DecreasingRamp or IncreasingRamp: its degrees come only from calling it";
          return false;
        }
      }
    } else if (PyTuple_Check(antecedents)) {
      *why = "a rule's antecedents are a tuple subclass, which may iterate its own way";
      return false;
    } else {
      any_bare = true;
      planned.tuple_form = false;
      planned.set_count = 1;
      if (!read_native_set(antecedents, kinds, &set_[next_set++])) {
        *why = "an antecedent is not a Triangle, DecreasingRamp or IncreasingRamp: its degrees come only from calling it";
        return false;
      }
    }
  }
  rule_count_ = count;
  // Mixed means that some rules take a tuple of inputs and others a bare one; None means that
  // there are no rules.
  form_ = any_tuple ? (any_bare ? Form::Mixed : Form::Tuple) : (any_bare ? Form::Bare : Form::None);
  return true;
}

// The smallest degree among the paired antecedents, so degrees 0.8 and 0.3 give 0.3. A bare rule
// returns its single degree directly, without the two-antecedent minimum below, and needs at least
// one input.
double RulePlan::strength(const Rule& rule, const double* inputs, std::ptrdiff_t width) const noexcept {
  const NativeSet* sets = set_ + rule.first_set;
  if (!rule.tuple_form) return sets[0](inputs[0]);
  // Paired as zip pairs them: up to the shorter of the two.
  const std::ptrdiff_t pairs = rule.set_count < width ? rule.set_count : width;
  double s = 0.0;
  std::ptrdiff_t evaluated = 0;
  for (std::ptrdiff_t i = 0; i < pairs; ++i) {
    if (sets[i].kind == NativeSet::Kind::None) continue;
    const double q = sets[i](inputs[i]);
    // Not a plain minimum: a NaN degree replaces s, and a NaN s is replaced
    // by the next degree.
    if (evaluated == 0 || !(q > s)) s = q;
    ++evaluated;
  }
  // Fewer than two evaluated antecedents never fire.
  return evaluated >= 2 ? s : 0.0;
}

// Overwrites samples_ doubles of scratch. `strengths` may be null; otherwise it receives one value
// per rule, zeros included.
void RulePlan::aggregate(const double* inputs, std::ptrdiff_t width, double* scratch,
                         double* strengths) const noexcept {
  const numeric::Strided aggregated = numeric::contiguous(scratch, samples_);
  std::memset(scratch, 0, static_cast<std::size_t>(samples_) * sizeof(double));  // +0.0 everywhere
  for (std::ptrdiff_t r = 0; r < rule_count_; ++r) {
    const double s = strength(rule_[r], inputs, width);
    if (strengths) strengths[r] = s;
    // A NaN strength does not equal 0.0, so such a rule is still merged.
    if (s == 0.0) continue;
    // Implication and aggregation of the operators, fused: the same selects
    // on the same operands.
    const numeric::ClipAt clip{s};
    numeric::update(aggregated, rule_[r].consequent, samples_,
                    [clip](double a, double cons) { return numeric::MergeMax{}(a, clip(cons)); });
  }
}

double RulePlan::evaluate(const double* inputs, std::ptrdiff_t width, double* scratch,
                          double* strengths) const noexcept {
  aggregate(inputs, width, scratch, strengths);
  const numeric::Strided aggregated = numeric::contiguous(scratch, samples_);
  switch (defuzzifier_) {
    case Defuzzifier::Centroid: return numeric::centroid(aggregated, output_, samples_);
    case Defuzzifier::Bisector: return numeric::bisector(aggregated, output_, samples_);
    // argmax yields a position in the aggregated array, which has the same length as output_, so
    // it indexes the output sample directly.
    case Defuzzifier::SmallestOfMaxima: return output_.get(numeric::argmax(aggregated, samples_));
  }
  return 0.0;
}

// Scratch needs kLanes * samples_ doubles. `strengths` itself must not be null, though its entries
// may be.
void RulePlan::evaluate_lanes(const double* const* inputs, std::ptrdiff_t width, double* scratch,
                              double* const* strengths, double* results) const noexcept {
  static_assert(kLanes == numeric::lanes::kLanes);
  const double* x = output_.doubles();
  if (defuzzifier_ != Defuzzifier::Centroid || !x) {
    // One lane after another, each reusing the first samples_ doubles of scratch, since its result
    // is final before the next begins.
    for (int k = 0; k < kLanes; ++k) results[k] = evaluate(inputs[k], width, scratch, strengths[k]);
    return;
  }
  const double* aggregated[kLanes];
  for (int k = 0; k < kLanes; ++k) {
    // Each lane keeps a separate slice because the centroids are computed together afterwards:
    // with 100 samples, lane 2 starts at 200.
    double* own = scratch + k * samples_;
    aggregate(inputs[k], width, own, strengths[k]);
    aggregated[k] = own;
  }
  numeric::lanes::centroids(aggregated, x, samples_, results);
}

}  // namespace ql
