#pragma once
// The plan of a quorinlogic.System, read once from the plain data that
// system.py compiles, and evaluated on raw doubles: degrees once per
// distinct term, each rule's expression over them, implication and
// aggregation into every output's samples, and the defuzzification.  Runs
// no interpreter code.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace ql::companion {

enum class Defuzzifier : int {
  Centroid, Bisector, SmallestOfMaxima, MeanOfMaxima, LargestOfMaxima, WeightedMean,
  // The middle of the first run of samples at the maximum (fuzzylite's
  // MeanOfMaximum).
  FirstPlateau,
  // Takagi-Sugeno: over the rules' heights h (strength after weight) and
  // values z, sum(h z) / sum(h) and sum(h z), summed in rule order.
  WeightedAverage, WeightedSum
};
inline constexpr int kDefuzzifiers = static_cast<int>(Defuzzifier::WeightedSum) + 1;
// Their names, in the enumeration's order: quorinlogic reads them from here.
inline constexpr const char* kDefuzzifierNames[] = {"centroid", "bisector", "som", "mom", "lom", "weighted_mean",
                                                    "first_plateau",
                                                    "weighted_average", "weighted_sum"};
// Takagi-Sugeno outputs are not sampled: their two "samples" hold the
// running sums of h z and of h, and each consequent's set holds the term's
// constant (one value) or its coefficients (one per input, then the
// constant).  An output with an aggregation (not -1) first merges the
// heights of equal values with it, as Octave does: its first "sample"
// then counts the (z, h) pairs kept in the row's scratch, which are sorted
// by z, merged, and summed in that order.
inline constexpr bool singleton(int defuzzifier) noexcept {
  return defuzzifier == static_cast<int>(Defuzzifier::WeightedAverage) ||
         defuzzifier == static_cast<int>(Defuzzifier::WeightedSum);
}
static_assert(std::size(kDefuzzifierNames) == kDefuzzifiers);
// Rule programs are postfix: push a term's degree, apply a hedge to the
// top, or combine the two top values.  An output's term (of a chained
// system) pushes the degree its rules have given it so far in this row:
// the output's aggregation over their heights, from +0.0 (their sum for a
// Takagi-Sugeno output that does not merge).
enum class Op : int { Term, Hedge, And, Or, Output };
inline constexpr const char* kOpNames[] = {"term", "hedge", "and", "or", "output"};
static_assert(std::size(kOpNames) == static_cast<int>(Op::Output) + 1);

struct SystemPlan {
  std::ptrdiff_t inputs = 0;
  std::vector<double> low, high;  // per input, for clamping
  bool clamp = false;

  std::vector<std::int64_t> term_input, term_kind, term_offsets;  // offsets: terms + 1
  std::vector<double> term_params;

  std::vector<std::int64_t> op, arg, rule_offsets;  // rule_offsets: rules + 1
  std::vector<double> weight;
  // Per consequent: its output, its set, its implication, and the
  // accumulator of its term's degree that antecedents read (or -1).
  std::vector<std::int64_t> consequent_offsets, consequent_output, consequent_set, consequent_implication,
      consequent_accumulator;
  std::ptrdiff_t accumulators = 0;
  // Each consequent's hedges on the rule's height, innermost first
  // (consequent_hedge_offsets: consequents + 1, into consequent_hedges).
  std::vector<std::int64_t> consequent_hedge_offsets, consequent_hedges;
  // The rule blocks, run in order: their rules (block_offsets: blocks + 1,
  // into the rules), connectives and activation method, with the method's
  // kMostParameters parameters each.
  std::vector<std::int64_t> block_offsets, block_conjunction, block_disjunction, block_activation;
  std::vector<double> block_parameters;

  std::ptrdiff_t outputs = 0;
  std::vector<std::int64_t> sample_offsets;  // outputs + 1, into samples
  std::vector<double> samples;
  std::vector<std::int64_t> set_offsets;  // output sets + 1, into set_values
  std::vector<double> set_values;
  // Per set: -1, the monotonic kind of a Tsukamoto term (its set holds the
  // term's parameters, its value is its inverse at the height), or
  // kFunctionSet: a function() term's program, two doubles a step.
  std::vector<std::int64_t> set_kind;
  static constexpr std::int64_t kFunctionSet = -2;
  std::vector<std::int64_t> aggregation, defuzzifier;
  std::vector<double> no_fire;

  static constexpr std::ptrdiff_t kStack = 64;

