/*
 * Checks, prepares and evaluates a fuzzy rule system kept as flat arrays. valid() proves the
 * offsets and indices that the rest uses unchecked, and classify() then derives the planned
 * tables, which point into those arrays. For a row, aggregate() clamps the inputs, computes term
 * degrees and rule strengths and fires consequents into the outputs' samples or sums; defuzzify()
 * then makes a number of each output that fired. A row's working state lives in a scratch buffer
 * of the caller, whose layout aggregate(), fire_rule(), activate_row() and defuzzify() each work
 * out and must agree on.
 */
#include "plan/system_plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "numeric/activation.hpp"
#include "numeric/expressions.hpp"
#include "numeric/firing.hpp"
#include "numeric/inverses.hpp"
#include "numeric/lanes.hpp"
#include "numeric/linear.hpp"
#include "numeric/merge.hpp"
#include "numeric/norms.hpp"
#include "numeric/reductions.hpp"
#include "numeric/shapes.hpp"
#include "numeric/strided.hpp"

namespace ql::companion {

namespace {

// Checks a table of count + 1 offsets that cuts `end` elements into `count` ranges. Equal
// neighbours are an empty range: {0, 2, 2, 5} with count 3 and end 5 gives ranges of 2, 0 and 3
// elements. The size is tested first, so front() and back() have an element to read.
bool increasing_offsets(const std::vector<std::int64_t>& offsets, std::size_t count, std::size_t end) noexcept {
  if (offsets.size() != count + 1 || offsets.front() != 0 || static_cast<std::size_t>(offsets.back()) != end) {
    return false;
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (offsets[k] > offsets[k + 1]) return false;
  }
  return true;
}

// The range is half open: `end` itself and negative values fail, so a value that passes can index
// an array of `end` elements.
bool in_range(std::int64_t v, std::int64_t end) noexcept { return v >= 0 && v < end; }

// The first sample holding the largest element; any NaN counts as largest
// (the module's SmallestOfMaxima, NumPy's argmax).  With `last`, the last
// one; with `mean`, the mean of every sample that holds it.
double of_maxima(const double* m, const double* x, std::ptrdiff_t n, Defuzzifier which) noexcept {
  // This pass has to come first: comparisons with NaN are false, so the search for the top below
  // would step over a NaN anywhere but at index 0.
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (m[i] != m[i]) return which == Defuzzifier::SmallestOfMaxima ? x[i] : std::nan("");
  }
  double top = m[0];
  for (std::ptrdiff_t i = 1; i < n; ++i) top = m[i] > top ? m[i] : top;
  // For m = {0, 1, 1, 0.5} over x = {0, 1, 2, 3} the top is 1: the smallest returns 1 at once, the
  // largest ends with `chosen` = 2, and the mean is (1 + 2) / 2 = 1.5.
  double sum = 0.0, chosen = x[0];
  std::ptrdiff_t count = 0;
  bool first = true;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (m[i] != top) continue;
    if (which == Defuzzifier::SmallestOfMaxima && first) return x[i];
    first = false;
    chosen = x[i];
    sum = sum + x[i];
    ++count;
  }
  // The count is at least 1 here, because without NaN the top equals one of the elements.
  return which == Defuzzifier::MeanOfMaxima ? sum / static_cast<double>(count) : chosen;
}

// The first sample at the largest element and the last of the samples
// next to it that hold it too: their mean, (last + first) / 2.  NaN if
// any element is NaN, as for the mean of maxima.
double first_plateau(const double* m, const double* x, std::ptrdiff_t n) noexcept {
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (m[i] != m[i]) return std::nan("");
  }
  double top = m[0];
  for (std::ptrdiff_t i = 1; i < n; ++i) top = m[i] > top ? m[i] : top;
  // Without NaN the top is one of the elements, so the search for it needs no bound. For m = {0.5,
  // 1, 1, 0, 1} over x = {0, 1, 2, 3, 4} the plateau is samples 1 and 2, giving 1.5; the later 1
  // is not next to it and is left out, where the mean of maxima would count it.
  std::ptrdiff_t first = 0;
  while (m[first] != top) ++first;
  std::ptrdiff_t last = first;
  while (last + 1 < n && m[last + 1] == top) ++last;
  return (x[last] + x[first]) / 2.0;
}

// Sums in sample order, as another order could round differently. For m = {1, 3} over x = {0, 4}
// the moment is 12 and the area 4, which gives 3.
double weighted_mean(const double* m, const double* x, std::ptrdiff_t n) noexcept {
  double moment = 0.0, area = 0.0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    moment = moment + x[i] * m[i];
    area = area + m[i];
  }
  return numeric::divide(moment, area);
}

// A Takagi-Sugeno consequent of height h: its value z, the constant or
// c0 x0 + c1 x1 + ... + cn summed from the left (fuzzylite's Linear), into
// the output's running sums of h z and of h, which start at +0.0.
double singleton_value(const double* set, std::ptrdiff_t size, const double* x) noexcept {
  // A constant is returned without reading x. Any longer set is a coefficient for each input
  // followed by the constant, a length that valid() has checked.
  if (size == 1) return set[0];
  double z;
  numeric::linear<1>(set, size, x, &z, 1);
  return z;
}

// `first` clears the pair before use, because the scratch still holds what an earlier row left
// there. Heights 0.5 and 0.25 with values 10 and 20 leave {10, 0.75}: a weighted sum of 10, or an
// average of 13.33.
void add_singleton(double h, double z, double* sums, bool first) noexcept {
  if (first) sums[0] = sums[1] = 0.0;
  sums[0] = sums[0] + h * z;
  sums[1] = sums[1] + h;
}

// A merging output's pair, kept for its defuzzification; sums[0] counts them.
void keep_singleton(double h, double z, double* sums, double* pairs, bool first) noexcept {
  if (first) sums[0] = 0.0;
  // The count is kept as a double in the output's own slot of the aggregated samples, so the
  // scratch needs no other type. Pairs are appended in firing order, value first and height
  // second, and sums[1] is not used.
  const auto n = static_cast<std::ptrdiff_t>(sums[0]);
  pairs[2 * n] = z;
  pairs[2 * n + 1] = h;
  sums[0] = static_cast<double>(n + 1);
}

