// The System's explanations: each row through the plan's row path (the
// bits of evaluate()), then each consequent's height and value as
// locate() gives them, and each rule's share of every output.
#include "plan/explain.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "pool/blocks.hpp"
#include "pool/owned_array.hpp"
#include "plan/system_plan.hpp"
#include "plan/system_type.hpp"
#include "capi/numpy_api.hpp"
#include "capi/ref.hpp"
#include "numeric/firing.hpp"
#include "numeric/norms.hpp"

namespace ql::companion {

namespace {

PyArrayObject* as_array(PyObject* o) noexcept { return reinterpret_cast<PyArrayObject*>(o); }

// What a row's shares need besides the row's scratch: per consequent its
// height and value, and per consequent of one output its implied degree at
// a sample and its share of the output's mass (or of its maxima).
struct Room {
  double *heights, *values, *implied, *mass;
  std::ptrdiff_t* of_output;  // the fired consequents of the output at hand
  double *x, *merged;         // the row's clamped inputs; an output's merged samples
};

// An output's merged samples from its fired consequents' implied sets, in
// rule order from +0.0, as the plan merges them (the same norms).
void merge(const SystemPlan& p, std::ptrdiff_t o, std::ptrdiff_t fired, Room& room) noexcept {
  const std::ptrdiff_t n = p.sample_offsets[o + 1] - p.sample_offsets[o];
  const int merges = static_cast<int>(p.aggregation[o]);
  for (std::ptrdiff_t i = 0; i < n; ++i) room.merged[i] = 0.0;
  for (std::ptrdiff_t j = 0; j < fired; ++j) {
    const auto& c = p.planned_consequents[room.of_output[j]];
    const double h = room.heights[room.of_output[j]];
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      room.merged[i] = numeric::norms::snorm(merges, room.merged[i], numeric::norms::tnorm(c.implies, h, c.set[i]));
    }
  }
}

// Where a sample's merged degree goes: to the first rule whose implied
// degree is it (a maximum), to each its own degree (a sum), or shared in
// proportion to the implied degrees (any other merge).
void split(int merges, double m, const double* v, std::ptrdiff_t n, double* share) noexcept {
  using namespace numeric::norms;
  if (merges == Maximum) {
    std::ptrdiff_t owner = -1;
    for (std::ptrdiff_t j = 0; j < n && owner < 0; ++j) owner = v[j] == m ? j : -1;
    if (owner < 0) {  // NaN: the first largest
      owner = 0;
      for (std::ptrdiff_t j = 1; j < n; ++j) owner = v[j] > v[owner] ? j : owner;
    }
    for (std::ptrdiff_t j = 0; j < n; ++j) share[j] = j == owner ? m : 0.0;
    return;
  }
  if (merges == Sum) {
    for (std::ptrdiff_t j = 0; j < n; ++j) share[j] = v[j];
    return;
  }
  // Degrees that add up to 0 (of either sign) part nothing: the first
  // rule then has it all.
  double total = 0.0;
  for (std::ptrdiff_t j = 0; j < n; ++j) total = total + v[j];
  for (std::ptrdiff_t j = 0; j < n; ++j) share[j] = total != 0.0 ? m * (v[j] / total) : (j == 0 ? m : 0.0);
}

// The shares of a sampled output o of value `value`, into `into` (one per
// rule).  The centroid's and weighted mean's are each rule's part of the
// merged set's moment over the whole area; the bisector's the value in
// proportion to each rule's part of the area; the maxima's the value in
// proportion to each rule's part of the merged degree at the samples that
// hold the largest.
// One fired set's implied degrees into an output's running largest degree
// and the rule that set it (the first of equal ones: only a larger degree
// takes a sample over).
template <bool Minimum>
void take_largest(const double* __restrict set, double h, double j, double* __restrict m, double* __restrict owner,
                  std::ptrdiff_t from, std::ptrdiff_t to) noexcept {
  for (std::ptrdiff_t i = from; i < to; ++i) {
    const double v = Minimum ? (set[i] > h ? h : set[i]) : h * set[i], before = m[i];
    // A blend by arithmetic (the owners are small whole numbers), which
    // vectorises where a select of two stores would branch.
    const double larger = v > before ? 1.0 : 0.0;
    owner[i] = owner[i] + larger * (j - owner[i]);
    m[i] = v > before ? v : before;
  }
}

// The sum of a[i] where owner[i] is j (every a[i] where j < 0), in four
// running sums: the shares need no order of their own, and four chains
// overlap where one waits on each addition.
double sum_of(const double* __restrict a, const double* __restrict owner, double j, std::ptrdiff_t n) noexcept {
  double s[4] = {0.0, 0.0, 0.0, 0.0};
  std::ptrdiff_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int k = 0; k < 4; ++k) s[k] = s[k] + ((j < 0.0 || owner[i + k] == j) ? a[i + k] : 0.0);
  }
  for (; i < n; ++i) s[0] = s[0] + ((j < 0.0 || owner[i] == j) ? a[i] : 0.0);
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// The common case: merged by the maximum from sets implied by the minimum
// or the product, defuzzified by the centroid.  Each sample's degree is the
// largest implied one (from +0.0), owned by the first rule that sets it;
// `moment` holds each sample's trapezoid weight times its x.
bool centroid_of_maxima(const SystemPlan& p, std::ptrdiff_t o, const double* moment, const std::int64_t* rule_of,
                        std::ptrdiff_t fired, Room& room, double* into) noexcept {
  using namespace numeric::norms;
  if (p.aggregation[o] != Maximum || static_cast<Defuzzifier>(p.defuzzifier[o]) != Defuzzifier::Centroid) return false;
  const std::ptrdiff_t at = p.sample_offsets[o], n = p.sample_offsets[o + 1] - at;
  if (n < 2) return false;
  for (std::ptrdiff_t j = 0; j < fired; ++j) {
    const int implies = p.planned_consequents[room.of_output[j]].implies;
    if (implies != Minimum && implies != Product) return false;
  }
  const double dx = p.samples[at + 1] - p.samples[at];
  double* __restrict m = room.merged;
  double* __restrict owner = room.merged + n;
  double* __restrict weighed = room.merged + 2 * n;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    m[i] = 0.0;
    owner[i] = -1.0;
  }
  for (std::ptrdiff_t j = 0; j < fired; ++j) {
    const auto& c = p.planned_consequents[room.of_output[j]];
    const double h = room.heights[room.of_output[j]];
    if (c.implies == Minimum) {
      take_largest<true>(c.set, h, static_cast<double>(j), m, owner, c.live_from, c.live_to);
    } else {
      take_largest<false>(c.set, h, static_cast<double>(j), m, owner, 0, n);
    }
  }
  // The area in trapezoids: every sample's degree once, the two ends half.
  const double area = (sum_of(m, owner, -1.0, n) - 0.5 * (m[0] + m[n - 1])) * dx;
  if (!(area > 0.0)) return false;
  for (std::ptrdiff_t i = 0; i < n; ++i) weighed[i] = moment[at + i] * m[i];
  for (std::ptrdiff_t j = 0; j < fired; ++j) {
    into[rule_of[room.of_output[j]]] += sum_of(weighed, owner, static_cast<double>(j), n) / area;
  }
  return true;
}