  // The common programs, recognised once (classify): one term, or two terms
  // and one connective; the others run on the stack machine.
  enum class Shape : int { General, Term, And, Or };
  // The terms as the degree loop reads them, side by side.
  struct PlannedTerm {
    int kind;
    std::ptrdiff_t input, count;
    const double* p;
  };
  std::vector<PlannedTerm> planned_terms;
  // And the consequents, with what implying and aggregating them needs.
  struct PlannedConsequent {
    std::ptrdiff_t output, offset, samples;  // singleton: samples is the set's size
    const double* set;
    int implies, merges;
    bool singleton;
    std::ptrdiff_t accumulator;  // or -1
    int inverse;                 // a Tsukamoto term's kind, or -1
    const std::int64_t* hedges;  // on the height, innermost first
    std::ptrdiff_t hedge_count;
    bool function;               // a function() term's program
    // Where a singleton goes: into the output's pairs (it merges or is
    // deferred), and whether as its consequent (deferred) or its value.
    bool pairs, deferred;
    // Summed in the tile's columns (its output is in_columns).
    bool columns;
    // The samples [live_from, live_to) that a merge after the output's
    // first must visit: outside them the set is +0.0, and merging it there
    // leaves every sample as it is (see live_samples()).  All of them
    // where that cannot be shown.
    std::ptrdiff_t live_from = 0, live_to = 0;
  };
  std::vector<PlannedConsequent> planned_consequents;
  // Each rule as the evaluation reads it, in one place: its shape, its
  // block's connectives, its terms (for the common shapes), its weight and
  // its consequents.
  struct PlannedRule {
    Shape shape;
    int and_op, or_op;
    std::ptrdiff_t a, b;
    double weight;
    std::ptrdiff_t first_consequent, end_consequent;
    // Its consequents are in columns or plain (a sampled output's set, no
    // hedge, read by no antecedent): the tile merges those itself.
    bool plain;
  };
  std::vector<PlannedRule> planned_rules;
  // The deepest stack of a rule's program, for the column path's stack of
  // columns.
  std::ptrdiff_t program_depth = 0;
  // Rules that cannot fire, left out (`sparse`, where there are enough
  // rules for it to pay): a rule whose program is a conjunction of terms,
  // by the minimum or the product, has strength +-0 wherever one of its
  // terms has degree +-0 and every degree is in [0, 1], and so does not
  // fire.  Such rules are kept in a trie by their terms in program order
  // (the first kKeyed of them): node 0 is the root; node n's children are
  // entries trie_child_offsets[n] to [n + 1] of trie_child_term and
  // trie_child_node, and its rules (those whose keys end there) entries
  // trie_rule_offsets[n] to [n + 1] of trie_rules.  A row walks only the
  // children whose term's degree is not zero; the other rules
  // (`unkeyed`) are always evaluated.  The rules are then evaluated in
  // rule order, as all of them would be: only where no strength is
  // wanted, and each row checks the degrees first.
  static constexpr std::ptrdiff_t kSparseFrom = 64, kKeyed = 16;
  bool sparse = false;
  std::vector<std::int32_t> trie_child_offsets, trie_child_term, trie_child_node, trie_rule_offsets, trie_rules,
      unkeyed;
  // Per output, where its (z, h) pairs start after the stack (merging
  // Takagi-Sugeno outputs only), and the room they all take.
  std::vector<std::ptrdiff_t> pair_offset;
  std::ptrdiff_t pair_room = 0;
  // Per output: whether its values wait for its defuzzification (it has a
  // function() term, which may read the outputs defuzzified before it): its
  // pairs then hold (consequent, h).
  std::vector<char> deferred;
  bool pairs_of(std::ptrdiff_t o) const noexcept { return aggregation[o] >= 0 || deferred[o]; }
  bool classify() noexcept;

  std::ptrdiff_t terms() const noexcept { return static_cast<std::ptrdiff_t>(term_kind.size()); }
  std::ptrdiff_t rules() const noexcept { return static_cast<std::ptrdiff_t>(weight.size()); }
  std::ptrdiff_t blocks() const noexcept { return static_cast<std::ptrdiff_t>(block_activation.size()); }
  // A row's scratch: its inputs, the term degrees, the aggregated samples,
  // the stack, the kept (z, h) pairs, a block's heights and the
  // accumulators.
  // The samples start on a 64-byte line of a scratch that starts on one
  // (a vector that straddles two lines costs two accesses), and each size
  // keeps the next row's scratch on one too.
  std::ptrdiff_t aggregated_at() const noexcept { return aggregated_offset; }
  std::ptrdiff_t aggregated_offset = 0;  // set by classify()
  // Some rule's consequents are not plain (PlannedRule): the tile's rows
  // then carry their inputs for it.
  bool rows_read_inputs = false;
  std::ptrdiff_t scratch_size() const noexcept {
    return (aggregated_at() + static_cast<std::ptrdiff_t>(samples.size()) + kStack + pair_room + rules() +
            accumulators + 7) / 8 * 8;
  }

  // Checks every index and offset against the sizes; false names the first
  // inconsistency in `*why`.
  bool valid(const char** why) const noexcept;

