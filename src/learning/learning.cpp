#include "learning/learning.hpp"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

#include "capi/numpy_api.hpp"
#include "capi/ref.hpp"
#include "pool/blocks.hpp"
#include "plan/keyword_fields.hpp"
#include "learning/learning_rows.hpp"
#include "pool/owned_array.hpp"
#include "plan/term_kinds.hpp"
#include "numeric/least_squares.hpp"
#include "numeric/shapes.hpp"
#include "numeric/term_gradients.hpp"

namespace ql::companion {

namespace {

constexpr const char* kPlan = "quorinlogic._native.LearningPlan";
// Rows per chunk: each chunk's sums are its own, added in chunk order.
constexpr std::ptrdiff_t kChunk = 256;

PyArrayObject* as_array(PyObject* o) noexcept { return reinterpret_cast<PyArrayObject*>(o); }
template <class T>
T* data(const Owned& o) noexcept {
  return static_cast<T*>(PyArray_DATA(as_array(o.get())));
}
std::ptrdiff_t size(const Owned& o) noexcept { return PyArray_SIZE(as_array(o.get())); }

bool unchecked(const char* what) noexcept {
  PyErr_Format(PyExc_SystemError, "%s: %s not checked", kPlan, what);
  return false;
}

// What every pass of one tune() reads, read and checked once: the rows and
// their targets (copies that no other code holds, read without the
// interpreter lock), the terms' kinds and where each one's parameters lie,
// each rule's term of each input.
struct Model {
  std::ptrdiff_t terms = 0, rules = 0, inputs = 0, rows = 0, order = 1, width = 2;  // width: coefficients a rule
  std::ptrdiff_t parameters = 0;  // the terms' raw parameters, all told
  std::ptrdiff_t threads = 1;
  double no_fire = 0.0;  // the output of a row where no rule fires (NaN too)
  std::vector<int> kind;
  std::vector<std::ptrdiff_t> offset, input;  // per term: its raw parameters, its input
  std::vector<std::ptrdiff_t> rule_terms;  // rules x inputs
  Owned x_rows, y_rows;
  const double* x = nullptr;
  const double* y = nullptr;
};

// The terms' parameters of one pass: raw, and prepared as the shapes take
// them.
struct Terms {
  std::vector<double> raw, prepared;
  std::vector<std::ptrdiff_t> prepared_offset;