void sampled_shares(const SystemPlan& p, std::ptrdiff_t o, double value, const double* moments,
                    const std::int64_t* rule_of, std::ptrdiff_t fired, Room& room, double* into) noexcept {
  if (centroid_of_maxima(p, o, moments, rule_of, fired, room, into)) return;
  const std::ptrdiff_t at = p.sample_offsets[o], n = p.sample_offsets[o + 1] - at;
  merge(p, o, fired, room);
  const double* m = room.merged;
  const double* xs = p.samples.data() + at;
  const auto which = static_cast<Defuzzifier>(p.defuzzifier[o]);
  const int merges = static_cast<int>(p.aggregation[o]);
  const bool moment = which == Defuzzifier::Centroid || which == Defuzzifier::WeightedMean;
  const bool trapezoids = which == Defuzzifier::Centroid || which == Defuzzifier::Bisector;
  double top = m[0];
  for (std::ptrdiff_t i = 1; i < n; ++i) top = m[i] > top ? m[i] : top;
  const double dx = n >= 2 ? xs[1] - xs[0] : 1.0;
  for (std::ptrdiff_t j = 0; j < fired; ++j) room.mass[j] = 0.0;
  double* share = room.mass + fired;
  double total = 0.0;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    if (!moment && !trapezoids && m[i] != top) continue;
    // The trapezoids' weight of a sample: half a cell at either end.
    const double w = trapezoids ? ((i == 0 || i == n - 1) && n >= 2 ? 0.5 * dx : dx) : 1.0;
    for (std::ptrdiff_t j = 0; j < fired; ++j) {
      const auto& c = p.planned_consequents[room.of_output[j]];
      room.implied[j] = numeric::norms::tnorm(c.implies, room.heights[room.of_output[j]], c.set[i]);
    }
    split(merges, m[i], room.implied, fired, share);
    const double by = moment ? w * xs[i] : w;
    for (std::ptrdiff_t j = 0; j < fired; ++j) room.mass[j] = room.mass[j] + by * share[j];
    total = total + w * m[i];
  }
  if (moment) {
    // The area as the centroid sums it, a cell at a time.
    double area = 0.0;
    for (std::ptrdiff_t i = 0; i + 1 < n; ++i) area = area + ((m[i] + m[i + 1]) * 0.5) * dx;
    if (which == Defuzzifier::WeightedMean) {
      area = 0.0;
      for (std::ptrdiff_t i = 0; i < n; ++i) area = area + m[i];
    }
    total = area;
  }
  if (!(total > 0.0)) {  // no mass (or NaN): the value is the first fired rule's
    into[rule_of[room.of_output[0]]] += value;
    return;
  }
  for (std::ptrdiff_t j = 0; j < fired; ++j) {
    into[rule_of[room.of_output[j]]] += moment ? room.mass[j] / total : value * (room.mass[j] / total);
  }
}