  // One row: `x` holds `inputs` values; `out` receives `outputs` values,
  // `strengths` (if not null) every rule's strength after its weight, and
  // `fired[o]` whether a rule with a consequent for output o fired.
  void evaluate(const double* x, double* scratch, double* out, double* strengths, bool* fired) const noexcept;

  // Four rows at once, each with its own scratch: the same results as
  // evaluate(), with Centroid and WeightedMean outputs summed side by side
  // in vector lanes.
  static constexpr int kLanes = 4;
  void evaluate_lanes(const double* const* x, double* const* scratch, double* const* out, double* const* strengths,
                      bool* const* fired) const noexcept;

  // Up to tile_rows() rows at once, column by column, where the plan
  // allows it (`columnar`, set by classify()): no rule reading an output,
  // and no output whose values wait (a function() term) where some outputs
  // are summed in columns and some are not.  The degrees and the strengths
  // go column by column; where every block fires its rules as they come
  // ("general"), the outputs that are Takagi-Sugeno or Tsukamoto sums that
  // merge no values (`in_columns`) too.  The others go row by row from the
  // strengths, each block's method choosing its rules, four rows
  // defuzzified side by side.  `x` holds `rows` rows of `inputs`
  // values, `out`, `strengths` (if not null) and `fired` the rows' results
  // as evaluate() writes them, with the same bits; a tile that holds a NaN
  // input goes through evaluate() row by row.  `scratch` holds
  // tile_scratch_size() doubles.
  static constexpr std::ptrdiff_t kTile = 64;
  // Above this many rules the columns are four rows wide.
  static constexpr std::ptrdiff_t kNarrowAbove = 256;
  bool columnar = false, every_rule_fires = true;
  std::vector<char> in_columns;
  bool column_outputs = false, row_outputs = false;
  std::ptrdiff_t tile_rows() const noexcept;
  std::ptrdiff_t tile_scratch_size() const noexcept;
  // Each consequent's live samples, once its sets are planned.
  void live_samples() noexcept;
  void evaluate_tile(const double* x, std::ptrdiff_t rows, double* scratch, double* out, double* strengths,
                     bool* fired) const noexcept;
  // The tile's step for one row of the outputs not in columns, in a row's
  // scratch (its clamped inputs first): rule r fires with height s (which
  // fires) as evaluate() fires it, and `fired` says which outputs fired.
  void fire_rule(std::ptrdiff_t r, double s, double* scratch, bool* fired) const noexcept;
  // Or every block of the row, given its rules' strengths (rule r's at
  // s[r * stride]), each block's method choosing the rules that fire and
  // their heights; the strengths become the heights, as evaluate() writes
  // them.
  void activate_row(double* s, std::ptrdiff_t stride, double* scratch, bool* fired) const noexcept;
  // Then up to kLanes such rows' outputs not in columns, defuzzified (the
  // centroids and weighted means side by side) or their no_fire value.
  void defuzzify_rows(int rows, double* const* scratch, double* const* out, const bool* const* fired) const noexcept;

  // For each consequent, after evaluate() gave `strengths` and `out` for a
  // row whose clamped inputs are `x` (the start of its scratch): the height
  // it fired with (after its hedges; 0 where its rule did not fire) and,
  // for a Takagi-Sugeno output, its value (NaN for a sampled one).
  void locate(const double* x, const double* strengths, const double* out, double* heights,
              double* values) const noexcept;

  // A Takagi-Sugeno consequent's value at the height h: its constant or
  // linear combination, its Tsukamoto inverse, or its program, which reads
  // the first `known` outputs of `out`.
  double consequent_value(std::ptrdiff_t k, double h, const double* x, const double* out,
                          std::ptrdiff_t known) const noexcept;

  // Steps up to the aggregated samples, which start at
  // scratch + inputs + terms(); false when the row is settled already (a
  // NaN input).
  bool aggregate(const double* x, double* scratch, double* out, double* strengths, bool* fired) const noexcept;

 private:
  bool plan_sparse();
  std::ptrdiff_t gather(std::int32_t node, const double* degrees, double* found, std::ptrdiff_t count) const noexcept;
  double defuzzify(std::ptrdiff_t output, const double* aggregated, const double* x, const double* out) const noexcept;
  double run_program(std::ptrdiff_t rule, const double* degrees, const double* accumulated,
                     double* stack) const noexcept;
  inline double strength(std::ptrdiff_t rule, const double* degrees, const double* accumulated,
                         double* stack) const noexcept;
  template <bool Columns>
  inline void fire(std::ptrdiff_t rule, double s, const double* x, double* aggregated, double* pairs,
                   double* accumulated, bool* fired) const noexcept;
};

}  // namespace ql::companion