  // Every term's degree at row n, and a bell's power, into mu and power.
  void degrees(const Model& m, std::ptrdiff_t n, double* mu, double* power) const noexcept {
    const double* row = m.x + n * m.inputs;
    for (std::ptrdiff_t t = 0; t < m.terms; ++t) {
      const std::ptrdiff_t count = prepared_offset[t + 1] - prepared_offset[t];
      mu[t] = numeric::gradients::degree(m.kind[t], prepared.data() + prepared_offset[t], count, row[m.input[t]],
                                         power + t);
    }
  }
};

// The fields of LearningPlan(**fields) as they arrive.
struct Arrival {
  std::vector<std::int64_t> kinds, offsets;
  Owned rule_terms, rows, targets;
  std::int64_t order = 0, threads = 0;
  double no_fire = 0.0;
};

// A copy of an ndarray of exactly `type` and `dims` dimensions.
template <int Type, int Dims>
bool owned_array(PyObject* v, Owned* out) noexcept {
  if (!PyArray_Check(v) || PyArray_NDIM(as_array(v)) != Dims || PyArray_TYPE(as_array(v)) != Type) return false;
  PyArray_Descr* descr = PyArray_DescrFromType(Type);
  if (!descr) return false;
  *out = Owned::steal(PyArray_FromAny(v, descr, Dims, Dims,
                                      NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_WRITEABLE |
                                          NPY_ARRAY_ENSURECOPY | NPY_ARRAY_ENSUREARRAY,
                                      nullptr));
  return static_cast<bool>(*out);
}

bool real(PyObject* v, double* out) noexcept {
  if (!PyFloat_CheckExact(v)) return false;
  *out = PyFloat_AS_DOUBLE(v);
  return true;
}

constexpr const char kIntMatrix[] = "a two-dimensional int64 array";
constexpr const char kMatrix[] = "a two-dimensional float64 array";
constexpr const char kFloat[] = "a float";

// One row a field; learn.py passes each by this name.
const fields::Field<Arrival> kFields[] = {
    {"kinds", fields::kInts, [](PyObject* v, Arrival* a) noexcept { return fields::ints(v, &a->kinds); }},
    {"offsets", fields::kInts, [](PyObject* v, Arrival* a) noexcept { return fields::ints(v, &a->offsets); }},
    {"rule_terms", kIntMatrix,
     [](PyObject* v, Arrival* a) noexcept { return owned_array<NPY_INT64, 2>(v, &a->rule_terms); }},
    {"rows", kMatrix, [](PyObject* v, Arrival* a) noexcept { return owned_array<NPY_DOUBLE, 2>(v, &a->rows); }},
    {"targets", fields::kDoubles,
     [](PyObject* v, Arrival* a) noexcept { return owned_array<NPY_DOUBLE, 1>(v, &a->targets); }},
    {"order", fields::kCount, [](PyObject* v, Arrival* a) noexcept { return fields::count(v, &a->order); }},
    {"threads", fields::kCount, [](PyObject* v, Arrival* a) noexcept { return fields::count(v, &a->threads); }},
    {"no_fire", kFloat, [](PyObject* v, Arrival* a) noexcept { return real(v, &a->no_fire); }},
};

// The model of the fields, checked against each other (learn.py makes them
// consistent: what is not is a SystemError).
bool make_model(Arrival* a, Model* m) noexcept {
  PyArrayObject* ra = as_array(a->rows.get());
  PyArrayObject* rt = as_array(a->rule_terms.get());
  if (PyArray_DIM(ra, 0) != size(a->targets) || PyArray_DIM(rt, 1) != PyArray_DIM(ra, 1) || PyArray_DIM(ra, 1) < 1 ||
      PyArray_DIM(rt, 0) < 1 || a->offsets.size() != a->kinds.size() + 1 || (a->order != 0 && a->order != 1) ||
      a->threads < 1) {
    return unchecked("shapes");
  }
  m->terms = static_cast<std::ptrdiff_t>(a->kinds.size());
  m->inputs = PyArray_DIM(ra, 1);
  m->rows = PyArray_DIM(ra, 0);
  m->rules = PyArray_DIM(rt, 0);
  m->order = static_cast<std::ptrdiff_t>(a->order);
  m->width = m->order == 1 ? m->inputs + 1 : 1;
  m->threads = static_cast<std::ptrdiff_t>(a->threads);
  m->no_fire = a->no_fire;
  const std::int64_t* o = a->offsets.data();
  try {
    m->kind.assign(static_cast<std::size_t>(m->terms), 0);
    m->offset.assign(static_cast<std::size_t>(m->terms + 1), 0);
    m->input.assign(static_cast<std::size_t>(m->terms), -1);
    if (o[0] != 0) return unchecked("offsets");
    for (std::ptrdiff_t t = 0; t < m->terms; ++t) {
      const std::int64_t k = a->kinds[static_cast<std::size_t>(t)];
      if (o[t + 1] < o[t] || !numeric::gradients::learnable(k < 0 || k > INT32_MAX ? -1 : static_cast<int>(k))) {
        return unchecked("terms");
      }
      m->kind[t] = static_cast<int>(k);
      m->offset[t + 1] = static_cast<std::ptrdiff_t>(o[t + 1]);
    }
    m->parameters = m->offset[m->terms];
    const std::int64_t* terms_of = data<std::int64_t>(a->rule_terms);
    m->rule_terms.assign(terms_of, terms_of + size(a->rule_terms));
    for (std::ptrdiff_t r = 0; r < m->rules; ++r) {
      for (std::ptrdiff_t i = 0; i < m->inputs; ++i) {
        const std::int64_t t = terms_of[r * m->inputs + i];
        if (t < 0 || t >= m->terms) return unchecked("rule terms");
        // A term reads one input.
        if (m->input[t] != -1 && m->input[t] != i) return unchecked("rule terms");
        m->input[t] = i;
      }
    }
    for (std::ptrdiff_t t = 0; t < m->terms; ++t) {
      if (m->input[t] == -1) m->input[t] = 0;  // in no rule: its degree is unread
    }
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
  m->x_rows = std::move(a->rows);
  m->y_rows = std::move(a->targets);
  m->x = data<double>(m->x_rows);
  m->y = data<double>(m->y_rows);
  return true;
}

// The terms' parameters of a pass (a one-dimensional float64 array of the
// model's length), each term's checked against the table of kinds.
bool read_terms(const Model& m, PyObject* params, Terms* t) noexcept {
  if (!fields::doubles(params, &t->raw)) {
    if (PyErr_Occurred()) return false;
    PyErr_Format(PyExc_TypeError, "%s: the parameters must be %s, not %.100s", kPlan, fields::kDoubles,
                 Py_TYPE(params)->tp_name);
    return false;
  }
  if (static_cast<std::ptrdiff_t>(t->raw.size()) != m.parameters) return unchecked("parameters");
  try {
    t->prepared_offset.assign(static_cast<std::size_t>(m.terms + 1), 0);
    for (std::ptrdiff_t k = 0; k < m.terms; ++k) {
      const std::ptrdiff_t count = m.offset[k + 1] - m.offset[k];
      if (!check_term(m.kind[k], t->raw.data() + m.offset[k], count, nullptr)) return false;
      t->prepared_offset[k + 1] = t->prepared_offset[k] + numeric::shapes::prepared_count(m.kind[k], count);
    }
    t->prepared.assign(static_cast<std::size_t>(t->prepared_offset[m.terms]), 0.0);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
  for (std::ptrdiff_t k = 0; k < m.terms; ++k) {
    numeric::shapes::prepare(m.kind[k], t->raw.data() + m.offset[k], m.offset[k + 1] - m.offset[k],
                             t->prepared.data() + t->prepared_offset[k]);
  }
  return true;
}

// The doubles of a worker's scratch for the passes below, aligned for a
// Lane (as WorkerScratch aligns it).
constexpr std::ptrdiff_t scratch_doubles(std::ptrdiff_t rules, std::ptrdiff_t inputs, std::ptrdiff_t terms) noexcept {
  return (2 * rules + 2 * inputs + 2 * terms) * learning_rows::kLanes;
}

// What a pass asks for, in bytes (in doubles, which cannot overflow), to
// say so where it cannot have it.
struct Room {
  double least_squares = 0, design = 0, total = 0;  // design: each worker's
  std::ptrdiff_t workers = 0;
};

Room room_of(const Model& m, bool solve, std::ptrdiff_t chunks, std::ptrdiff_t G, std::ptrdiff_t unit,
             std::ptrdiff_t workers, std::ptrdiff_t design_doubles) noexcept {
  namespace ls = numeric::least_squares;
  constexpr double kDouble = sizeof(double), kPage = 4096 / sizeof(double);
  const double N = static_cast<double>(m.rows), P = static_cast<double>(m.rules * m.width);
  Room room;
  room.workers = workers;
  const double scratch = std::ceil(scratch_doubles(m.rules, m.inputs, m.terms) / kPage) * kPage;
  double doubles = 2 * N * static_cast<double>(m.terms) + static_cast<double>(chunks) * (G + 2) + G;
  if (solve) {
    const std::ptrdiff_t n = m.rules * m.width, stacked = ls::stacked_rows(m.rows, n, unit);
    // The first reduction, where there is one, holds its stack beside this.
    const std::ptrdiff_t reduced = stacked > n ? ls::stacked_rows(stacked, n, ls::chunk_rows(n)) : 0;
    room.least_squares = static_cast<double>(stacked + reduced) * (P + 1);
    room.design = static_cast<double>(design_doubles);
    doubles += room.least_squares + static_cast<double>(workers) * room.design;
  }
  doubles += static_cast<double>(workers) * scratch;
  room.least_squares *= kDouble;
  room.design *= kDouble;
  room.total = doubles * kDouble;
  return room;
}

// The machine's memory in bytes (infinity where it cannot be told).
double physical_memory() noexcept {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) return static_cast<double>(pages) * static_cast<double>(page);
#endif
  return HUGE_VAL;
}

// A count (never negative) with its thousands marked, as the learning's
// other messages write them.
std::string grouped(std::ptrdiff_t n) {
  char text[32];
  char* p = text + sizeof text - 1;
  *p = '\0';
  auto rest = static_cast<unsigned long long>(n);
  int digits = 0;
  do {
    if (digits > 0 && digits % 3 == 0) *--p = ',';
    *--p = static_cast<char>('0' + rest % 10);
    rest /= 10;
    ++digits;
  } while (rest > 0);
  return p;
}

std::string amount(double bytes) {
  char text[32];
  if (bytes >= 1e9) {
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  } else {
    std::snprintf(text, sizeof text, "%.0f MB", std::ceil(bytes / 1e6));
  }
  return text;
}

// A MemoryError that says what the pass asked for and for what: more
// than the machine has, or than it could have (`later`: once it held it,
// for solving the least squares).  Returns false.
bool no_room(const Model& m, const Room& room, bool later) noexcept {
  try {
    std::string text = "the pass over " + grouped(m.rows) + " rows of " + grouped(m.rules) + " rules of " +
                       grouped(m.width) + " coefficients asks for " + amount(room.total);
    if (room.design > 0) {
      text += ": " + amount(room.least_squares) + " for the least squares of " + grouped(m.rules * m.width) +
              " unknowns and " + amount(room.design) + " for the design of each of " + grouped(room.workers) +
              (room.workers == 1 ? " worker" : " workers");
    }
    const double machine = physical_memory();
    if (later) {
      text += ", and could not have more to solve the least squares";
    } else if (room.total > machine) {
      text += ", more than this machine's " + amount(machine);
    } else {
      text += ", more than it could have";
    }
    PyErr_SetString(PyExc_MemoryError, text.c_str());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  }
  return false;
}

// What the design pass reads, by value (as the error pass's, below).
struct DesignPass {
  const std::ptrdiff_t* rule_term;
  const double *degrees, *x, *y;
  std::ptrdiff_t rules, terms, inputs, width;
};

// The least squares' design of rows [begin, end), column-major from a
// (leading dimension lda), and their targets in b: column r W + j holds
// the row's normalised strength of rule r times input j, times 1 for the
// constant at j = k.  `scratch` holds scratch_doubles() doubles.
QL_ALWAYS_INLINE inline void design_body(const DesignPass d, double* scratch, double* __restrict a, std::ptrdiff_t lda,
                                         double* __restrict b, std::ptrdiff_t begin, std::ptrdiff_t end) noexcept {
  using learning_rows::Lane;
  using learning_rows::lane;
  const std::ptrdiff_t R = d.rules, T = d.terms, k = d.inputs, W = d.width;
  Lane* __restrict w = reinterpret_cast<Lane*>(scratch);
  Lane* __restrict mu = w + R;
  Lane* __restrict x = mu + T;
  for (std::ptrdiff_t first = begin; first < end; first += learning_rows::kLanes) {
    const int count = static_cast<int>(end - first < learning_rows::kLanes ? end - first : learning_rows::kLanes);
    const std::ptrdiff_t i = first - begin;
    learning_rows::load_block(d.degrees, T, d.x, k, first, count, mu, x);
    Lane total;
    learning_rows::strengths(d.rule_term, R, k, mu, w, &total);
    for (int l = 0; l < count; ++l) b[i + l] = d.y[first + l];
    for (std::ptrdiff_t r = 0; r < R; ++r) {
      // A row where no rule fires says nothing of the consequents: a
      // row of zeros.
      const Lane share = w[r] / total;
      double values[learning_rows::kLanes];
      for (int l = 0; l < learning_rows::kLanes; ++l) values[l] = lane(total, l) == 0.0 ? 0.0 : lane(share, l);
      Lane normal;
      learning_rows::from_rows(values, 1, learning_rows::kLanes, &normal);
      for (std::ptrdiff_t j = 0; j + 1 < W; ++j) learning_rows::to_rows(a + (r * W + j) * lda + i, normal * x[j], count);
      learning_rows::to_rows(a + (r * W + W - 1) * lda + i, normal, count);
    }
  }
}

void design_baseline(const DesignPass d, double* scratch, double* a, std::ptrdiff_t lda, double* b,
                     std::ptrdiff_t begin, std::ptrdiff_t end) noexcept {
  design_body(d, scratch, a, lda, b, begin, end);
}
#if QL_X86_64_CLONES
[[gnu::target("avx2")]] void design_avx2(const DesignPass d, double* scratch, double* a, std::ptrdiff_t lda,
                                         double* b, std::ptrdiff_t begin, std::ptrdiff_t end) noexcept {
  design_body(d, scratch, a, lda, b, begin, end);
}
#endif
void design(const DesignPass& d, double* scratch, double* a, std::ptrdiff_t lda, double* b, std::ptrdiff_t begin,
            std::ptrdiff_t end) noexcept {
#if QL_X86_64_CLONES
  if (numeric::detail::have_avx2()) return design_avx2(d, scratch, a, lda, b, begin, end);
#endif
  design_baseline(d, scratch, a, lda, b, begin, end);
}

// What the error pass reads, by value: the build does not assume strict
// aliasing, so fields reached through a pointer would be read again after
// every store.
struct ErrorPass {
  const std::ptrdiff_t* rule_term;
  const std::ptrdiff_t *term_offset, *term_input;
  const int* term_kind;
  const double *raw, *x, *y, *degrees, *powers, *consequents;
  double no_fire;  // the output where no rule fires (NaN too)
  std::ptrdiff_t rules, terms, inputs, width, order, first_consequent;
  bool gradient, solved;
};

// Rows [begin, end) into sums: the squared error, then its gradient by
// every raw parameter and (unless the consequents were just solved) every
// coefficient, a block of rows at a time.  Returns the rows where no rule
// fires.  `scratch` holds scratch_doubles() doubles.
QL_ALWAYS_INLINE inline std::ptrdiff_t error_and_gradient_body(const ErrorPass p, double* scratch,
                                                               double* __restrict sums, std::ptrdiff_t begin,
                                                               std::ptrdiff_t end) noexcept {
  using learning_rows::Lane;
  using learning_rows::lane;
  const std::ptrdiff_t R = p.rules, T = p.terms, k = p.inputs, W = p.width;
  Lane* __restrict w = reinterpret_cast<Lane*>(scratch);
  Lane* __restrict f = w + R;
  Lane* __restrict after = f + R;  // k values: the products of the degrees after each
  Lane* __restrict dmu = after + k;
  Lane* __restrict mu = dmu + T;
  Lane* __restrict x = mu + T;
  std::ptrdiff_t unfired = 0;
  for (std::ptrdiff_t first = begin; first < end; first += learning_rows::kLanes) {
    const int count = static_cast<int>(end - first < learning_rows::kLanes ? end - first : learning_rows::kLanes);
    learning_rows::load_block(p.degrees, T, p.x, k, first, count, mu, x);
    Lane total;
    learning_rows::strengths(p.rule_term, R, k, mu, w, &total);
    // A row where no rule fires has the System's output for it, no_fire,
    // which no parameter moves: its error counts, its gradient is 0.
    bool fires[learning_rows::kLanes];
    bool any = false;
    for (int l = 0; l < learning_rows::kLanes; ++l) {
      fires[l] = l < count && lane(total, l) != 0.0;
      any = any || fires[l];
    }
    Lane yhat;
    learning_rows::splat(0.0, &yhat);
    Lane e = yhat, e2 = yhat;
    if (any) {
      for (std::ptrdiff_t r = 0; r < R; ++r) {
        learning_rows::rule_value(p.consequents + r * W, p.order, x, k, &f[r]);
        yhat = yhat + (w[r] / total) * f[r];
      }
      Lane target;
      learning_rows::from_rows(p.y + first, 1, count, &target);
      e = yhat - target;
      e2 = e * e;
    }
    for (int l = 0; l < count; ++l) {
      if (fires[l]) {
        sums[0] = sums[0] + lane(e2, l);
      } else {
        const double miss = p.no_fire - p.y[first + l];
        sums[0] = sums[0] + miss * miss;
        ++unfired;
      }
    }
    if (!any || !p.gradient) continue;
    // d(e^2)/d mu_t, through each rule that reads term t: the product
    // of the rule's other degrees (those before it times those after).
    for (std::ptrdiff_t t = 0; t < T; ++t) learning_rows::splat(0.0, &dmu[t]);
    Lane two, one;
    learning_rows::splat(2.0, &two);
    learning_rows::splat(1.0, &one);
    const Lane twice_e = two * e;
    for (std::ptrdiff_t r = 0; r < R; ++r) {
      const Lane dw = twice_e * (f[r] - yhat) / total;
      const std::ptrdiff_t* __restrict terms_of = p.rule_term + r * k;
      after[k - 1] = one;
      for (std::ptrdiff_t i = k - 1; i > 0; --i) after[i - 1] = after[i] * mu[terms_of[i]];
      Lane before = one;
      for (std::ptrdiff_t i = 0; i < k; ++i) {
        dmu[terms_of[i]] = dmu[terms_of[i]] + dw * (before * after[i]);
        before = before * mu[terms_of[i]];
      }
      if (p.solved) continue;  // the least squares has just made this gradient 0
      const Lane by_normal = twice_e * (w[r] / total);
      double* gc = sums + 1 + p.first_consequent + r * W;
      for (std::ptrdiff_t j = 0; j + 1 < W; ++j) {
        const Lane change = by_normal * x[j];
        for (int l = 0; l < count; ++l) {
          if (fires[l]) gc[j] = gc[j] + lane(change, l);
        }
      }
      for (int l = 0; l < count; ++l) {
        if (fires[l]) gc[W - 1] = gc[W - 1] + lane(by_normal, l);
      }
    }
    for (std::ptrdiff_t t = 0; t < T; ++t) {
      double* gp = sums + 1 + p.term_offset[t];
      const double* raw = p.raw + p.term_offset[t];
      const std::ptrdiff_t count_of = p.term_offset[t + 1] - p.term_offset[t];
      Lane g[4], power;
      learning_rows::from_rows(p.powers + first * T + t, T, count, &power);
      numeric::gradients::degree_gradient(p.term_kind[t], raw, x[p.term_input[t]], mu[t], power, g);
      for (int l = 0; l < count; ++l) {
        const double d = lane(dmu[t], l);
        if (!fires[l] || d == 0.0) continue;
        for (std::ptrdiff_t q = 0; q < count_of; ++q) gp[q] = gp[q] + d * lane(g[q], l);
      }
    }
  }
  return unfired;
}

std::ptrdiff_t error_and_gradient_baseline(const ErrorPass p, double* scratch, double* sums, std::ptrdiff_t begin,
                                           std::ptrdiff_t end) noexcept {
  return error_and_gradient_body(p, scratch, sums, begin, end);
}
#if QL_X86_64_CLONES
// The same operations in wider vectors: the same result.
[[gnu::target("avx2")]] std::ptrdiff_t error_and_gradient_avx2(const ErrorPass p, double* scratch, double* sums,
                                                               std::ptrdiff_t begin, std::ptrdiff_t end) noexcept {
  return error_and_gradient_body(p, scratch, sums, begin, end);
}
#endif
std::ptrdiff_t error_and_gradient(const ErrorPass& p, double* scratch, double* sums, std::ptrdiff_t begin,
                                  std::ptrdiff_t end) noexcept {
#if QL_X86_64_CLONES
  if (numeric::detail::have_avx2()) return error_and_gradient_avx2(p, scratch, sums, begin, end);
#endif
  return error_and_gradient_baseline(p, scratch, sums, begin, end);
}

// What a pass gives: each rule's coefficients (solved, or as given), the
// sum of squared errors, the gradients asked for, the least squares' rank
// (-1 unless solved) and the rows where no rule fires.
struct Outcome {
  Owned consequents, premise, coefficient;
  double sse = 0.0;
  std::ptrdiff_t rank = -1, unfired = 0;
};

// One pass of the plan's model over its rows for these parameters.  With
// `consequents_in` null, the consequents are first replaced by the
// least-squares solution for these terms (the consequents' gradient is
// then 0: none is given).  False with an exception.
bool run_pass(const Model& m, PyObject* params, PyObject* consequents_in, bool gradient, Outcome* out) noexcept {
  const bool solve = consequents_in == nullptr;
  Terms terms;
  if (!read_terms(m, params, &terms)) return false;
  // A copy that no other code holds: read without the interpreter lock.
  Owned consequents;
  if (solve) {
    npy_intp dims[2] = {m.rules, m.width};
    consequents = Owned::steal(PyArray_SimpleNew(2, dims, NPY_DOUBLE));
    if (!consequents) return false;
  } else {
    if (!owned_array<NPY_DOUBLE, 2>(consequents_in, &consequents)) {
      if (PyErr_Occurred()) return false;
      PyErr_Format(PyExc_TypeError, "%s: the consequents must be %s, not %.100s", kPlan, kMatrix,
                   Py_TYPE(consequents_in)->tp_name);
      return false;
    }
    if (PyArray_DIM(as_array(consequents.get()), 0) != m.rules ||
        PyArray_DIM(as_array(consequents.get()), 1) != m.width) {
      return unchecked("consequents");
    }
  }
  const std::ptrdiff_t threads = m.threads;
  const double no_fire = m.no_fire;
  double* c = data<double>(consequents);
  const std::ptrdiff_t N = m.rows, R = m.rules, T = m.terms, W = m.width, P = R * W;
  const std::ptrdiff_t G = m.parameters + P;  // the gradient's length
  const std::ptrdiff_t chunks = (N + kChunk - 1) / kChunk;
  // With `solve`, the first pass goes in the least squares' chunks.
  const std::ptrdiff_t unit = solve ? numeric::least_squares::chunk_rows(P) : kChunk;
  const std::ptrdiff_t units = (N + unit - 1) / unit;
  // No more workers than pieces of work (the scratch is per worker).
  const std::ptrdiff_t pieces = units > chunks ? units : (chunks > 0 ? chunks : 1);
  const std::ptrdiff_t workers = threads < pieces ? threads : pieces;
  // Room for the largest piece: a unit, or all the rows where they are fewer.
  const std::ptrdiff_t design_doubles = numeric::least_squares::block_doubles(unit < N ? unit : N, P);
  const Room room = room_of(m, solve != 0, chunks, G, unit, workers, design_doubles);
  if (room.total > physical_memory()) return no_room(m, room, false);
  // Written before read, on the workers (not zeroed here).
  std::unique_ptr<double[]> mu, power, partial;
  std::unique_ptr<std::ptrdiff_t[]> unfired;
  std::vector<double> total;
  numeric::least_squares::Stack stack;
  WorkerScratch scratch, designs;
  try {
    mu.reset(new double[static_cast<std::size_t>(N * T)]);
    power.reset(new double[static_cast<std::size_t>(N * T)]);
    partial.reset(new double[static_cast<std::size_t>(chunks * (G + 1))]);
    unfired.reset(new std::ptrdiff_t[static_cast<std::size_t>(chunks)]);
    total.assign(static_cast<std::size_t>(G), 0.0);
    if (solve) stack.hold(N, P, unit);
  } catch (const std::bad_alloc&) {
    return no_room(m, room, false);
  }
  if (!scratch.allocate(workers, scratch_doubles(R, m.inputs, T)) ||
      (solve && !designs.allocate(workers, design_doubles))) {
    PyErr_Clear();
    return no_room(m, room, false);
  }
  // The degrees of every row, once; with `solve`, each chunk's design,
  // triangularised into the stack.
  const DesignPass design_pass{m.rule_terms.data(), mu.get(), m.x, m.y, R, T, m.inputs, W};
  bool finished = for_items(units, workers, [&](std::ptrdiff_t worker, std::ptrdiff_t item) {
    const std::ptrdiff_t begin = item * unit, end = begin + unit < N ? begin + unit : N, rows = end - begin;
    for (std::ptrdiff_t n = begin; n < end; ++n) terms.degrees(m, n, mu.get() + n * T, power.get() + n * T);
    if (!solve) return;
    double* a = designs.of(worker);
    const std::ptrdiff_t lda = numeric::least_squares::padded(rows);
    double* b = a + lda * P;
    design(design_pass, scratch.of(worker), a, lda, b, begin, end);
    numeric::least_squares::reduce_chunk(a, lda, rows, P, b, stack.a.get(), stack.rows, stack.b.get(),
                                         item * (unit < P ? unit : P));
  });
  if (!finished) return false;
  std::ptrdiff_t rank = -1;
  if (solve) {
    std::vector<double> solution;
    const auto for_each = [&](std::ptrdiff_t count, auto&& f) {
      return for_items(count, workers, [&](std::ptrdiff_t, std::ptrdiff_t i) { f(i); });
    };
    try {
      solution.assign(static_cast<std::size_t>(P), 0.0);
      if (!numeric::least_squares::reduce(&stack, P, for_each)) return false;
    } catch (const std::bad_alloc&) {
      return no_room(m, room, true);
    }
    PyThreadState* saved = PyEval_SaveThread();
    bool failed = false;
    try {
      // The rank as lstsq judges it for the whole design.
      const double rcond = DBL_EPSILON * static_cast<double>(N > P ? N : P);
      rank = numeric::least_squares::solve_stack(&stack, P, rcond, solution.data());
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    PyEval_RestoreThread(saved);
    if (failed) return no_room(m, room, true);
    for (std::ptrdiff_t q = 0; q < P; ++q) c[q] = solution[q];
  }
  // The error and its gradient, chunk by chunk.
  const std::ptrdiff_t first_consequent = m.parameters;
  const ErrorPass pass{m.rule_terms.data(), m.offset.data(), m.input.data(), m.kind.data(), terms.raw.data(),
                       m.x, m.y, mu.get(), power.get(), c, no_fire, R, T, m.inputs, W, m.order,
                       first_consequent, gradient != 0, solve != 0};
  finished = for_items(chunks, workers, [&](std::ptrdiff_t worker, std::ptrdiff_t chunk) {
    double* sums = partial.get() + chunk * (G + 1);
    for (std::ptrdiff_t q = 0; q <= G; ++q) sums[q] = 0.0;
    const std::ptrdiff_t end = (chunk + 1) * kChunk < N ? (chunk + 1) * kChunk : N;
    unfired[chunk] = error_and_gradient(pass, scratch.of(worker), sums, chunk * kChunk, end);
  });
  if (!finished) return false;
  double sse = 0.0;
  std::ptrdiff_t none_fire = 0;
  for (std::ptrdiff_t chunk = 0; chunk < chunks; ++chunk) {
    const double* sums = partial.get() + chunk * (G + 1);
    sse = sse + sums[0];
    none_fire += unfired[chunk];
    for (std::ptrdiff_t q = 0; q < G; ++q) total[q] = total[q] + sums[1 + q];
  }
  Owned premise, coefficient;
  if (gradient) {
    npy_intp pd[1] = {first_consequent};
    premise = Owned::steal(PyArray_SimpleNew(1, pd, NPY_DOUBLE));
    if (!premise) return false;
    for (std::ptrdiff_t q = 0; q < first_consequent; ++q) data<double>(premise)[q] = total[q];
  }
  if (gradient && !solve) {
    npy_intp cd[2] = {R, W};
    coefficient = Owned::steal(PyArray_SimpleNew(2, cd, NPY_DOUBLE));
    if (!coefficient) return false;
    for (std::ptrdiff_t q = 0; q < P; ++q) data<double>(coefficient)[q] = total[first_consequent + q];
  }
  out->consequents = std::move(consequents);
  out->premise = std::move(premise);
  out->coefficient = std::move(coefficient);
  out->sse = sse;
  out->rank = rank;
  out->unfired = none_fire;
  return true;
}

struct PlanObject {
  PyObject_HEAD
  Model* model;
};

const Model& model_of(PyObject* self) noexcept { return *reinterpret_cast<PlanObject*>(self)->model; }

PyObject* plan_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  Arrival arrival;
  if (!fields::read("LearningPlan", args, kwargs, kFields, &arrival)) return nullptr;
  std::unique_ptr<Model> model(new (std::nothrow) Model);
  if (!model) return PyErr_NoMemory();
  if (!make_model(&arrival, model.get())) return nullptr;
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  reinterpret_cast<PlanObject*>(self)->model = model.release();
  return self;
}

void plan_dealloc(PyObject* self) noexcept {
  delete reinterpret_cast<PlanObject*>(self)->model;
  Py_TYPE(self)->tp_free(self);
}

// hybrid(params) -> (consequents, sse, parameter gradient, rank, unfired):
// the consequents solved by least squares, then the error and its
// gradient by every parameter.
PyObject* plan_hybrid(PyObject* self, PyObject* params) noexcept {
  Outcome o;
  if (!run_pass(model_of(self), params, nullptr, true, &o)) return nullptr;
  return Py_BuildValue("(OdOnn)", o.consequents.get(), o.sse, o.premise.get(), o.rank, o.unfired);
}

// gradient(params, consequents) -> (sse, parameter gradient, consequent
// gradient, unfired).
PyObject* plan_gradient(PyObject* self, PyObject* args) noexcept {
  PyObject *params, *consequents;
  if (!PyArg_ParseTuple(args, "OO:gradient", &params, &consequents)) return nullptr;
  Outcome o;
  if (!run_pass(model_of(self), params, consequents, true, &o)) return nullptr;
  return Py_BuildValue("(dOOn)", o.sse, o.premise.get(), o.coefficient.get(), o.unfired);
}

// error(params, consequents) -> (sse, unfired).
PyObject* plan_error(PyObject* self, PyObject* args) noexcept {
  PyObject *params, *consequents;
  if (!PyArg_ParseTuple(args, "OO:error", &params, &consequents)) return nullptr;
  Outcome o;
  if (!run_pass(model_of(self), params, consequents, false, &o)) return nullptr;
  return Py_BuildValue("(dn)", o.sse, o.unfired);
}

PyMethodDef plan_methods[] = {
    {"hybrid", plan_hybrid, METH_O, nullptr},
    {"gradient", plan_gradient, METH_VARARGS, nullptr},
    {"error", plan_error, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject LearningPlanType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "quorinlogic._native.LearningPlan",
    .tp_basicsize = sizeof(PlanObject),
    .tp_itemsize = 0,
    .tp_dealloc = plan_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "What every pass of one quorinlogic.learn.tune() reads, made once (by tune, not by hand).",
    .tp_methods = plan_methods,
    .tp_new = plan_new,
};

PyObject* least_squares(PyObject*, PyObject* args) noexcept {
  PyObject *a_in, *b_in;
  Py_ssize_t threads = 1;
  if (!PyArg_ParseTuple(args, "OO|n:least_squares", &a_in, &b_in, &threads)) return nullptr;
  Owned a = owned_float64(a_in, 2, 2), b = owned_float64(b_in, 1, 1);
  if (!a || !b) return nullptr;
  const std::ptrdiff_t M = PyArray_DIM(as_array(a.get()), 0), N = PyArray_DIM(as_array(a.get()), 1);
  if (size(b) != M || threads < 1) {
    PyErr_SetString(PyExc_ValueError, "least_squares: b needs one value per row of a, and threads one at least");
    return nullptr;
  }
  npy_intp dims[1] = {N};
  Owned x = Owned::steal(PyArray_SimpleNew(1, dims, NPY_DOUBLE));
  if (!x) return nullptr;
  std::ptrdiff_t rank;
  try {
    // Column-major, as the solver reads it.
    numeric::least_squares::Stack problem;
    problem.hold_rows(M, N);
    for (std::ptrdiff_t i = 0; i < M; ++i) problem.b[i] = data<double>(b)[i];
    const double* rows = data<double>(a);
    for (std::ptrdiff_t i = 0; i < M; ++i) {
      for (std::ptrdiff_t j = 0; j < N; ++j) problem.a[j * M + i] = rows[i * N + j];
    }
    const auto for_each = [&](std::ptrdiff_t count, auto&& f) {
      return for_items(count, threads, [&](std::ptrdiff_t, std::ptrdiff_t i) { f(i); });
    };
    if (!numeric::least_squares::reduce(&problem, N, for_each)) return nullptr;
    const double rcond = DBL_EPSILON * static_cast<double>(M > N ? M : N);
    rank = numeric::least_squares::solve_stack(&problem, N, rcond, data<double>(x));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  return Py_BuildValue("(On)", x.get(), rank);
}

}  // namespace ql::companion