// The shares of a Takagi-Sugeno or Tsukamoto output: h z / sum(h) or h z;
// where equal values merge their heights, the merged height is shared as a
// sampled output's degree is.
void singleton_shares(const SystemPlan& p, std::ptrdiff_t o, const std::int64_t* rule_of, std::ptrdiff_t fired,
                      Room& room, double* into) noexcept {
  const bool average = static_cast<Defuzzifier>(p.defuzzifier[o]) == Defuzzifier::WeightedAverage;
  const int merges = static_cast<int>(p.aggregation[o]);
  const std::ptrdiff_t* k = room.of_output;
  double* merged = room.mass;  // each consequent's part of its value's merged height
  if (merges < 0) {
    for (std::ptrdiff_t j = 0; j < fired; ++j) merged[j] = room.heights[k[j]];
  } else {
    double* share = room.mass + fired;
    // A value that equals no other (NaN) keeps its height.
    for (std::ptrdiff_t j = 0; j < fired; ++j) merged[j] = room.heights[k[j]];
    for (std::ptrdiff_t j = 0; j < fired; ++j) {
      // Each value's group once, from its first consequent.
      const double z = room.values[k[j]];
      bool seen = false;
      for (std::ptrdiff_t i = 0; i < j && !seen; ++i) seen = room.values[k[i]] == z;
      if (seen) continue;
      std::ptrdiff_t count = 0;
      double height = 0.0;
      bool first = true;
      for (std::ptrdiff_t i = j; i < fired; ++i) {
        if (room.values[k[i]] != z) continue;
        const double h = room.heights[k[i]];
        height = first ? h : numeric::norms::snorm(merges, height, h);
        first = false;
        room.implied[count++] = h;
      }
      split(merges == numeric::norms::Maximum ? merges : -1, height, room.implied, count, share);
      count = 0;
      for (std::ptrdiff_t i = j; i < fired; ++i) {
        if (room.values[k[i]] == z) merged[i] = share[count++];
      }
    }
  }
  double bottom = 0.0;
  for (std::ptrdiff_t j = 0; j < fired; ++j) bottom = bottom + merged[j];
  for (std::ptrdiff_t j = 0; j < fired; ++j) {
    const double part = merged[j] * room.values[k[j]];
    into[rule_of[k[j]]] += average ? part / bottom : part;
  }
}

}  // namespace

