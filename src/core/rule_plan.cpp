#include "core/rule_plan.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>

#include "numeric/degree_tables.hpp"
#include "numeric/firing.hpp"
#include "numeric/lane_steps.hpp"
#include "numeric/lanes.hpp"
#include "numeric/portability.hpp"
#include "numeric/reductions.hpp"

namespace ql {

namespace {

void copy_into(const numeric::Strided& from, double* to) noexcept {
  for (std::ptrdiff_t i = 0; i < from.size; ++i) to[i] = from.get(i);
}

// Leaves `storage` on its inline array when `count` elements fit, else
// points it at a new allocation (MemoryError when there is none).
template <class T>
bool make_room(T*& storage, std::ptrdiff_t inline_count, std::ptrdiff_t count) noexcept {
  if (count <= inline_count) return true;
  if (static_cast<std::size_t>(count) > PY_SSIZE_T_MAX / sizeof(T)) {
    PyErr_NoMemory();
    return false;
  }
  T* grown = static_cast<T*>(PyMem_Malloc(static_cast<std::size_t>(count) * sizeof(T)));
  if (!grown) {
    PyErr_NoMemory();
    return false;
  }
  storage = grown;
  return true;
}

}  // namespace

RulePlan::~RulePlan() {
  if (rule_ != inline_rules_) PyMem_Free(rule_);
  if (antecedent_ != inline_antecedents_) PyMem_Free(antecedent_);
  if (degree_ != inline_degrees_) PyMem_Free(degree_);
  PyMem_Free(copies_);
}

bool RulePlan::reserve(std::ptrdiff_t rules, std::ptrdiff_t antecedents) noexcept {
  return make_room(rule_, kInlineRules, rules) && make_room(antecedent_, kInlineAntecedents, antecedents) &&
         make_room(degree_, kInlineAntecedents, antecedents);
}

// The index of the degree of `set` over input `column`: the one already
// planned for an equal set (same kind, same parameters bit for bit: the
// same table computes the same degree), or a new one.
std::ptrdiff_t RulePlan::add_degree(const NativeSet& set, std::ptrdiff_t column) noexcept {
  // Beyond this many the search would cost more than the degrees it saves.
  constexpr std::ptrdiff_t kSearched = 256;
  if (degree_count_ <= kSearched) {
    for (std::ptrdiff_t d = 0; d < degree_count_; ++d) {
      const Degree& known = degree_[d];
      if (known.column == column && known.set.kind == set.kind &&
          std::memcmp(known.set.p, set.p, sizeof set.p) == 0) {
        return d;
      }
    }
  }
  degree_[degree_count_] = Degree{column, set};
  return degree_count_++;
}

// Copies the output range and each distinct consequent array once, so that
// rules sharing one array share one copy.
bool RulePlan::copy_arrays(PyObject* rules) noexcept {
  const std::ptrdiff_t count = rule_count_;
  std::ptrdiff_t* order = static_cast<std::ptrdiff_t*>(PyMem_Malloc(static_cast<std::size_t>(count + 1) * sizeof(std::ptrdiff_t)));
  if (!order) {
    PyErr_NoMemory();
    return false;
  }
  auto array_of = [rules](std::ptrdiff_t r) { return PyTuple_GET_ITEM(PyList_GET_ITEM(rules, r), 1); };
  for (std::ptrdiff_t r = 0; r < count; ++r) order[r] = r;
  std::sort(order, order + count, [&](std::ptrdiff_t a, std::ptrdiff_t b) {
    return std::less<PyObject*>{}(array_of(a), array_of(b));
  });
  std::ptrdiff_t distinct = 0;
  for (std::ptrdiff_t k = 0; k < count; ++k) {
    if (k == 0 || array_of(order[k]) != array_of(order[k - 1])) ++distinct;
  }
  if (static_cast<std::size_t>(distinct + 1) > PY_SSIZE_T_MAX / sizeof(double) / static_cast<std::size_t>(samples_)) {
    PyMem_Free(order);
    PyErr_NoMemory();
    return false;
  }
  copies_ = static_cast<double*>(PyMem_Malloc(static_cast<std::size_t>((distinct + 1) * samples_) * sizeof(double)));
  if (!copies_) {
    PyMem_Free(order);
    PyErr_NoMemory();
    return false;
  }
  copy_into(output_, copies_);
  output_ = numeric::contiguous(copies_, samples_);
  double* next = copies_;
  for (std::ptrdiff_t k = 0; k < count; ++k) {
    Rule& rule = rule_[order[k]];
    if (k == 0 || array_of(order[k]) != array_of(order[k - 1])) {
      next += samples_;
      copy_into(rule.consequent, next);
    }
    rule.copy = next;
  }
  PyMem_Free(order);
  return true;
}

Outcome RulePlan::read(QLControllerObject* c, const char** why) noexcept {
  RuleBase base;
  if (const Outcome read = read_rule_base(c, &base, why); read != Outcome::Evaluated) return read;
  defuzzifier_ = base.defuzzifier;
  output_ = base.output;
  samples_ = output_.size;
  if (!reserve(base.count, base.antecedents)) return Outcome::Failed;
  std::ptrdiff_t next = 0;
  for (Py_ssize_t r = 0; r < base.count; ++r) {
    PyObject* rule = PyList_GET_ITEM(base.rules, r);
    PyObject* sets = PyTuple_GET_ITEM(rule, 0);
    Rule& planned = rule_[r];
    if (!read_consequent(rule, samples_, &planned.consequent)) {
      *why = kNotPlainConsequent;
      return Outcome::NotEligible;
    }
    planned.first = next;
    if (PyTuple_CheckExact(sets)) {
      planned.tuple_form = true;
      planned.length = PyTuple_GET_SIZE(sets);
      for (Py_ssize_t i = 0; i < planned.length; ++i) {
        PyObject* set = PyTuple_GET_ITEM(sets, i);
        if (set == Py_None) continue;
        NativeSet native;
        if (!read_native_set(set, &native)) {
          *why = kNotNativeSet;
          return Outcome::NotEligible;
        }
        antecedent_[next++] = Antecedent{i, add_degree(native, i)};
      }
    } else if (PyTuple_Check(sets)) {
      *why = kTupleSubclass;
      return Outcome::NotEligible;
    } else {
      planned.tuple_form = false;
      planned.length = 1;
      NativeSet native;
      if (!read_native_set(sets, &native)) {
        *why = kNotNativeSet;
        return Outcome::NotEligible;
      }
      antecedent_[next++] = Antecedent{0, add_degree(native, 0)};
    }
    planned.count = next - planned.first;
  }
  rule_count_ = base.count;
  width_ = base.width;
  form_ = base.form();
  if (!copy_arrays(base.rules)) return Outcome::Failed;
  return Outcome::Evaluated;
}

void RulePlan::pair(std::ptrdiff_t width) noexcept {
  paired_width_ = width;
  for (std::ptrdiff_t r = 0; r < rule_count_; ++r) {
    Rule& rule = rule_[r];
    const Antecedent* a = antecedent_ + rule.first;
    const std::ptrdiff_t pairs = rule.tuple_form ? numeric::paired(rule.length, width) : 1;
    std::ptrdiff_t evaluated = rule.count;
    while (evaluated > 0 && a[evaluated - 1].column >= pairs) --evaluated;
    rule.evaluated = evaluated;
    rule.d0 = rule.count > 0 ? a[0].degree : 0;
    rule.d1 = rule.count > 1 ? a[1].degree : 0;
  }
}

// Inline in the loops over the rules, with the common rule of two
// antecedents as its own case: the fold of firing_strength, unrolled.
// Degree d is at degrees[d * stride].
QL_ALWAYS_INLINE inline double RulePlan::strength(const Rule& rule, const double* degrees,
                                                  std::ptrdiff_t stride) const noexcept {
  const Antecedent* a = antecedent_ + rule.first;
  if (!rule.tuple_form) return degrees[a[0].degree * stride];
  if (rule.evaluated == 2) {
    double s = degrees[rule.d0 * stride];
    const double q = degrees[rule.d1 * stride];
    if (!(q > s)) s = q;
    return s;
  }
  double s;
  numeric::firing_strength(
      rule.evaluated,
      [a, degrees, stride](std::ptrdiff_t i, double* q) noexcept {
        *q = degrees[a[i].degree * stride];
        return true;
      },
      &s);
  return s;
}

void RulePlan::degrees_of(const double* inputs, double* degrees, std::ptrdiff_t stride) const noexcept {
  // Each degree once; only those of inputs that zip pairs are read.
  const std::ptrdiff_t width = paired_width_, count = degree_count_;
  const Degree* planned = degree_;
  for (std::ptrdiff_t d = 0; d < count; ++d) {
    if (planned[d].column < width) degrees[d * stride] = planned[d].set(inputs[planned[d].column]);
  }
}

bool RulePlan::merge(const double* strengths, std::ptrdiff_t stride, double* scratch) const noexcept {
  const std::ptrdiff_t rules = rule_count_, samples = samples_;
  const Rule* rule = rule_;
  bool any_fired = false;
  for (std::ptrdiff_t r = 0; r < rules; ++r) {
    const double s = strengths[r * stride];
    if (!numeric::fires(s)) continue;
    // The consequents are the plan's own copies, apart from the scratch.
    aggregate_rule(scratch, rule[r].copy, samples, s, !any_fired);
    any_fired = true;
  }
  if (!any_fired) no_rule_fired(scratch, samples);
  return any_fired;
}

bool RulePlan::aggregate(const double* inputs, double* scratch, double* degrees, double* strengths) const noexcept {
  degrees_of(inputs, degrees, 1);
  const std::ptrdiff_t rules = rule_count_, samples = samples_;
  const Rule* rule = rule_;
  bool any_fired = false;
  for (std::ptrdiff_t r = 0; r < rules; ++r) {
    const double s = strength(rule[r], degrees, 1);
    if (strengths) strengths[r] = s;
    if (!numeric::fires(s)) continue;
    aggregate_rule(scratch, rule[r].copy, samples, s, !any_fired);
    any_fired = true;
  }
  if (!any_fired) no_rule_fired(scratch, samples);
  return any_fired;
}

double RulePlan::evaluate(const double* inputs, double* scratch, double* degrees, double* strengths,
                          bool* fired) const noexcept {
  *fired = aggregate(inputs, scratch, degrees, strengths);
  return defuzzify(defuzzifier_, numeric::contiguous(scratch, samples_), output_, samples_);
}

// The four rows' evaluation, written once and compiled for the baseline
// and for AVX2, with every loop inlined, so that the four degrees of a set,
// the four strengths of a rule and each merge run in the wider registers.
// The strengths come sixteen rules at a time, with a bit for each rule and
// row that fires (bit 4 r + k for rule r of the block and row k); the set
// bits are taken in increasing order, which is rule order for each row, so
// every row's running output goes through the merges of evaluate() in its
// order, with no test for the rules that did not fire.
struct LaneKernels {
  static constexpr int kLanes = RulePlan::kLanes;
  static constexpr std::ptrdiff_t kBlock = 64 / kLanes;