// Octave's merge: the pairs sorted by z (stably), each height merged into
// the next pair's where their z are equal, those of height 0 left out;
// then sum(h z) / sum(h) or sum(h z) over what remains, in that order.
double merged_singletons(double* pairs, std::ptrdiff_t n, int merges, bool average) noexcept {
  // An insertion sort: the strict comparison stops at an equal value, so pairs of the same z keep
  // the order in which they fired, and with it the order in which their heights merge.
  for (std::ptrdiff_t i = 1; i < n; ++i) {
    const double z = pairs[2 * i], h = pairs[2 * i + 1];
    std::ptrdiff_t j = i;
    for (; j > 0 && z < pairs[2 * (j - 1)]; --j) {
      pairs[2 * j] = pairs[2 * (j - 1)];
      pairs[2 * j + 1] = pairs[2 * (j - 1) + 1];
    }
    pairs[2 * j] = z;
    pairs[2 * j + 1] = h;
  }
  // Merging forward lets a run of equal values gather in its last pair. By the maximum, (2, 0.3),
  // (2, 0.5), (4, 0.2) become (2, 0), (2, 0.5), (4, 0.2), so the sums are 1.8 and 0.7 and the
  // average is 2.571.
  for (std::ptrdiff_t i = 0; i + 1 < n; ++i) {
    if (pairs[2 * i] == pairs[2 * (i + 1)]) {
      pairs[2 * (i + 1) + 1] = numeric::norms::snorm(merges, pairs[2 * i + 1], pairs[2 * (i + 1) + 1]);
      pairs[2 * i + 1] = 0.0;
    }
  }
  double top = 0.0, bottom = 0.0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    // Skipping these is more than a saving: a height of 0 times an infinite value would be NaN and
    // spoil the sum. If no pair is left, the average is 0 / 0, NaN, and the sum is 0.
    if (pairs[2 * i + 1] == 0.0) continue;
    top = top + pairs[2 * i + 1] * pairs[2 * i];
    bottom = bottom + pairs[2 * i + 1];
  }
  return average ? top / bottom : top;
}

}  // namespace

// The trie of the rules that are conjunctions of terms (see sparse): linear
// in the rules' steps, a hash lookup each.
bool SystemPlan::plan_sparse() {
  // Cleared before the early returns, so that a plan classified again keeps no trie of its former
  // rules. Those returns give true with `sparse` false, which means that the plan goes without a
  // trie; classify() takes false as a failure.
  sparse = false;
  trie_child_offsets.clear();
  trie_child_term.clear();
  trie_child_node.clear();
  trie_rule_offsets.clear();
  trie_rules.clear();
  unkeyed.clear();
  const std::ptrdiff_t R = rules(), T = terms();
  if (R < kSparseFrom || accumulators != 0 || R > INT32_MAX / 2 || T > INT32_MAX / 2) return true;
  // Any other method chooses among the heights of its whole block, so no rule of the block could
  // be left out beforehand.
  for (std::ptrdiff_t b = 0; b < blocks(); ++b) {
    if (block_activation[b] != numeric::activation::General) return true;
  }
  // Each node's parent and term, and each keyed rule's node.
  std::vector<std::int32_t> parent{-1}, term{-1}, node_of(static_cast<std::size_t>(R), -1);
  std::unordered_map<std::uint64_t, std::int32_t> child;
  child.reserve(static_cast<std::size_t>(R) * 2);
  for (std::ptrdiff_t r = 0; r < R; ++r) {
    // Minimum and product give 0 when one operand is 0 and the others lie in [0, 1], which is what
    // lets a zero degree rule out a conjunction. aggregate() checks that range before it walks the
    // trie.
    const int conjunction = planned_rules[r].and_op;
    const std::int64_t first = rule_offsets[r], end = rule_offsets[r + 1];
    // A finite weight keeps a zero strength zero (0 * inf is NaN, which fires).
    bool conjunctive = (conjunction == numeric::norms::Minimum || conjunction == numeric::norms::Product) &&
                       std::isfinite(planned_rules[r].weight);
    // A hedge, a disjunction or an output's term ends the attempt, since the result may then be
    // above 0 although one degree is 0.
    for (std::int64_t k = first; k < end && conjunctive; ++k) {
      const Op o = static_cast<Op>(op[k]);
      conjunctive = o == Op::Term || o == Op::And;
    }
    if (!conjunctive) {
      // These rules are added to the candidates of every row, whatever the degrees are.
      unkeyed.push_back(static_cast<std::int32_t>(r));
      continue;
    }
    // The path starts at the root, node 0, and takes the rule's first kKeyed terms in program
    // order. Terms past that limit are not looked at by the walk, so it may find a rule whose
    // strength is 0; strength() settles that. It cannot miss one that fires.
    std::int32_t at = 0;
    std::ptrdiff_t keyed = 0;
    for (std::int64_t k = first; k < end && keyed < kKeyed; ++k) {
      if (static_cast<Op>(op[k]) != Op::Term) continue;
      ++keyed;
      // Node and term make one number that no other pair shares, because a term is below T: with T
      // = 10, node 3 and term 7 give 37.
      const std::uint64_t key = static_cast<std::uint64_t>(at) * static_cast<std::uint64_t>(T) +
                                static_cast<std::uint64_t>(arg[k]);
      // The number offered for a new child is the present size of `parent`, which is the index its
      // entries get just below. Rules that begin with the same terms find the same key and share
      // the nodes.
      const auto [it, added] = child.try_emplace(key, static_cast<std::int32_t>(parent.size()));
      if (added) {
        parent.push_back(at);
        term.push_back(static_cast<std::int32_t>(arg[k]));
      }
      at = it->second;
    }
    node_of[r] = at;
  }
  const std::size_t N = parent.size();
  // Children and rules are stored as one flat list each, cut by offsets. Counts go in one place
  // late, so that the running sum turns them into starts: nodes with 2, 1 and 0 children give {0,
  // 2, 1, 0} and then {0, 2, 3, 3}.
  trie_child_offsets.assign(N + 1, 0);
  trie_rule_offsets.assign(N + 1, 0);
  for (std::size_t n = 1; n < N; ++n) ++trie_child_offsets[parent[n] + 1];
  for (std::ptrdiff_t r = 0; r < R; ++r) {
    if (node_of[r] >= 0) ++trie_rule_offsets[node_of[r] + 1];
  }
  for (std::size_t n = 0; n < N; ++n) {
    trie_child_offsets[n + 1] += trie_child_offsets[n];
    trie_rule_offsets[n + 1] += trie_rule_offsets[n];
  }
  trie_child_term.resize(N - 1);
  trie_child_node.resize(N - 1);
  trie_rules.resize(static_cast<std::size_t>(trie_rule_offsets[N]));
  // A write position for each node, starting at the beginning of its range and moving on as
  // entries are placed. The last offset is an end and not a start, so it is left out.
  std::vector<std::int32_t> next(trie_child_offsets.begin(), trie_child_offsets.end() - 1);
  // Begins at 1 because the root has parent -1, which is no index; for the same reason there are N
  // - 1 child entries for N nodes.
  for (std::size_t n = 1; n < N; ++n) {
    const std::int32_t at = next[parent[n]]++;
    trie_child_term[at] = term[n];
    trie_child_node[at] = static_cast<std::int32_t>(n);
  }
  next.assign(trie_rule_offsets.begin(), trie_rule_offsets.end() - 1);
  for (std::ptrdiff_t r = 0; r < R; ++r) {
    if (node_of[r] >= 0) trie_rules[next[node_of[r]]++] = static_cast<std::int32_t>(r);
  }
  // Worth a walk only where most rules are in the trie.
  sparse = static_cast<std::ptrdiff_t>(unkeyed.size()) * 2 < R;
  return true;
}

