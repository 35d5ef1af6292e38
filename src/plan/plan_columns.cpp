// The column path of a SystemPlan: a tile of rows evaluated one step at a
// time over all of them (every term's degrees, then every rule's strength,
// then every consequent's sums), so that each step's choice of formula is
// made once per tile and the loops between vectorise.  Each row's values
// are computed by the same formulas in the same order as evaluate()
// computes them, so the bits are the same.
#include <bit>
#include <cstddef>
#include <cstdint>

#include "plan/system_plan.hpp"
#include "numeric/columns.hpp"
#include "numeric/firing.hpp"
#include "numeric/lane_steps.hpp"
#include "numeric/linear.hpp"
#include "numeric/merge.hpp"
#include "numeric/norms.hpp"
#include "numeric/portability.hpp"

namespace ql::companion {

namespace {

// The scratch of L rows, in columns of L doubles each: the clamped inputs
// as columns and as rows, the degrees, the program stack, every rule's
// strength, a consequent's heights and values, and per output the running
// sums of h z and of h and the count of the rules that fired it.  The
// four-row path (L = kLanes) uses the columns up to the strengths.
template <std::ptrdiff_t L>
struct TileLayout {
  std::ptrdiff_t inputs, rows, degrees, stack, strengths, heights, values, sums, fired, end;
  explicit TileLayout(const SystemPlan& p) noexcept {
    inputs = 0;
    rows = inputs + p.inputs * L;
    degrees = rows + p.inputs * L;
    stack = degrees + p.terms() * L;
    strengths = stack + p.program_depth * L;
    heights = strengths + p.rules() * L;
    values = heights + L;
    sums = values + L;
    fired = sums + 2 * p.outputs * L;
    end = (fired + p.outputs * L + 7) / 8 * 8;
  }
};

// Where the rule fired (s != 0), a consequent of height h and value z into
// its output's sums, which start at +0.0 as add_singleton starts them;
// `lit` counts the rules that fired.  Where it did not, +0.0 is added
// instead, which leaves every sum as it was: a sum from +0.0 is never -0.0
// (x + y is -0.0 only for two -0.0 when rounding to nearest).  Written so
// because GCC turns a choice between an old and a new sum into a branch
// per row, and vectorises this.  One loop for each way of giving h and z.
QL_ALWAYS_INLINE inline void add_one(bool fires, double h, double hz, double& moment, double& area,
                                     double& lit) noexcept {
  const double m = fires ? hz : 0.0, a = fires ? h : 0.0, f = fires ? 1.0 : 0.0;
  moment = moment + m;
  area = area + a;
  lit = lit + f;
}
// h = s (no hedges), z a constant.
QL_ALWAYS_INLINE inline void add_constant(const double* __restrict s, double z, double* __restrict moment,
                                          double* __restrict area, double* __restrict lit, std::ptrdiff_t n) noexcept {
  for (std::ptrdiff_t l = 0; l < n; ++l) {
    add_one(numeric::fires_in_lanes(s[l]), s[l], s[l] * z, moment[l], area[l], lit[l]);
  }
}
// h = s, z per row.
QL_ALWAYS_INLINE inline void add_values(const double* __restrict s, const double* __restrict z,
                                        double* __restrict moment, double* __restrict area, double* __restrict lit,
                                        std::ptrdiff_t n) noexcept {
  for (std::ptrdiff_t l = 0; l < n; ++l) {
    add_one(numeric::fires_in_lanes(s[l]), s[l], s[l] * z[l], moment[l], area[l], lit[l]);
  }
}
// h (after hedges) and z per row.
QL_ALWAYS_INLINE inline void add_hedged(const double* __restrict s, const double* __restrict h,
                                        const double* __restrict z, double* __restrict moment,
                                        double* __restrict area, double* __restrict lit, std::ptrdiff_t n) noexcept {
  for (std::ptrdiff_t l = 0; l < n; ++l) {
    add_one(numeric::fires_in_lanes(s[l]), h[l], h[l] * z[l], moment[l], area[l], lit[l]);
  }
}

// The loops between: each over pointers that do not overlap, which GCC
// cannot assume of doubles in a build without strict aliasing.
QL_ALWAYS_INLINE inline void copy(const double* __restrict a, double* __restrict b, std::ptrdiff_t n) noexcept {
  for (std::ptrdiff_t l = 0; l < n; ++l) b[l] = a[l];
}
QL_ALWAYS_INLINE inline void scaled(const double* __restrict a, double w, double* __restrict b,
                                    std::ptrdiff_t n) noexcept {
  for (std::ptrdiff_t l = 0; l < n; ++l) b[l] = a[l] * w;
}
QL_ALWAYS_INLINE inline void fill(double v, double* __restrict b, std::ptrdiff_t n) noexcept {
  for (std::ptrdiff_t l = 0; l < n; ++l) b[l] = v;
}
// m = m / a; then m = the value where a rule fired, else the output's
// value when none does.
QL_ALWAYS_INLINE inline void quotients(double* __restrict m, const double* __restrict a,
                                       std::ptrdiff_t n) noexcept {
  for (std::ptrdiff_t l = 0; l < n; ++l) m[l] = m[l] / a[l];
}
QL_ALWAYS_INLINE inline void settled(double* __restrict m, const double* __restrict lit, double none,
                                     std::ptrdiff_t n) noexcept {
  for (std::ptrdiff_t l = 0; l < n; ++l) m[l] = lit[l] > 0.0 ? m[l] : none;
}

// A consequent's heights: its rule's strengths s, or h after its hedges.
QL_ALWAYS_INLINE inline const double* heights_of(const numeric::columns::Kernels& kernels,
                                                 const SystemPlan::PlannedConsequent& c, const double* s, double* h,
                                                 std::ptrdiff_t n) noexcept {
  if (c.hedge_count == 0) return s;
  copy(s, h, n);
  for (std::ptrdiff_t i = 0; i < c.hedge_count; ++i) kernels.hedges[c.hedges[i]](h, n);
  return h;
}

// The heights and the values z of a consequent into its output's sums.
QL_ALWAYS_INLINE inline void add(const double* s, const double* heights, const double* z, double* moment,
                                 double* area, double* lit, std::ptrdiff_t n) noexcept {
  if (heights == s) {
    add_values(s, z, moment, area, lit, n);
  } else {
    add_hedged(s, heights, z, moment, area, lit, n);
  }
}

// The tile's steps for one row of the outputs not in columns, in a row's
// scratch: its clamped inputs (where a rule that is not plain reads them),
// and those outputs not fired yet.
QL_ALWAYS_INLINE inline void start_row(const SystemPlan& p, const double* __restrict x, double* __restrict scratch,
                                       bool* __restrict fired) noexcept {
  if (p.rows_read_inputs) {
    for (std::ptrdiff_t i = 0, I = p.inputs; i < I; ++i) scratch[i] = x[i];
  }
  const char* columns = p.in_columns.data();
  for (std::ptrdiff_t o = 0, O = p.outputs; o < O; ++o) fired[o] = columns[o] ? fired[o] : false;
}
// Then +0.0 in those that no rule fired.
QL_ALWAYS_INLINE inline void finish_row(const SystemPlan& p, double* scratch, const bool* fired) noexcept {
  double* aggregated = scratch + p.aggregated_at();
  const std::int64_t* at = p.sample_offsets.data();
  const char* columns = p.in_columns.data();
  for (std::ptrdiff_t o = 0, O = p.outputs; o < O; ++o) {
    if (!columns[o] && !fired[o]) fill(0.0, aggregated + at[o], at[o + 1] - at[o]);
  }
}

// A rule of height s (which fires) into a row's outputs that are not in
// columns: a plain rule's sets merged here, in the loops of the tile's
// instruction set, the others as evaluate() fires them.
QL_ALWAYS_INLINE inline void fire_row(const SystemPlan& p, std::ptrdiff_t r, double s, double* scratch,
                                      bool* fired) noexcept {
  const SystemPlan::PlannedRule& rule = p.planned_rules[r];
  if (!rule.plain) return p.fire_rule(r, s, scratch, fired);
  double* aggregated = scratch + p.aggregated_at();
  for (std::ptrdiff_t k = rule.first_consequent, end = rule.end_consequent; k < end; ++k) {
    const SystemPlan::PlannedConsequent& c = p.planned_consequents[k];
    if (c.columns) continue;
    // Read before the loop's stores, which may alias the plan.
    const std::ptrdiff_t o = c.output;
    const bool first = !fired[o];
    const std::ptrdiff_t from = first ? 0 : c.live_from, to = first ? c.samples : c.live_to;
    numeric::merge::implicate_and_aggregate_inline(c.implies, c.merges, s, c.set + from, aggregated + c.offset + from,
                                                   to - from, first);
    fired[o] = true;
  }
}

// The tile of rows without a NaN input, with one copy of the loops, in
// columns of L rows.  Every row's values are those evaluate() computes:
// the same formulas on the same operands, in the same order for each row.
template <std::ptrdiff_t L, class Isa>
QL_ALWAYS_INLINE inline void tile(const SystemPlan& p, const numeric::columns::Kernels& kernels, const double* x_in,
                                  std::ptrdiff_t n, double* scratch, double* out, double* strengths,
                                  bool* fired) noexcept {
  using Shape = SystemPlan::Shape;
  const std::ptrdiff_t I = p.inputs, T = p.terms(), R = p.rules(), O = p.outputs;
  const TileLayout<L> at(p);
  double* xc = scratch + at.inputs;
  double* xr = scratch + at.rows;
  const double *lo = p.low.data(), *hi = p.high.data();
  const bool clamp = p.clamp;
  for (std::ptrdiff_t i = 0; i < I; ++i) {
    double* column = xc + i * L;
    const double low = lo[i], high = hi[i];
    for (std::ptrdiff_t l = 0; l < n; ++l) {
      const double v = x_in[l * I + i];
      column[l] = clamp ? (v < low ? low : (v > high ? high : v)) : v;
      xr[l * I + i] = column[l];
    }
  }
  double* degrees = scratch + at.degrees;
  for (std::ptrdiff_t t = 0; t < T; ++t) {
    const SystemPlan::PlannedTerm term = p.planned_terms[t];
    kernels.degrees[term.kind](term.p, term.count, xc + term.input * L, degrees + t * L, n);
  }
  // Every rule's strength after its weight: no rule reads what another
  // gave (the plan reads no output), so all of them come first.
  double* S = scratch + at.strengths;
  double* stack = scratch + at.stack;
  for (std::ptrdiff_t r = 0; r < R; ++r) {
    // Copies, not references: every store through a double* may alias the
    // plan (see above), and they are read in every loop.
    const SystemPlan::PlannedRule rule = p.planned_rules[r];
    double* s = S + r * L;
    switch (rule.shape) {
      case Shape::Term: scaled(degrees + rule.a * L, rule.weight, s, n); continue;  // as evaluate() writes it
      case Shape::And: kernels.tnorms[rule.and_op](degrees + rule.a * L, degrees + rule.b * L, s, n); break;
      case Shape::Or: kernels.snorms[rule.or_op](degrees + rule.a * L, degrees + rule.b * L, s, n); break;
      case Shape::General: {
        // The stack machine over columns.
        std::ptrdiff_t top = 0;
        for (std::int64_t k = p.rule_offsets[r], end = p.rule_offsets[r + 1]; k < end; ++k) {
          const Op step = static_cast<Op>(p.op[k]);
          const std::int64_t argument = p.arg[k];
          switch (step) {
            case Op::Term:
            case Op::Output:  // none: the plan reads no output
              copy(degrees + argument * L, stack + (top++) * L, n);
              break;
            case Op::Hedge: kernels.hedges[argument](stack + (top - 1) * L, n); break;
            case Op::And:
            case Op::Or: {
              --top;
              double* a = stack + (top - 1) * L;
              (step == Op::And ? kernels.tnorms[rule.and_op] : kernels.snorms[rule.or_op])(a, a + L, a, n);
              break;
            }
          }
        }
        copy(stack, s, n);
        break;
      }
    }
    // x * 1.0 is x, bit for bit (no step makes a signalling NaN).
    if (rule.weight != 1.0) {
      for (std::ptrdiff_t l = 0; l < n; ++l) s[l] = s[l] * rule.weight;
    }
  }
  double* sums = scratch + at.sums;
  double* lit = scratch + at.fired;
  double* h = scratch + at.heights;
  double* z = scratch + at.values;
  if (p.column_outputs) {
    fill(0.0, sums, 2 * O * L);
    fill(0.0, lit, O * L);
    // The consequents of the outputs valued as they fire, in rule order.
    for (std::ptrdiff_t r = 0; r < R; ++r) {
      const SystemPlan::PlannedRule rule = p.planned_rules[r];
      const double* s = S + r * L;
      for (std::ptrdiff_t k = rule.first_consequent; k < rule.end_consequent; ++k) {
        const SystemPlan::PlannedConsequent c = p.planned_consequents[k];
        if (c.deferred || !c.columns) continue;
        double *moment = sums + 2 * c.output * L, *area = moment + L, *f = lit + c.output * L;
        const double* heights = heights_of(kernels, c, s, h, n);
        if (c.inverse < 0 && c.samples == 1 && heights == s) {
          add_constant(s, c.set[0], moment, area, f, n);
          continue;
        }
        if (c.inverse >= 0) {
          const double* range = p.samples.data() + c.offset;
          kernels.inverses[c.inverse](c.set, heights, range[0], range[1], z, n);
        } else if (c.samples == 1) {
          fill(c.set[0], z, n);
        } else {
          numeric::linear<L>(c.set, c.samples, xc, z, n);
        }
        add(s, heights, z, moment, area, f, n);
      }
    }
  }
  // The outputs in order; a deferred one values its consequents now, in
  // the order they fired, reading the outputs before it (all of them
  // summed in columns: classify() leaves the others to evaluate()).
  const std::ptrdiff_t K = static_cast<std::ptrdiff_t>(p.planned_consequents.size());
  for (std::ptrdiff_t o = 0; o < O && p.column_outputs; ++o) {
    if (!p.in_columns[o]) continue;
    double *moment = sums + 2 * o * L, *area = moment + L, *f = lit + o * L;
    if (p.deferred[o]) {
      for (std::ptrdiff_t k = 0, r = 0; k < K; ++k) {
        const SystemPlan::PlannedConsequent c = p.planned_consequents[k];
        if (c.output != o) continue;
        while (p.planned_rules[r].end_consequent <= k) ++r;
        const double* s = S + r * L;
        const double* heights = heights_of(kernels, c, s, h, n);
        for (std::ptrdiff_t l = 0; l < n; ++l) {
          z[l] = numeric::fires(s[l]) ? p.consequent_value(k, heights[l], xr + l * I, out + l * O, o) : 0.0;
        }
        add(s, heights, z, moment, area, f, n);
      }
    }
    if (static_cast<Defuzzifier>(p.defuzzifier[o]) == Defuzzifier::WeightedAverage) {
      quotients(moment, area, n);
    }
    settled(moment, f, p.no_fire[o], n);
    for (std::ptrdiff_t l = 0; l < n; ++l) {
      out[l * O + o] = moment[l];
      fired[l * O + o] = f[l] > 0.0;
    }
  }
  if (p.row_outputs) {
    // The sampled and the merging outputs, four rows at a time: each row's
    // rules fire into its own samples in rule order, as in evaluate(), and
    // the four are defuzzified side by side.
    double* rows_scratch = scratch + at.end;
    const std::ptrdiff_t size = p.scratch_size();
    constexpr int kLanes = SystemPlan::kLanes;
    for (std::ptrdiff_t first = 0; first < n; first += kLanes) {
      const int lanes = static_cast<int>(n - first < kLanes ? n - first : kLanes);
      double* row_scratch[kLanes];
      double* row_out[kLanes];
      bool* row_fired[kLanes];
      for (int k = 0; k < lanes; ++k) {
        row_scratch[k] = rows_scratch + k * size;
        row_out[k] = out + (first + k) * O;
        row_fired[k] = fired + (first + k) * O;
        start_row(p, xr + (first + k) * I, row_scratch[k], row_fired[k]);
      }
      if (!p.every_rule_fires) {
        for (int k = 0; k < lanes; ++k) p.activate_row(S + first + k, L, row_scratch[k], row_fired[k]);
      } else if (lanes == kLanes) {
        // Sixteen rules at a time, a bit for each rule and row that fires
        // (bit 4 r + k for rule r of the sixteen and row k), taken in
        // increasing order: each row's rules in rule order.
        constexpr std::ptrdiff_t kBlock = 64 / kLanes;
        for (std::ptrdiff_t r0 = 0; r0 < R; r0 += kBlock) {
          const std::ptrdiff_t r1 = R - r0 < kBlock ? R : r0 + kBlock;
          std::uint64_t pending = 0;
          for (std::ptrdiff_t r = r0; r < r1; ++r) {
            pending |= static_cast<std::uint64_t>(Isa::fired(S + r * L + first)) << (kLanes * (r - r0));
          }
          for (; pending != 0; pending &= pending - 1) {
            const int bit = std::countr_zero(pending);
            const int k = bit % kLanes;
            const std::ptrdiff_t r = r0 + bit / kLanes;
            fire_row(p, r, S[r * L + first + k], row_scratch[k], row_fired[k]);
          }
        }
      } else {
        for (int k = 0; k < lanes; ++k) {
          for (std::ptrdiff_t r = 0; r < R; ++r) {
            const double h = S[r * L + first + k];
            if (numeric::fires(h)) fire_row(p, r, h, row_scratch[k], row_fired[k]);
          }
        }
      }
      for (int k = 0; k < lanes; ++k) finish_row(p, row_scratch[k], row_fired[k]);
      const bool* const* done = row_fired;
      p.defuzzify_rows(lanes, row_scratch, row_out, done);
    }
  }
  if (strengths) {
    for (std::ptrdiff_t r = 0; r < R; ++r) {
      for (std::ptrdiff_t l = 0; l < n; ++l) strengths[l * R + r] = S[r * L + l];
    }
  }
}

template <std::ptrdiff_t L>
void tile_baseline(const SystemPlan& p, const double* x, std::ptrdiff_t n, double* scratch, double* out,
                   double* strengths, bool* fired) noexcept {
  tile<L, numeric::lanes::BaselineSteps>(p, numeric::columns::kBaseline, x, n, scratch, out, strengths, fired);
}

#if QL_X86_64_CLONES
template <std::ptrdiff_t L>
[[gnu::target("avx2")]] void tile_avx2(const SystemPlan& p, const double* x, std::ptrdiff_t n, double* scratch,
                                       double* out, double* strengths, bool* fired) noexcept {
  tile<L, numeric::lanes::Avx2Steps>(p, numeric::columns::kAvx2, x, n, scratch, out, strengths, fired);
}
#endif

template <std::ptrdiff_t L>
void run_tile(const SystemPlan& p, const double* x, std::ptrdiff_t n, double* scratch, double* out,
              double* strengths, bool* fired) noexcept {
#if QL_X86_64_CLONES
  if (numeric::detail::have_avx2()) return tile_avx2<L>(p, x, n, scratch, out, strengths, fired);
#endif
  tile_baseline<L>(p, x, n, scratch, out, strengths, fired);
}

template <std::ptrdiff_t L>
std::ptrdiff_t layout_end(const SystemPlan& p) noexcept {
  return TileLayout<L>(p).end;
}

}  // namespace

std::ptrdiff_t SystemPlan::tile_rows() const noexcept {
  return rules() > kNarrowAbove ? kLanes : kTile;
}

namespace {
// The columns of a plan's tiles: kTile rows, or fewer where a tile's
// strengths would outgrow the caches.
template <class F>
QL_ALWAYS_INLINE inline auto with_width(std::ptrdiff_t rows, F f) noexcept {
  switch (rows) {
    case SystemPlan::kTile: return f(std::integral_constant<std::ptrdiff_t, SystemPlan::kTile>{});
    default: return f(std::integral_constant<std::ptrdiff_t, SystemPlan::kLanes>{});
  }
}
}  // namespace

std::ptrdiff_t SystemPlan::tile_scratch_size() const noexcept {
  return with_width(tile_rows(), [this](auto w) { return layout_end<decltype(w)::value>(*this); }) +
         kLanes * scratch_size();
}

void SystemPlan::evaluate_tile(const double* x_in, std::ptrdiff_t n, double* scratch, double* out, double* strengths,
                               bool* fired) const noexcept {
  const std::ptrdiff_t I = inputs, R = rules(), O = outputs;
  const std::ptrdiff_t width = tile_rows();
  double* row_scratch = scratch + with_width(width, [this](auto w) { return layout_end<decltype(w)::value>(*this); });
  bool nan_input = false;
  for (std::ptrdiff_t k = 0; k < n * I; ++k) nan_input |= x_in[k] != x_in[k];
  if (nan_input) {
    // evaluate() settles such a row on its own; the tile's other rows with it.
    for (std::ptrdiff_t l = 0; l < n; ++l) {
      evaluate(x_in + l * I, row_scratch, out + l * O, strengths ? strengths + l * R : nullptr, fired + l * O);
    }
    return;
  }
  with_width(width, [&](auto w) { run_tile<decltype(w)::value>(*this, x_in, n, scratch, out, strengths, fired); });
  // Which NaN an operation passes on when both operands are NaN depends
  // on the order of its operands, which the compiler chooses differently
  // for the columns: a row whose rules gave an output NaN (rather than
  // none firing), or a strength NaN where they are wanted, goes through
  // evaluate() again, as for the four-row centroids.
  for (std::ptrdiff_t l = 0; l < n; ++l) {
    bool again = false;
    for (std::ptrdiff_t o = 0; o < O; ++o) again |= fired[l * O + o] && out[l * O + o] != out[l * O + o];
    if (strengths) {
      for (std::ptrdiff_t r = 0; r < R; ++r) again |= strengths[l * R + r] != strengths[l * R + r];
    }
    if (again) evaluate(x_in + l * I, row_scratch, out + l * O, strengths ? strengths + l * R : nullptr, fired + l * O);
  }
}

}  // namespace ql::companion