  template <class Isa>
  QL_ALWAYS_INLINE static void degrees(const NativeSet& set, const double* x, double* out) noexcept {
    switch (set.kind) {
      case NativeSet::Kind::Triangle:
        return Isa::degrees(numeric::TriangleTable{set.p[0], set.p[1], set.p[2], set.p[3], set.p[4]}, x, out);
      case NativeSet::Kind::DecreasingRamp:
        return Isa::degrees(numeric::DecreasingRampTable{set.p[0], set.p[1], set.p[2]}, x, out);
      case NativeSet::Kind::IncreasingRamp:
        return Isa::degrees(numeric::IncreasingRampTable{set.p[0], set.p[1], set.p[2]}, x, out);
      case NativeSet::Kind::None: break;
    }
    for (int k = 0; k < kLanes; ++k) out[k] = 0.0;
  }

  // The plan's copy of a consequent into a row's running output.
  QL_ALWAYS_INLINE static void merge(double* __restrict running, const double* __restrict consequent,
                                     std::ptrdiff_t samples, double s, bool first) noexcept {
    if (first) {
      for (std::ptrdiff_t i = 0; i < samples; ++i) running[i] = first_element(consequent[i], s);
    } else {
      for (std::ptrdiff_t i = 0; i < samples; ++i) running[i] = merged_element(running[i], consequent[i], s);
    }
  }