// The rules of node n and of every node below it through children whose
// term's degree is not zero, appended to `found` (as doubles, exact).
std::ptrdiff_t SystemPlan::gather(std::int32_t n, const double* degrees, double* found,
                                  std::ptrdiff_t count) const noexcept {
  // A rule sits at exactly one node, so the walk adds it at most once, and together with the
  // unkeyed rules the list never outgrows the room for one height per rule.
  for (std::int32_t i = trie_rule_offsets[n]; i < trie_rule_offsets[n + 1]; ++i) found[count++] = trie_rules[i];
  for (std::int32_t i = trie_child_offsets[n]; i < trie_child_offsets[n + 1]; ++i) {
    // A zero degree cuts off the whole subtree, since each rule below it has this term in its
    // conjunction. The order found is that of the trie, not of the rules; the caller sorts.
    if (degrees[trie_child_term[i]] != 0.0) count = gather(trie_child_node[i], degrees, found, count);
  }
  return count;
}

// Indices are used here unchecked, so valid() must have passed. The planned terms and consequents
// keep pointers into term_params, set_values and consequent_hedges: if one of those vectors is
// reallocated later, classify() has to run again. It returns false when memory runs out, as it may
// not throw, and the plan is then only partly prepared.
bool SystemPlan::classify() noexcept {
  const std::size_t R = weight.size();
  try {
    planned_terms.resize(term_kind.size());
    for (std::size_t t = 0; t < term_kind.size(); ++t) {
      planned_terms[t] = PlannedTerm{static_cast<int>(term_kind[t]), static_cast<std::ptrdiff_t>(term_input[t]),
                                     static_cast<std::ptrdiff_t>(term_offsets[t + 1] - term_offsets[t]),
                                     term_params.data() + term_offsets[t]};
    }
    planned_consequents.resize(consequent_output.size());
    for (std::size_t k = 0; k < consequent_output.size(); ++k) {
      // The planned `samples` has two meanings. For a sampled output it is the number of samples;
      // for a singleton one it is the length of the consequent's own set, because there the
      // output's range in sample_offsets is just the two slots for its sums.
      const std::int64_t o = consequent_output[k], set = consequent_set[k];
      const bool one = singleton(static_cast<int>(defuzzifier[o]));
      planned_consequents[k] = PlannedConsequent{
          static_cast<std::ptrdiff_t>(o), static_cast<std::ptrdiff_t>(sample_offsets[o]),
          static_cast<std::ptrdiff_t>(one ? set_offsets[set + 1] - set_offsets[set]
                                          : sample_offsets[o + 1] - sample_offsets[o]),
          set_values.data() + set_offsets[set], static_cast<int>(consequent_implication[k]),
          static_cast<int>(aggregation[o]), one, static_cast<std::ptrdiff_t>(consequent_accumulator[k]),
          static_cast<int>(set_kind[set]), consequent_hedges.data() + consequent_hedge_offsets[k],
          static_cast<std::ptrdiff_t>(consequent_hedge_offsets[k + 1] - consequent_hedge_offsets[k]),
          set_kind[set] == kFunctionSet, false, false, false};
    }
    // One function consequent defers its whole output: the output's other consequents must wait
    // too, so that all of them are summed in the order they fired.
    deferred.assign(static_cast<std::size_t>(outputs), 0);
    for (const PlannedConsequent& c : planned_consequents) deferred[c.output] |= c.function;
    for (PlannedConsequent& c : planned_consequents) {
      c.deferred = deferred[c.output] != 0;
      c.pairs = pairs_of(c.output);
    }
    live_samples();
    // Room for two doubles for every consequent of an output that keeps pairs, enough for all of
    // them to fire. Two such outputs with 3 and 2 consequents get offsets 0 and 6 and a room of
    // 10.
    pair_offset.assign(static_cast<std::size_t>(outputs), 0);
    pair_room = 0;
    for (std::ptrdiff_t o = 0; o < outputs; ++o) {
      if (!singleton(static_cast<int>(defuzzifier[o])) || !pairs_of(o)) continue;
      pair_offset[o] = pair_room;
      for (std::int64_t k : consequent_output) pair_room += k == o ? 2 : 0;
    }
    // Each rule starts as General, the shape that can run any program, and gets a quicker one
    // below only if its program matches.
    planned_rules.assign(R, PlannedRule{Shape::General, 0, 0, 0, 0, 0.0, 0, 0, false});
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Norms are given by block but read by rule, so they are copied to each rule. plan_sparse()
  // reads them, and the weights set below, from the planned rules, so both steps must come before
  // it.
  for (std::ptrdiff_t b = 0; b < blocks(); ++b) {
    for (std::int64_t r = block_offsets[b]; r < block_offsets[b + 1]; ++r) {
      planned_rules[r].and_op = static_cast<int>(block_conjunction[b]);
      planned_rules[r].or_op = static_cast<int>(block_disjunction[b]);
    }
  }
  for (std::size_t r = 0; r < R; ++r) {
    PlannedRule& rule = planned_rules[r];
    rule.weight = weight[r];
    rule.first_consequent = static_cast<std::ptrdiff_t>(consequent_offsets[r]);
    rule.end_consequent = static_cast<std::ptrdiff_t>(consequent_offsets[r + 1]);
    const std::int64_t k = rule_offsets[r], length = rule_offsets[r + 1] - k;
    const auto is = [&](std::int64_t i, Op o) { return static_cast<Op>(op[k + i]) == o; };
    // The commonest short programs skip the stack: a single term, or two terms and a connective.
    // Term 2, Term 5, And becomes shape And with a = 2 and b = 5; a hedge anywhere keeps the rule
    // General.
    if (length == 1 && is(0, Op::Term)) {
      rule.shape = Shape::Term;
      rule.a = static_cast<std::ptrdiff_t>(arg[k]);
    } else if (length == 3 && is(0, Op::Term) && is(1, Op::Term) && (is(2, Op::And) || is(2, Op::Or))) {
      rule.shape = is(2, Op::And) ? Shape::And : Shape::Or;
      rule.a = static_cast<std::ptrdiff_t>(arg[k]);
      rule.b = static_cast<std::ptrdiff_t>(arg[k + 1]);
    }
  }
  // The deepest stack of any rule, which sizes the stack columns of a tile. A term pushes, a
  // connective leaves one fewer and a hedge changes nothing: Term, Term, And, Term, And goes 1, 2,
  // 1, 2, 1 and needs 2.
  program_depth = 0;
  for (std::size_t r = 0; r < R; ++r) {
    std::ptrdiff_t depth = 0;
    for (std::int64_t k = rule_offsets[r]; k < rule_offsets[r + 1]; ++k) {
      const Op o = static_cast<Op>(op[k]);
      depth += o == Op::Term || o == Op::Output ? 1 : o == Op::And || o == Op::Or ? -1 : 0;
      program_depth = depth > program_depth ? depth : program_depth;
    }
  }
  try {
    in_columns.assign(static_cast<std::size_t>(outputs), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  column_outputs = row_outputs = false;
  bool waits = false;
  every_rule_fires = true;
  for (std::ptrdiff_t b = 0; b < blocks(); ++b) every_rule_fires &= block_activation[b] == numeric::activation::General;
  for (std::ptrdiff_t o = 0; o < outputs; ++o) {
    // A block's method may change the heights: its sums go row by row.
    in_columns[o] = singleton(static_cast<int>(defuzzifier[o])) && aggregation[o] < 0 && every_rule_fires;
    column_outputs |= in_columns[o] != 0;
    row_outputs |= in_columns[o] == 0;
    waits |= deferred[o] != 0;
  }
  // Can be set only now, as in_columns depends on the blocks' methods as well as on the output.
  for (PlannedConsequent& c : planned_consequents) c.columns = in_columns[c.output] != 0;
  // Rounded up to a multiple of 8 doubles: 3 inputs and 10 terms take 13, so the aggregated
  // samples start at 16.
  aggregated_offset = (inputs + terms() + 7) / 8 * 8;
  rows_read_inputs = false;
  for (PlannedRule& rule : planned_rules) {
    // A plain rule does no more outside the columns than merge sampled sets at its own strength,
    // with no hedge, value or accumulator to work out. A single rule that is not plain makes the
    // tile copy the clamped inputs into each row's scratch, where fire() reads them.
    rule.plain = true;
    for (std::ptrdiff_t k = rule.first_consequent; k < rule.end_consequent; ++k) {
      const PlannedConsequent& c = planned_consequents[k];
      rule.plain &= c.columns || (!c.singleton && c.hedge_count == 0 && c.accumulator < 0);
    }
    rows_read_inputs |= !rule.plain;
  }
  // A deferred output reads the outputs before it, which the tile gives
  // in order only where all of them are summed in columns or none is.
  columnar = accumulators == 0 && !(waits && row_outputs && column_outputs);
  try {
    // Comes after the planned rules are complete, and before `sparse` is read just below.
    if (!plan_sparse()) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A sparse plan's batches go row by row, where most rules are left out.
  columnar &= !sparse;
  return true;
}

// Gives the first group of arrays that does not fit in `why`, or null when the plan holds. What is
// accepted here is what classify() and the evaluators rely on without looking again, so a new
// index or size in the plan needs its check here.
bool SystemPlan::valid(const char** why) const noexcept {
  const std::size_t T = term_kind.size(), R = weight.size(), O = static_cast<std::size_t>(outputs);
  *why = nullptr;
  // Lengths and offsets are settled before any single entry is looked at, because the loops
  // further down index with them.
  if (inputs < 0 || low.size() != static_cast<std::size_t>(inputs) || high.size() != low.size()) *why = "input ranges";
  else if (term_input.size() != T || !increasing_offsets(term_offsets, T, term_params.size())) *why = "term table";
  else if (op.size() != arg.size() || !increasing_offsets(rule_offsets, R, op.size())) *why = "rule programs";
  else if (consequent_output.size() != consequent_set.size() ||
           consequent_implication.size() != consequent_set.size() ||
           consequent_accumulator.size() != consequent_set.size() ||
           !increasing_offsets(consequent_hedge_offsets, consequent_set.size(), consequent_hedges.size()) ||
           !increasing_offsets(consequent_offsets, R, consequent_output.size())) *why = "consequents";
  // Each accumulator is an output's term that some antecedent reads: no
  // more of them than steps that read one (which bounds the scratch too).
  else if (accumulators < 0 ||
           accumulators > std::count(op.begin(), op.end(), static_cast<std::int64_t>(Op::Output))) {
    *why = "accumulators";
  }
  else if (block_conjunction.size() != block_activation.size() || block_disjunction.size() != block_activation.size() ||
           block_parameters.size() != block_activation.size() * numeric::activation::kMostParameters ||
           !increasing_offsets(block_offsets, block_activation.size(), R)) *why = "rule blocks";
  else if (!increasing_offsets(sample_offsets, O, samples.size())) *why = "output samples";
  else if (aggregation.size() != O || defuzzifier.size() != O || no_fire.size() != O) {
    *why = "output methods";
  } else if (set_offsets.empty() || !increasing_offsets(set_offsets, set_offsets.size() - 1, set_values.size()) ||
             set_kind.size() != set_offsets.size() - 1) {
    *why = "output sets";
  }
  // Past this point the offsets are known to stay inside their arrays.
  if (*why) return false;
  for (std::size_t o = 0; o < O; ++o) {
    if (sample_offsets[o + 1] - sample_offsets[o] < 1) *why = "an output without samples";
    else if (!in_range(defuzzifier[o], kDefuzzifiers)) *why = "a defuzzifier";
    else if (singleton(static_cast<int>(defuzzifier[o])) && sample_offsets[o + 1] - sample_offsets[o] != 2) {
      *why = "a Takagi-Sugeno output's sums";
    }
    else if (!(in_range(aggregation[o], numeric::norms::kSNorms) ||
               (aggregation[o] == -1 && singleton(static_cast<int>(defuzzifier[o]))))) {
      *why = "an output's norms";
    }
  }
  for (std::int64_t h : consequent_hedges) {
    if (!in_range(h, numeric::norms::kHedges) || h == numeric::norms::Any) *why = "a consequent's hedge";
  }
  for (std::size_t b = 0; b < block_activation.size() && !*why; ++b) {
    using namespace numeric::activation;
    // Each block owns a fixed stretch of kMostParameters doubles, whether its method uses them or
    // not.
    const double* p = block_parameters.data() + b * kMostParameters;
    if (!in_range(block_conjunction[b], numeric::norms::kTNorms) ||
        !in_range(block_disjunction[b], numeric::norms::kSNorms) || !in_range(block_activation[b], kMethods)) {
      *why = "a rule block's methods";
    } else if (block_activation[b] == Threshold && !(p[0] >= 0 && p[0] < kComparisons && p[0] == std::floor(p[0]))) {
      *why = "a rule block's comparison";
    }
  }
  for (std::size_t t = 0; t < T && !*why; ++t) {
    if (!in_range(term_input[t], inputs) || !in_range(term_kind[t], numeric::shapes::kKinds)) *why = "a term";
  }
  // Runs each program on a depth alone, without values. Term, Term, And goes 1, 2, 1 and passes;
  // an empty program ends at 0 and is refused.
  for (std::size_t r = 0; r < R && !*why; ++r) {
    std::ptrdiff_t depth = 0;
    for (std::int64_t k = rule_offsets[r]; k < rule_offsets[r + 1] && !*why; ++k) {
      switch (static_cast<Op>(op[k])) {
        case Op::Term:
          // The limit kStack is the stack's room in a row's scratch, so run_program() can push
          // without a test of its own.
          if (!in_range(arg[k], static_cast<std::int64_t>(T)) || ++depth > kStack) *why = "a rule's term";
          break;
        case Op::Output:
          if (!in_range(arg[k], accumulators) || ++depth > kStack) *why = "a rule's output term";
          break;
        case Op::Hedge:
          if (depth < 1 || !in_range(arg[k], numeric::norms::kHedges)) *why = "a rule's hedge";
          break;
        case Op::And:
        case Op::Or:
          // A connective takes two operands and leaves one, hence the test for 2 before the depth
          // drops by 1.
          if (depth-- < 2) *why = "a rule's connective";
          break;
        default: *why = "a rule's operation";
      }
    }
    if (!*why && depth != 1) *why = "a rule's program";
    for (std::int64_t k = consequent_offsets[r]; k < consequent_offsets[r + 1] && !*why; ++k) {
      const std::int64_t o = consequent_output[k], set = consequent_set[k];
      if (!in_range(o, outputs) || !in_range(set, static_cast<std::int64_t>(set_offsets.size() - 1)) ||
          !in_range(consequent_implication[k], numeric::norms::kTNorms) ||
          !(consequent_accumulator[k] == -1 || in_range(consequent_accumulator[k], accumulators))) {
        *why = "a consequent";
        // Leaves before the lines below, which index with the output and the set just found out of
        // range.
        break;
      }
      const std::int64_t size = set_offsets[set + 1] - set_offsets[set], kind = set_kind[set];
      // A Takagi-Sugeno term is a constant, one coefficient per input and
      // the constant, or a monotonic term's two parameters; a sampled set
      // has its output's samples.
      const bool one = singleton(static_cast<int>(defuzzifier[o]));
      const double* values = set_values.data() + set_offsets[set];
      // A function set holds its expression as pairs of doubles, so its length must be even and
      // half of it is the number of steps. For the rest, with 3 inputs and an output of 101
      // samples, a linear set has 4 values and a sampled one 101.
      if (kind == kFunctionSet ? !one || size % 2 != 0 || !numeric::expressions::valid(values, size / 2, inputs, outputs)
          : kind != -1         ? !one || !numeric::inverses::monotonic(static_cast<int>(kind)) || size != 2
          : one                ? size != 1 && size != inputs + 1
                               : size != sample_offsets[o + 1] - sample_offsets[o]) {
        *why = "a consequent";
      }
    }
  }
  return !*why;
}

void SystemPlan::evaluate(const double* x_in, double* scratch, double* out, double* strengths,
                          bool* fired) const noexcept {
  // False means that a NaN input has already settled the row's outputs.
  if (!aggregate(x_in, scratch, out, strengths, fired)) return;
  const double* aggregated = scratch + aggregated_at();
  // Goes through the outputs in order, since a deferred one may read the values of those before it
  // in `out`. The scratch also serves as the inputs, because it begins with the clamped ones.
  for (std::ptrdiff_t o = 0, O = outputs; o < O; ++o) {
    out[o] = fired[o] ? defuzzify(o, aggregated, scratch, out) : no_fire[o];
  }
}

void SystemPlan::evaluate_lanes(const double* const* x, double* const* scratch, double* const* out,
                                double* const* strengths, bool* const* fired) const noexcept {
  // A row with a NaN input is finished by aggregate() itself and must not be defuzzified, as its
  // samples were never written.
  bool settled[kLanes];
  for (int k = 0; k < kLanes; ++k) settled[k] = !aggregate(x[k], scratch[k], out[k], strengths[k], fired[k]);
  double* rows_scratch[kLanes];
  double* rows_out[kLanes];
  const bool* rows_fired[kLanes];
  int rows = 0;
  // Packs the remaining rows together. If row 1 of four is settled, rows 0, 2 and 3 go on as a
  // group of three, which defuzzify_rows() takes one row at a time.
  for (int k = 0; k < kLanes; ++k) {
    if (settled[k]) continue;
    rows_scratch[rows] = scratch[k];
    rows_out[rows] = out[k];
    rows_fired[rows++] = fired[k];
  }
  defuzzify_rows(rows, rows_scratch, rows_out, rows_fired);
}

void SystemPlan::defuzzify_rows(int rows, double* const* scratch, double* const* out,
                                const bool* const* fired) const noexcept {
  const double* aggregated[kLanes];
  for (int k = 0; k < rows; ++k) aggregated[k] = scratch[k] + aggregated_at();
  for (std::ptrdiff_t o = 0, O = outputs; o < O; ++o) {
    // On a columnar plan tile() writes these outputs before it calls here, and their slots in the
    // row's scratch were not filled. evaluate_lanes() shares this skip.
    if (columnar && in_columns[o]) continue;
    const std::ptrdiff_t n = sample_offsets[o + 1] - sample_offsets[o];
    const auto which = static_cast<Defuzzifier>(defuzzifier[o]);
    // Side by side only with a full set of rows, as the lane functions read kLanes pointers. The
    // lanes run even for a row where the output did not fire; its result is then replaced by
    // no_fire.
    if (rows == kLanes && (which == Defuzzifier::Centroid || which == Defuzzifier::WeightedMean)) {
      const double* m[kLanes];
      for (int k = 0; k < kLanes; ++k) m[k] = aggregated[k] + sample_offsets[o];
      double centroids[kLanes];
      (which == Defuzzifier::Centroid ? numeric::lanes::centroids
                                      : numeric::lanes::weighted_means)(m, samples.data() + sample_offsets[o], n,
                                                                        centroids);
      for (int k = 0; k < kLanes; ++k) {
        // A NaN's sign may differ in the lanes: summed again as one.
        out[k][o] = !fired[k][o]                 ? no_fire[o]
                    : centroids[k] == centroids[k] ? centroids[k]
                                                   : defuzzify(o, aggregated[k], scratch[k], out[k]);
      }
    } else {
      for (int k = 0; k < rows; ++k) out[k][o] = fired[k][o] ? defuzzify(o, aggregated[k], scratch[k], out[k]) : no_fire[o];
    }
  }
}

// Finds the same places in the scratch as aggregate() does: the stack follows the samples, then
// come the pairs, one height for each rule and the accumulators. A change to that order has to be
// made in both.
void SystemPlan::fire_rule(std::ptrdiff_t r, double s, double* scratch, bool* fired) const noexcept {
  double* aggregated = scratch + aggregated_at();
  double* pairs = aggregated + samples.size() + kStack;
  fire<true>(r, s, scratch, aggregated, pairs, pairs + pair_room + rules(), fired);
}

// Fires one row from strengths computed beforehand, block by block. They are `stride` apart, so a
// row can be one lane of a tile's columns. As in aggregate(), blocks with a choosing method leave
// in `s` the chosen heights and 0 for the other rules.
void SystemPlan::activate_row(double* s, std::ptrdiff_t stride, double* scratch, bool* fired) const noexcept {
  double* heights = scratch + aggregated_at() + static_cast<std::ptrdiff_t>(samples.size()) + kStack + pair_room;
  const std::int64_t* offsets = block_offsets.data();
  for (std::ptrdiff_t b = 0, B = blocks(); b < B; ++b) {
    const std::ptrdiff_t first = offsets[b], n = offsets[b + 1] - first;
    const int method = static_cast<int>(block_activation[b]);
    if (method == numeric::activation::General) {
      for (std::ptrdiff_t r = first; r < first + n; ++r) {
        if (numeric::fires(s[r * stride])) fire_rule(r, s[r * stride], scratch, fired);
      }
      continue;
    }
    // The heights are moved out first because `s` is both the input and the result: it is zeroed
    // here, and the call below puts back only what the method chose.
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      heights[i] = s[(first + i) * stride];
      s[(first + i) * stride] = 0.0;
    }
    numeric::activation::activate(method, block_parameters.data() + b * numeric::activation::kMostParameters,
                                  heights, n, [&](std::ptrdiff_t i, double h) {
                                    s[(first + i) * stride] = h;
                                    fire_rule(first + i, h, scratch, fired);
                                  });
  }
}

double SystemPlan::consequent_value(std::ptrdiff_t k, double h, const double* x, const double* out,
                                    std::ptrdiff_t known) const noexcept {
  // `out` and `known` matter to function consequents alone. fire() passes null and 0 for them,
  // which holds because a function consequent is always deferred and gets its value in defuzzify()
  // or in the tile.
  const PlannedConsequent& c = planned_consequents[k];
  if (c.function) return numeric::expressions::evaluate(c.set, c.samples / 2, x, out, known, h);
  if (c.inverse >= 0) {
    // A Tsukamoto output's "samples" in the plan are its range.
    const double* range = samples.data() + c.offset;
    return numeric::inverses::inverse(c.inverse, c.set, h, range[0], range[1]);
  }
  return singleton_value(c.set, c.samples, x);
}

double SystemPlan::defuzzify(std::ptrdiff_t o, const double* aggregated, const double* x,
                             const double* out) const noexcept {
  const double* m = aggregated + sample_offsets[o];
  const double* xs = samples.data() + sample_offsets[o];
  const std::ptrdiff_t n = sample_offsets[o + 1] - sample_offsets[o];
  const numeric::Strided ms = numeric::contiguous(const_cast<double*>(m), n);
  const numeric::Strided xss = numeric::contiguous(const_cast<double*>(xs), n);
  switch (static_cast<Defuzzifier>(defuzzifier[o])) {
    case Defuzzifier::Centroid: return numeric::centroid(ms, xss, n);
    case Defuzzifier::Bisector: return numeric::bisector(ms, xss, n);
    case Defuzzifier::SmallestOfMaxima:
    case Defuzzifier::MeanOfMaxima:
    case Defuzzifier::LargestOfMaxima: return of_maxima(m, xs, n, static_cast<Defuzzifier>(defuzzifier[o]));
    case Defuzzifier::WeightedMean: return weighted_mean(m, xs, n);
    case Defuzzifier::FirstPlateau: return first_plateau(m, xs, n);
    case Defuzzifier::WeightedAverage:
    case Defuzzifier::WeightedSum: {
      const bool average = static_cast<Defuzzifier>(defuzzifier[o]) == Defuzzifier::WeightedAverage;
      // Without pairs the sums were completed while the rules fired: m[0] is the sum of h z and
      // m[1] the sum of h.
      if (!pairs_of(o)) return average ? m[0] / m[1] : m[0];
      double* pairs = const_cast<double*>(aggregated) + samples.size() + kStack + pair_offset[o];
      // For an output with pairs m[0] is their count, as keep_singleton() left it.
      const auto n = static_cast<std::ptrdiff_t>(m[0]);
      if (deferred[o]) {
        // (consequent, h) -> (z, h), in the order the rules fired.
        for (std::ptrdiff_t i = 0; i < n; ++i) {
          // Overwrites the consequent's number with its value in place. So a deferred output can
          // be defuzzified only once after each aggregate(): a second time the value would be
          // taken for a consequent's number.
          pairs[2 * i] = consequent_value(static_cast<std::ptrdiff_t>(pairs[2 * i]), pairs[2 * i + 1], x, out, o);
        }
        // With no norm to merge equal values, the pairs go through the same sums as an output that
        // is not deferred.
        if (aggregation[o] < 0) {
          double sums[2] = {0.0, 0.0};
          for (std::ptrdiff_t i = 0; i < n; ++i) add_singleton(pairs[2 * i + 1], pairs[2 * i], sums, false);
          return average ? sums[0] / sums[1] : sums[0];
        }
      }
      return merged_singletons(pairs, n, static_cast<int>(aggregation[o]), average);
    }
  }
  return std::nan("");
}

// Returns true with the samples, sums or pairs of every output in the scratch and `fired` telling
// which are valued, or false when a NaN input has settled the row. `strengths` may be null; `out`
// is written only in the NaN case.
bool SystemPlan::aggregate(const double* x_in, double* scratch, double* out, double* strengths,
                           bool* fired) const noexcept {
  // The sizes once: every store through a double* may alias the plan's
  // members (the build does not assume strict aliasing).
  const std::ptrdiff_t I = inputs, T = terms(), R = rules(), O = outputs, A = accumulators;
  std::ptrdiff_t B = blocks();
  // The scratch from its start: clamped inputs, degrees, padding up to aggregated_at(), all
  // outputs' samples, the stack, the pairs, a height for each rule and the accumulators.
  double* x = scratch;
  double* degrees = x + I;
  double* aggregated = x + aggregated_at();
  double* stack = aggregated + samples.size();
  bool nan_input = false;
  // Both comparisons are false for a NaN, so clamping passes it through unchanged and only the
  // flag tells of it.
  if (clamp) {
    const double *lo = low.data(), *hi = high.data();
    for (std::ptrdiff_t i = 0; i < I; ++i) {
      const double v = x_in[i];
      nan_input |= v != v;
      x[i] = v < lo[i] ? lo[i] : (v > hi[i] ? hi[i] : v);
    }
  } else {
    for (std::ptrdiff_t i = 0; i < I; ++i) {
      const double v = x_in[i];
      nan_input |= v != v;
      x[i] = v;
    }
  }
  if (nan_input) {
    for (std::ptrdiff_t o = 0; o < O; ++o) {
      out[o] = std::nan("");
      // Marked as fired so that the NaN stands as the output's value and is not taken for a case
      // where no rule fired.
      fired[o] = true;
    }
    if (strengths) {
      for (std::ptrdiff_t r = 0; r < R; ++r) strengths[r] = std::nan("");
    }
    return false;
  }
  // Degrees once per distinct term.
  const PlannedTerm* planned = planned_terms.data();
  for (std::ptrdiff_t t = 0; t < T; ++t) {
    const PlannedTerm& term = planned[t];
    degrees[t] = numeric::shapes::degree(term.kind, term.p, term.count, x[term.input]);
  }
  for (std::ptrdiff_t o = 0; o < O; ++o) fired[o] = false;
  double* pairs = stack + kStack;
  double* heights = pairs + pair_room;
  double* accumulated = heights + R;
  // Only the accumulators need a start here. Samples, sums and pairs are begun by the first rule
  // that reaches their output, which `fired` tells.
  for (std::ptrdiff_t a = 0; a < A; ++a) accumulated[a] = 0.0;
  // Rules left out by the walk get no strength computed, so a caller that wants the strengths
  // takes the full loop.
  if (sparse && !strengths) {
    bool unit = true;
    // The trie's reasoning holds only for degrees in [0, 1]: the product of 0 and infinity is NaN,
    // and the minimum of 0 and -1 is -1. A NaN degree fails the comparison too, and the row then
    // goes through every rule.
    for (std::ptrdiff_t t = 0; t < T; ++t) unit &= degrees[t] >= 0.0 && degrees[t] <= 1.0;
    if (unit) {
      // Only the rules that may fire, in rule order (every block fires its
      // rules as they come).
      double* found = heights;
      std::ptrdiff_t count = gather(0, degrees, found, 0);
      for (std::int32_t r : unkeyed) found[count++] = r;
      // Back to rule order, on which the rounding of sums and the order of pairs depend. Rule
      // numbers are kept as doubles to share the room of the heights, which this path does not
      // need otherwise.
      std::sort(found, found + count);
      for (std::ptrdiff_t i = 0; i < count; ++i) {
        const auto r = static_cast<std::ptrdiff_t>(found[i]);
        const double s = strength(r, degrees, accumulated, stack);
        if (numeric::fires(s)) fire<false>(r, s, x, aggregated, pairs, accumulated, fired);
      }
      // The rules are done, so the loop over the blocks has nothing left to run.
      B = 0;
    }
  }
  const std::int64_t* offsets = block_offsets.data();
  for (std::ptrdiff_t b = 0; b < B; ++b) {
    const std::ptrdiff_t first = offsets[b], n = offsets[b + 1] - first;
    const int method = static_cast<int>(block_activation[b]);
    if (method == numeric::activation::General) {
      // Each rule fires as it is evaluated: a later rule reads what an
      // earlier one gave an output.
      for (std::ptrdiff_t r = first; r < first + n; ++r) {
        const double s = strength(r, degrees, accumulated, stack);
        if (strengths) strengths[r] = s;
        if (numeric::fires(s)) fire<false>(r, s, x, aggregated, pairs, accumulated, fired);
      }
      continue;
    }
    // Every height first, then the method's choice, each with its height.
    for (std::ptrdiff_t i = 0; i < n; ++i) heights[i] = strength(first + i, degrees, accumulated, stack);
    // A rule the method does not choose reports 0, whatever height it had.
    if (strengths) {
      for (std::ptrdiff_t i = 0; i < n; ++i) strengths[first + i] = 0.0;
    }
    numeric::activation::activate(method, block_parameters.data() + b * numeric::activation::kMostParameters,
                                  heights, n, [&](std::ptrdiff_t i, double h) {
                                    if (strengths) strengths[first + i] = h;
                                    fire<false>(first + i, h, x, aggregated, pairs, accumulated, fired);
                                  });
  }
  // The outputs no rule fired hold +0.0 everywhere.
  const std::int64_t* at = sample_offsets.data();
  for (std::ptrdiff_t o = 0; o < O; ++o) {
    // All bytes zero is +0.0 in a double. Without this the output would still show the samples of
    // an earlier row in the same scratch.
    if (!fired[o]) std::memset(aggregated + at[o], 0, static_cast<std::size_t>(at[o + 1] - at[o]) * sizeof(double));
  }
  return true;
}

// Gives each consequent's height and value again from the strengths of a finished evaluation, with
// the same hedges as fire() but without touching any sums. A rule that did not fire gives 0 and
// NaN; a consequent with a sampled set gives its height and NaN, having no single value.
void SystemPlan::locate(const double* x, const double* strengths, const double* out, double* heights,
                        double* values) const noexcept {
  const PlannedConsequent* c = planned_consequents.data();
  for (std::ptrdiff_t r = 0; r < rules(); ++r) {
    for (std::int64_t k = consequent_offsets[r]; k < consequent_offsets[r + 1]; ++k) {
      double h = strengths[r];
      if (!numeric::fires(h)) {
        heights[k] = 0.0;
        values[k] = std::nan("");
        continue;
      }
      for (std::ptrdiff_t i = 0; i < c[k].hedge_count; ++i) h = numeric::norms::hedge(static_cast<int>(c[k].hedges[i]), h);
      heights[k] = h;
      // The outputs must be complete in `out`: a function consequent reads them here as it did in
      // defuzzify(), only those before its own.
      values[k] = c[k].singleton ? consequent_value(k, h, x, out, c[k].output) : std::nan("");
    }
  }
}

// A rule's strength after its weight.
double SystemPlan::strength(std::ptrdiff_t r, const double* degrees, const double* accumulated,
                            double* stack) const noexcept {
  double s;
  const PlannedRule& rule = planned_rules.data()[r];
  // The shapes of classify() give what run_program() would, with the same norms and the same order
  // of operands, but without the stack.
  switch (rule.shape) {
    case Shape::Term: s = degrees[rule.a]; break;
    case Shape::And: s = numeric::norms::tnorm(rule.and_op, degrees[rule.a], degrees[rule.b]); break;
    case Shape::Or: s = numeric::norms::snorm(rule.or_op, degrees[rule.a], degrees[rule.b]); break;
    default: s = run_program(r, degrees, accumulated, stack); break;
  }
  return s * rule.weight;
}

// Where an output's samples are merged by the maximum from sets implied by
// the minimum, v = (c > s ? s : c) and r = (r > v ? r : v): a sample where
// the set c is +0.0 gives v = +0.0 for any height that fires, NaN or
// negative included, or v = s < 0, and r, which is never NaN nor -0.0
// when no set of the output holds either, stays r.  So a merge after the
// output's first visits only the samples between the set's first and last
// that are not +0.0.  Any other pair of norms, or a singleton, visits all.
void SystemPlan::live_samples() noexcept {
  // Decided for a whole output: the argument needs the running maximum to be free of NaN and -0.0,
  // so one set that breaks the rule makes every merge into that output visit all samples.
  std::vector<char> skips(static_cast<std::size_t>(outputs), 1);
  for (const PlannedConsequent& c : planned_consequents) {
    bool clean = !c.singleton && !c.function && c.inverse < 0 && c.implies == numeric::norms::Minimum &&
                 c.merges == numeric::norms::Maximum;
    for (std::ptrdiff_t i = 0; clean && i < c.samples; ++i) {
      clean = !std::isnan(c.set[i]) && !(c.set[i] == 0.0 && std::signbit(c.set[i]));
    }
    if (!clean) skips[c.output] = 0;
  }
  for (PlannedConsequent& c : planned_consequents) {
    // A set {0, 0, 0.4, 1, 0.4, 0} ends with the range from 2 up to 5. A set of zeros ends with 0
    // and 0, so a later merge of it does nothing.
    c.live_from = 0;
    c.live_to = c.samples;
    if (!skips[c.output]) continue;
    while (c.live_to > 0 && c.set[c.live_to - 1] == 0.0) --c.live_to;
    while (c.live_from < c.live_to && c.set[c.live_from] == 0.0) ++c.live_from;
  }
}

// A rule's consequents, of height s, into their outputs (with Columns,
// only those of the outputs not summed in columns).
template <bool Columns>
void SystemPlan::fire(std::ptrdiff_t r, double height, const double* x, double* aggregated, double* pairs,
                      double* accumulated, bool* fired) const noexcept {
  const PlannedConsequent* c = planned_consequents.data();
  const PlannedRule& rule = planned_rules.data()[r];
  for (std::ptrdiff_t k = rule.first_consequent, end = rule.end_consequent; k < end; ++k) {
    if (Columns && c[k].columns) continue;
    // Each consequent starts again from the rule's height, so the hedges of one do not carry over
    // to the next.
    double s = height;
    for (std::ptrdiff_t i = 0; i < c[k].hedge_count; ++i) s = numeric::norms::hedge(static_cast<int>(c[k].hedges[i]), s);
    double* into = aggregated + c[k].offset;
    // `fired` doubles as the mark that this output's part of the scratch has been begun. It is
    // read before it is set at the end of the loop, so when a rule names the same output twice,
    // the second consequent adds to the first.
    const bool first = !fired[c[k].output];
    if (c[k].singleton) {
      // A deferred output keeps the consequent, valued when it is
      // defuzzified; the others their value now (a constant's directly).
      const double z = c[k].deferred         ? static_cast<double>(k)
                       : c[k].samples == 1 && c[k].inverse < 0 ? c[k].set[0]
                                               : consequent_value(k, s, x, nullptr, 0);
      if (c[k].pairs) {
        keep_singleton(s, z, into, pairs + pair_offset[c[k].output], first);
      } else {
        add_singleton(s, z, into, first);
      }
    } else {
      // The first merge writes every sample, zeros included, over whatever the scratch held; only
      // later ones can keep to the live range.
      const std::ptrdiff_t from = first ? 0 : c[k].live_from, to = first ? c[k].samples : c[k].live_to;
      numeric::merge::implicate_and_aggregate(c[k].implies, c[k].merges, s, c[k].set + from, into + from, to - from,
                                              first);
    }
    if (c[k].accumulator >= 0) {
      double& a = accumulated[c[k].accumulator];
      // Collects the heights that a later rule's output term reads. Heights 0.3 and 0.5 give 0.8
      // where the output has no norm, and 0.5 where it merges by the maximum.
      a = c[k].merges < 0 ? a + s : numeric::norms::snorm(c[k].merges, a, s);
    }
    fired[c[k].output] = true;
  }
}

double SystemPlan::run_program(std::ptrdiff_t r, const double* degrees, const double* accumulated,
                               double* stack) const noexcept {
  // `top` is the number of values on the stack. Degrees 0.2 and 0.9 joined by a maximum leave 0.9;
  // pushing 0.5 and joining by a minimum then leaves 0.5.
  std::ptrdiff_t top = 0;
  {
    for (std::int64_t k = rule_offsets[r]; k < rule_offsets[r + 1]; ++k) {
      switch (static_cast<Op>(op[k])) {
        case Op::Term: stack[top++] = degrees[arg[k]]; break;
        case Op::Output: stack[top++] = accumulated[arg[k]]; break;
        case Op::Hedge: stack[top - 1] = numeric::norms::hedge(static_cast<int>(arg[k]), stack[top - 1]); break;
        case Op::And:
          --top;
          // After the decrement stack[top] is the operand pushed last and stack[top - 1] the one
          // before it, which is also where the result goes.
          stack[top - 1] = numeric::norms::tnorm(planned_rules[r].and_op, stack[top - 1], stack[top]);
          break;
        case Op::Or:
          --top;
          stack[top - 1] = numeric::norms::snorm(planned_rules[r].or_op, stack[top - 1], stack[top]);
          break;
      }
    }
  }
  // valid() has made sure that exactly one value is left.
  return stack[0];
}

}  // namespace ql::companion