PyObject* explain_rows(PyObject*, PyObject* args) noexcept {
  PyObject *plan_in, *rows_in, *want_aggregated_in;
  Py_ssize_t threads;
  int want_aggregated;
  if (!PyArg_ParseTuple(args, "OOnO", &plan_in, &rows_in, &threads, &want_aggregated_in) ||
      !read_flag(want_aggregated_in, "explain", &want_aggregated)) {
    return nullptr;
  }
  const SystemPlan* plan = system_plan_in(plan_in);
  if (!plan) return nullptr;
  const SystemPlan& p = *plan;
  Owned rows = batch_rows(rows_in, p.inputs);
  if (!rows) return nullptr;
  if (threads < 1) {
    PyErr_SetString(PyExc_SystemError, "quorinlogic._native.explain: arguments not checked");
    return nullptr;
  }
  const std::ptrdiff_t n = PyArray_DIM(as_array(rows.get()), 0), O = p.outputs, R = p.rules();
  const auto K = static_cast<std::ptrdiff_t>(p.consequent_output.size());
  const auto S = static_cast<std::ptrdiff_t>(p.samples.size());
  npy_intp out_dims[2] = {n, O}, rule_dims[2] = {n, R}, share_dims[3] = {n, O, R}, sample_dims[2] = {n, S};
  Owned outputs = Owned::steal(PyArray_SimpleNew(2, out_dims, NPY_DOUBLE));
  Owned fired = Owned::steal(PyArray_SimpleNew(2, out_dims, NPY_BOOL));
  Owned strengths = Owned::steal(PyArray_SimpleNew(2, rule_dims, NPY_DOUBLE));
  Owned shares = Owned::steal(PyArray_SimpleNew(3, share_dims, NPY_DOUBLE));
  Owned aggregated = want_aggregated ? Owned::steal(PyArray_SimpleNew(2, sample_dims, NPY_DOUBLE)) : Owned::borrow(Py_None);
  if (!outputs || !fired || !strengths || !shares || !aggregated) return nullptr;
  std::vector<std::int64_t> rule_of;
  try {
    rule_of.resize(static_cast<std::size_t>(K));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  for (std::ptrdiff_t r = 0; r < R; ++r) {
    for (std::int64_t k = p.consequent_offsets[r]; k < p.consequent_offsets[r + 1]; ++k) rule_of[k] = r;
  }
  // Each sample's part of its output's moment per degree: its trapezoid's
  // width (half a cell at either end) times its x.
  std::vector<double> moment;
  try {
    moment.resize(static_cast<std::size_t>(S));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  for (std::ptrdiff_t o = 0; o < O; ++o) {
    const std::ptrdiff_t at = p.sample_offsets[o], n = p.sample_offsets[o + 1] - at;
    const double dx = n >= 2 ? p.samples[at + 1] - p.samples[at] : 0.0;
    for (std::ptrdiff_t i = 0; i < n; ++i) moment[at + i] = ((i == 0 || i == n - 1) ? 0.5 * dx : dx) * p.samples[at + i];
  }
  // The rows as evaluate() takes them (a tile at a time where the plan
  // allows it), or with their merged sets row by row.
  const bool tiles = p.columnar && !want_aggregated;
  const std::ptrdiff_t scratch_size = tiles ? p.tile_scratch_size() : p.scratch_size();
  const std::ptrdiff_t room_size = 6 * K + p.inputs + 3 * S + 8;
  const std::ptrdiff_t workers = workers_for(n, threads);
  WorkerScratch scratch;
  if (!scratch.allocate(workers, (scratch_size + 7) / 8 * 8 + room_size)) return nullptr;
  const double* in = static_cast<const double*>(PyArray_DATA(as_array(rows.get())));
  double* out = static_cast<double*>(PyArray_DATA(as_array(outputs.get())));
  bool* fire = reinterpret_cast<bool*>(PyArray_DATA(as_array(fired.get())));
  static_assert(sizeof(npy_bool) == sizeof(bool));
  double* strength = static_cast<double*>(PyArray_DATA(as_array(strengths.get())));
  double* share = static_cast<double*>(PyArray_DATA(as_array(shares.get())));
  double* merged = want_aggregated ? static_cast<double*>(PyArray_DATA(as_array(aggregated.get()))) : nullptr;
  const std::int64_t* rule = rule_of.data();
  const bool finished = for_blocks(n, workers, [&](std::ptrdiff_t worker, std::ptrdiff_t begin, std::ptrdiff_t end) {
    double* own = scratch.of(worker);
    double* extra = own + (scratch_size + 7) / 8 * 8;
    Room room{extra, extra + K, extra + 2 * K, extra + 3 * K, reinterpret_cast<std::ptrdiff_t*>(extra + 5 * K),
              extra + 6 * K, extra + 6 * K + p.inputs};
    static_assert(sizeof(std::ptrdiff_t) == sizeof(double));
    if (tiles) {
      for (std::ptrdiff_t i = begin; i < end; i += p.tile_rows()) {
        const std::ptrdiff_t count = end - i < p.tile_rows() ? end - i : p.tile_rows();
        p.evaluate_tile(in + i * p.inputs, count, own, out + i * O, strength + i * R, fire + i * O);
      }
    }
    for (std::ptrdiff_t i = begin; i < end; ++i) {
      double *row_out = out + i * O, *row_strengths = strength + i * R;
      bool* row_fired = fire + i * O;
      const double* x = in + i * p.inputs;
      if (!tiles) {
        p.evaluate(x, own, row_out, row_strengths, row_fired);
        if (merged) std::memcpy(merged + i * S, own + p.aggregated_at(), static_cast<std::size_t>(S) * sizeof(double));
      }
      // The inputs as the rules read them.
      for (std::ptrdiff_t j = 0; j < p.inputs; ++j) {
        const double v = x[j];
        room.x[j] = p.clamp ? (v < p.low[j] ? p.low[j] : (v > p.high[j] ? p.high[j] : v)) : v;
      }
      p.locate(room.x, row_strengths, row_out, room.heights, room.values);
      for (std::ptrdiff_t o = 0; o < O; ++o) {
        double* into = share + (i * O + o) * R;
        for (std::ptrdiff_t r = 0; r < R; ++r) into[r] = 0.0;
        const double value = row_out[o];
        if (value != value) {
          for (std::ptrdiff_t r = 0; r < R; ++r) into[r] = std::nan("");
          continue;
        }
        if (!row_fired[o]) continue;
        std::ptrdiff_t count = 0;
        for (std::ptrdiff_t k = 0; k < K; ++k) {
          if (p.consequent_output[k] == o && numeric::fires(row_strengths[rule[k]])) room.of_output[count++] = k;
        }
        if (count == 0) continue;
        if (p.planned_consequents[room.of_output[0]].singleton) {
          singleton_shares(p, o, rule, count, room, into);
        } else {
          sampled_shares(p, o, value, moment.data(), rule, count, room, into);
        }
      }
    }
  });
  if (!finished) return nullptr;
  return PyTuple_Pack(5, outputs.get(), fired.get(), strengths.get(), shares.get(), aggregated.get());
}

}  // namespace ql::companion