  template <class Isa>
  QL_ALWAYS_INLINE static void run(const RulePlan& p, const double* const* inputs, double* scratch, double* work,
                                   double* const* strengths, double* results, bool* fired) noexcept {
    const std::ptrdiff_t count = p.degree_count_, rules = p.rule_count_, samples = p.samples_;
    // The four rows side by side: degree d of row k at degrees[4 d + k],
    // strength r at s[4 r + k].
    double* degrees = work;
    double* s = work + kLanes * count;
    {
      // Each degree once per row, the four rows of a set together.
      const std::ptrdiff_t width = p.paired_width_;
      const RulePlan::Degree* planned = p.degree_;
      for (std::ptrdiff_t d = 0; d < count; ++d) {
        const std::ptrdiff_t c = planned[d].column;
        if (c >= width) continue;
        const double x[kLanes] = {inputs[0][c], inputs[1][c], inputs[2][c], inputs[3][c]};
        LaneKernels::degrees<Isa>(planned[d].set, x, degrees + kLanes * d);
      }
    }
    const RulePlan::Rule* rule = p.rule_;
    unsigned lit = 0;  // bit k: a rule fired in row k
    for (std::ptrdiff_t first = 0; first < rules; first += kBlock) {
      const std::ptrdiff_t end = rules - first < kBlock ? rules : first + kBlock;
      std::uint64_t pending = 0;
      for (std::ptrdiff_t r = first; r < end; ++r) {
        double* out = s + kLanes * r;
        if (rule[r].tuple_form && rule[r].evaluated == 2) {
          // firing_strength's fold of two, for the four rows at once.
          Isa::fold(degrees + kLanes * rule[r].d0, degrees + kLanes * rule[r].d1, out);
          pending |= static_cast<std::uint64_t>(Isa::fired(out)) << (kLanes * (r - first));
        } else {
          for (int k = 0; k < kLanes; ++k) out[k] = p.strength(rule[r], degrees + k, kLanes);
          pending |= static_cast<std::uint64_t>(numeric::lanes::BaselineSteps::fired(out)) << (kLanes * (r - first));
        }
      }
      for (; pending != 0; pending &= pending - 1) {
        const int bit = std::countr_zero(pending);
        const int k = bit % kLanes;
        const std::ptrdiff_t r = first + bit / kLanes;
        merge(scratch + k * samples, rule[r].copy, samples, s[kLanes * r + k], !(lit >> k & 1u));
        lit |= 1u << k;
      }
    }
    for (int k = 0; k < kLanes; ++k) {
      fired[k] = lit >> k & 1u;
      if (!fired[k]) no_rule_fired(scratch + k * samples, samples);
      if (strengths[k]) {
        for (std::ptrdiff_t r = 0; r < rules; ++r) strengths[k][r] = s[kLanes * r + k];
      }
    }
    const double* x = p.output_.doubles();
    if (p.defuzzifier_ != RulePlan::Defuzzifier::Centroid || !x) {
      for (int k = 0; k < kLanes; ++k) {
        results[k] = defuzzify(p.defuzzifier_, numeric::contiguous(scratch + k * samples, samples), p.output_, samples);
      }
      return;
    }
    const double* aggregated[kLanes];
    for (int k = 0; k < kLanes; ++k) aggregated[k] = scratch + k * samples;
    numeric::lanes::centroids(aggregated, x, samples, results);
    // A NaN's sign depends on which operand an addition propagates, which the
    // compiler may choose differently for the lanes: a NaN centroid is summed
    // again by the loop every other path runs.
    for (int k = 0; k < kLanes; ++k) {
      if (results[k] != results[k]) {
        results[k] = numeric::centroid(numeric::contiguous(scratch + k * samples, samples), p.output_, samples);
      }
    }
  }

  static void baseline(const RulePlan& p, const double* const* inputs, double* scratch, double* work,
                       double* const* strengths, double* results, bool* fired) noexcept {
    run<numeric::lanes::BaselineSteps>(p, inputs, scratch, work, strengths, results, fired);
  }
#if QL_X86_64_CLONES
  [[gnu::target("avx2")]] static void avx2(const RulePlan& p, const double* const* inputs, double* scratch,
                                           double* work, double* const* strengths, double* results,
                                           bool* fired) noexcept {
    run<numeric::lanes::Avx2Steps>(p, inputs, scratch, work, strengths, results, fired);
  }
#endif
};

void RulePlan::evaluate_lanes(const double* const* inputs, double* scratch, double* work,
                              double* const* strengths, double* results, bool* fired) const noexcept {
  static_assert(kLanes == numeric::lanes::kLanes);
#if QL_X86_64_CLONES
  if (numeric::detail::have_avx2()) return LaneKernels::avx2(*this, inputs, scratch, work, strengths, results, fired);
#endif
  LaneKernels::baseline(*this, inputs, scratch, work, strengths, results, fired);
}

}  // namespace ql
