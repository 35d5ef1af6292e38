// Unit test of the numeric core: the defuzzifier loops and the element
// loops with the Mamdani operators, bit for bit, on every layout the
// dispatch distinguishes (contiguous, strided, reversed, overlapping).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "numeric/columns.hpp"
#include "numeric/degree_tables.hpp"
#include "numeric/elementwise.hpp"
#include "numeric/lane_steps.hpp"
#include "numeric/lanes.hpp"
#include "numeric/least_squares.hpp"
#include "numeric/mamdani_ops.hpp"
#include "numeric/reductions.hpp"
#include "numeric/term_gradients.hpp"

namespace {

using ql::numeric::Strided;

int passed = 0, failed = 0;

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Same bits, except that any NaN matches any NaN.
void expect(double got, double want, const char* what) {
  const bool same = (std::isnan(got) && std::isnan(want)) || bits(got) == bits(want);
  if (same) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAIL %s: got %.17g, want %.17g\n", what, got, want);
  }
}

Strided span(std::vector<double>& v) { return ql::numeric::contiguous(v.data(), static_cast<std::ptrdiff_t>(v.size())); }

Strided reversed(std::vector<double>& v) {
  return Strided{reinterpret_cast<char*>(v.data() + v.size() - 1), -static_cast<std::ptrdiff_t>(sizeof(double)),
                 static_cast<std::ptrdiff_t>(v.size())};
}

void reductions() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> m, x;
    double centroid, bisector;
    const char* name;
  } cases[] = {
      {{0, 1, 0}, {0, 1, 2}, 1.0, 1.0, "peak"},
      {{1, 1, 1, 1}, {0, 1, 2, 3}, 1.5, 2.0, "flat of four"},
      {{1, 1, 1, 1, 1}, {0, 1, 2, 3, 4}, 2.0, 2.0, "flat of five"},
      {{1, 0, 0, 0, 0}, {0, 1, 2, 3, 4}, 0.0, 1.0, "left edge"},  // moment 0 over area 0.5
      {{0, 0, 0}, {5, 6, 7}, nan, 5.0, "no rule fired"},
      {{1, -1}, {0, 1}, -inf, 0.0, "zero area"},
      {{1, 1, 1}, {0, 1, 3}, 1.25, 1.0, "uneven grid"},
      {{0, 1, 0}, {2, 1, 0}, 1.0, 2.0, "decreasing grid"},
      {{0.5}, {3}, nan, 3.0, "one sample"},
      {{0.2, nan, 0.4}, {0, 1, 2}, nan, 0.0, "NaN degree"},
  };
  for (Case& c : cases) {
    const auto n = static_cast<std::ptrdiff_t>(c.m.size());
    expect(ql::numeric::centroid(span(c.m), span(c.x), n), c.centroid, c.name);
    expect(ql::numeric::bisector(span(c.m), span(c.x), n), c.bisector, c.name);
    // The same arrays read backwards through negative strides.
    std::vector<double> rm(c.m.rbegin(), c.m.rend()), rx(c.x.rbegin(), c.x.rend());
    expect(ql::numeric::centroid(reversed(rm), reversed(rx), n), c.centroid, c.name);
    expect(ql::numeric::bisector(reversed(rm), reversed(rx), n), c.bisector, c.name);
  }
  // Every path gives the processor's NaN for 0/0, never a folded one.
  std::vector<double> one{0.0}, x{1.0}, zeros(4, 0.0), xs{0, 1, 2, 3};
  expect(static_cast<double>(bits(ql::numeric::centroid(span(one), span(x), 1)) ==
                             bits(ql::numeric::centroid(span(zeros), span(xs), 4))),
         1.0, "one NaN for every empty area");
  std::vector<double> am{0.1, 0.9, nan, 0.9}, tie{0.5, 0.5};
  expect(static_cast<double>(ql::numeric::argmax(span(am), 4)), 2.0, "argmax: first NaN");
  expect(static_cast<double>(ql::numeric::argmax(span(tie), 2)), 0.0, "argmax: first of a tie");
}

void element_loops() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> c{0.0, 0.5, 1.0, 0.3, nan, -0.0, 0.3};
  const double s = 0.3;
  const double want[] = {0.0, 0.3, 0.3, 0.3, nan, -0.0, 0.3};
  std::vector<double> out(c.size());
  const auto n = static_cast<std::ptrdiff_t>(c.size());
  ql::numeric::map(span(c), span(out), n, ql::numeric::ClipAt{s});
  for (std::ptrdiff_t i = 0; i < n; ++i) expect(out[i], want[i], "clip");
  // In place (the output overlaps the input): the general loop, same values.
  std::vector<double> inplace = c;
  ql::numeric::map(span(inplace), span(inplace), n, ql::numeric::ClipAt{s});
  for (std::ptrdiff_t i = 0; i < n; ++i) expect(inplace[i], want[i], "clip in place");
  // A NaN strength copies the consequent.
  ql::numeric::map(span(c), span(out), n, ql::numeric::ClipAt{nan});
  for (std::ptrdiff_t i = 0; i < n; ++i) expect(out[i], c[i], "clip at NaN");

  std::vector<double> a{0.0, 0.2, 0.7, nan, 0.1, 0.0}, b{0.5, 0.2, 0.1, 0.4, nan, -0.0};
  const double merged[] = {0.5, 0.2, 0.7, 0.4, nan, -0.0};
  std::vector<double> m(a.size());
  ql::numeric::map(span(a), span(b), span(m), 6, ql::numeric::MergeMax{});
  for (int i = 0; i < 6; ++i) expect(m[i], merged[i], "merge");
  std::vector<double> rb(b.rbegin(), b.rend());
  ql::numeric::map(span(a), reversed(rb), span(m), 6, ql::numeric::MergeMax{});
  for (int i = 0; i < 6; ++i) expect(m[i], merged[i], "merge, reversed operand");
  std::vector<double> running = a;
  ql::numeric::update(span(running), span(b), 6, ql::numeric::MergeMax{});
  for (int i = 0; i < 6; ++i) expect(running[i], merged[i], "merge in place");

  // A long contiguous input takes the vectorised loop; a strided view of it
  // the general one: the same values.
  std::vector<double> x(1001), fast(1001), slow(501);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = -1.0 + 12.0 * static_cast<double>(i) / 1000.0;
  const ql::numeric::TriangleTable t{0.0, 5.0, 10.0, 1.0 / 5.0, 1.0 / 5.0};
  ql::numeric::map(span(x), span(fast), 1001, t);
  const Strided every_other{reinterpret_cast<char*>(x.data()), 2 * static_cast<std::ptrdiff_t>(sizeof(double)), 501};
  ql::numeric::map(every_other, span(slow), 501, t);
  for (std::size_t i = 0; i < slow.size(); ++i) expect(slow[i], fast[2 * i], "triangle, strided");
}

// Every compiled copy of the contiguous loops that this processor can run
// gives the general loop's bits (NaN signs included) on awkward values and
// on lengths that leave every kind of vector remainder.
// `count` values from `first` in steps of `step`, then both NaNs, both
// infinities, both zeros and the `corners`.
std::vector<double> awkward(int count, double first, double step, std::initializer_list<double> corners) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> x;
  for (int i = 0; i < count; ++i) x.push_back(first + step * i);
  for (double v : {nan, -nan, inf, -inf, -0.0, 0.0}) x.push_back(v);
  x.insert(x.end(), corners);
  return x;
}

template <class F>
void every_copy_of_map(const char* what, const F& f) {
  std::vector<double> x = awkward(203, -2.0, 0.07, {5.0, 10.0, 2.0, 8.0});
  const auto n = static_cast<std::ptrdiff_t>(x.size());
  std::vector<double> want(x.size()), got(x.size());
  const Strided in{reinterpret_cast<char*>(x.data()), sizeof(double), n};
  for (std::ptrdiff_t i = 0; i < n; ++i) want[i] = f(in.get(i));
  using Copy = void (*)(const double*, double*, std::ptrdiff_t, F);
  std::vector<Copy> copies{ql::numeric::detail::map1_baseline<F>};
#if QL_X86_64_CLONES
  if (ql::numeric::detail::have_avx2()) copies.push_back(ql::numeric::detail::map1_avx2<F>);
  if (ql::numeric::detail::have_avx512()) copies.push_back(ql::numeric::detail::map1_avx512<F>);
#endif
  for (Copy copy : copies) {
    for (std::ptrdiff_t length : {n, n - 1, n - 3, std::ptrdiff_t{7}}) {
      std::fill(got.begin(), got.end(), 42.0);
      copy(x.data(), got.data(), length, f);
      for (std::ptrdiff_t i = 0; i < length; ++i) {
        ++(bits(got[i]) == bits(want[i]) ? passed : failed);
        if (bits(got[i]) != bits(want[i])) std::printf("FAIL %s at %td: %.17g, want %.17g\n", what, i, got[i], want[i]);
      }
      if (length < n) expect(got[length], 42.0, "nothing written past the end");
    }
  }
}

void every_instruction_set() {
  every_copy_of_map("triangle", ql::numeric::TriangleTable{0.0, 5.0, 10.0, 1.0 / 5.0, 1.0 / 5.0});
  every_copy_of_map("decreasing ramp", ql::numeric::DecreasingRampTable{2.0, 8.0, 1.0 / 6.0});
  every_copy_of_map("increasing ramp", ql::numeric::IncreasingRampTable{2.0, 8.0, 1.0 / 6.0});
  every_copy_of_map("clip", ql::numeric::ClipAt{0.3});
  every_copy_of_map("clip at NaN", ql::numeric::ClipAt{std::numeric_limits<double>::quiet_NaN()});
}

// Every copy of the column loops gives the one-value forms' bits for every
// kind, hedge and norm (NaN signs included), on values at and around the
// terms' corners, ends and special values.
// Parameters of each kind, in the table's order (Linear has no degree).
std::vector<std::vector<double>> kind_parameters() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::vector<double>> params = {
      {0.0, 0.5, 1.0}, {0.0, 0.25, 0.5, 0.75}, {0.5, 0.2}, {0.3, 0.1, 0.6, 0.2}, {0.5, 0.25, 3.0}, {0.5, 12.0},
      {0.3, 10.0, 0.7, 10.0}, {0.3, 10.0, 0.7, -10.0}, {0.25, 0.75}, {0.25, 0.75}, {0.0, 0.25, 0.5, 1.0},
      {0.75, 0.25}, {0.25, 0.5}, {0.5, 0.5}, {0.5, 0.75}, {0.5, 0.5}, {0.0, 0.0, 0.25, 1.0, 0.75, 0.5, 1.0, 0.0},
      {0.5}, {0.5, inf}, {1.0, 2.0}};
  if (params.size() != ql::numeric::shapes::kKinds) {
    std::printf("FAIL: parameters for %zu kinds, not %d\n", params.size(), ql::numeric::shapes::kKinds);
    ++failed;
  }
  params.resize(ql::numeric::shapes::kKinds, {0.5});
  return params;
}

void column_kernels() {
  namespace shapes = ql::numeric::shapes;
  namespace norms = ql::numeric::norms;
  using ql::numeric::columns::Kernels;
  const std::vector<double> x = awkward(61, -0.5, 0.025, {0.25, 0.5, 0.75, 1.0});
  const auto n = static_cast<std::ptrdiff_t>(x.size());
  const std::vector<std::vector<double>> params = kind_parameters();
  std::vector<const Kernels*> copies{&ql::numeric::columns::kBaseline};
#if QL_X86_64_CLONES
  if (ql::numeric::detail::have_avx2()) copies.push_back(&ql::numeric::columns::kAvx2);
#endif
  std::vector<double> got(x.size()), y(x.size());
  for (double& v : y) v = 1.0 - v;
  auto check = [&](const char* what, int which, auto want) {
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const double w = want(i);
      ++(bits(got[i]) == bits(w) ? passed : failed);
      if (bits(got[i]) != bits(w)) std::printf("FAIL %s %d at %td: %.17g, want %.17g\n", what, which, i, got[i], w);
    }
  };
  for (const Kernels* k : copies) {
    for (int kind = 0; kind < shapes::kKinds; ++kind) {
      const std::vector<double>& raw = params[kind];
      std::vector<double> p(static_cast<std::size_t>(shapes::prepared_count(kind, std::ssize(raw))));
      shapes::prepare(kind, raw.data(), std::ssize(raw), p.data());
      k->degrees[kind](p.data(), std::ssize(raw), x.data(), got.data(), n);
      check("degree", kind, [&](std::ptrdiff_t i) { return shapes::degree(kind, p.data(), std::ssize(raw), x[i]); });
      if (!ql::numeric::inverses::monotonic(kind)) continue;
      k->inverses[kind](raw.data(), x.data(), -1.0, 2.0, got.data(), n);
      check("inverse", kind,
            [&](std::ptrdiff_t i) { return ql::numeric::inverses::inverse(kind, raw.data(), x[i], -1.0, 2.0); });
    }
    for (int h = 0; h < norms::kHedges; ++h) {
      got = x;
      k->hedges[h](got.data(), n);
      check("hedge", h, [&](std::ptrdiff_t i) { return norms::hedge(h, x[i]); });
    }
    for (int t = 0; t < norms::kTNorms; ++t) {
      k->tnorms[t](x.data(), y.data(), got.data(), n);
      check("t-norm", t, [&](std::ptrdiff_t i) { return norms::tnorm(t, x[i], y[i]); });
    }
    for (int t = 0; t < norms::kSNorms; ++t) {
      k->snorms[t](x.data(), y.data(), got.data(), n);
      check("s-norm", t, [&](std::ptrdiff_t i) { return norms::snorm(t, x[i], y[i]); });
    }
  }
}

// Each row's flags are its formulas': a monotonic kind has a case in the
// inverse (a number at a height), a learnable one in the gradient (a
// number for each parameter), and no other kind has either.
void rows_name_their_formulas() {
  namespace shapes = ql::numeric::shapes;
  namespace gradients = ql::numeric::gradients;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<double>> params = kind_parameters();
  for (int kind = 0; kind < shapes::kKinds; ++kind) {
    const std::vector<double>& raw = params[kind];
    const bool inverse = !std::isnan(ql::numeric::inverses::unheld(kind, raw.data(), 0.5));
    expect(inverse, ql::numeric::inverses::monotonic(kind), shapes::kKindTable[kind].name);
    std::vector<double> p(static_cast<std::size_t>(shapes::prepared_count(kind, std::ssize(raw))));
    shapes::prepare(kind, raw.data(), std::ssize(raw), p.data());
    double power = 0.0, g[4] = {nan, nan, nan, nan};
    const double x = 0.3;
    const double degree = gradients::degree(kind, p.data(), std::ssize(p), x, &power);
    gradients::degree_gradient(kind, raw.data(), x, degree, power, g);
    bool written = raw.size() <= 4;
    for (std::size_t q = 0; q < raw.size() && q < 4; ++q) written = written && !std::isnan(g[q]);
    expect(written, gradients::learnable(kind), shapes::kKindTable[kind].name);
  }
}

// Four centroids side by side give each lane's own centroid, bit for bit.
void lanes() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> x(101);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.25 * static_cast<double>(i);
  std::vector<std::vector<double>> m(4, std::vector<double>(101));
  for (int k = 0; k < 4; ++k) {
    for (std::size_t i = 0; i < 101; ++i) m[k][i] = static_cast<double>((i * (k + 3)) % 11) * 0.1;
  }
  m[2].assign(101, 0.0);  // no rule fired
  m[3][50] = nan;
  const double* lanes[4] = {m[0].data(), m[1].data(), m[2].data(), m[3].data()};
  double out[4];
  ql::numeric::lanes::centroids(lanes, x.data(), 101, out);
  for (int k = 0; k < 4; ++k) expect(out[k], ql::numeric::centroid(span(m[k]), span(x), 101), "centroid lane");
  std::vector<double> one{0.5};
  const double* short_lanes[4] = {one.data(), one.data(), one.data(), one.data()};
  ql::numeric::lanes::centroids(short_lanes, x.data(), 1, out);
  expect(static_cast<double>(bits(out[0]) == bits(ql::numeric::centroid(span(one), span(x), 1))), 1.0,
         "centroid lane of one sample: the same NaN");
}

// The four-row steps give the same bits in either copy: degrees of each
// table at its corners, around them and at special values, the fold of
// two degrees and the test of which strengths fire, with NaN and both
// zeros in every position.
#if QL_X86_64_CLONES
namespace avx2 {
using Steps = ql::numeric::lanes::Avx2Steps;
template <class Table>
[[gnu::target("avx2")]] void degrees(const Table& t, const double* x, double* out) {
  Steps::degrees(t, x, out);
}
[[gnu::target("avx2")]] void fold(const double* a, const double* b, double* out) { Steps::fold(a, b, out); }
}  // namespace avx2
#endif

void lane_steps() {
#if QL_X86_64_CLONES
  if (!ql::numeric::detail::have_avx2()) return;
  using Base = ql::numeric::lanes::BaselineSteps;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  std::vector<double> x = awkward(41, -1.0, 0.3, {2.0, 5.0, 8.0, 10.0});
  for (double v : {nan, -nan, inf, -inf, 0.0, -0.0}) x.push_back(v);
  while (x.size() % 4) x.push_back(5.0);
  auto same4 = [](const double* got, const double* want, const char* what) {
    for (int k = 0; k < 4; ++k) {
      ++(bits(got[k]) == bits(want[k]) ? passed : failed);
      if (bits(got[k]) != bits(want[k])) std::printf("FAIL %s lane %d: %.17g, want %.17g\n", what, k, got[k], want[k]);
    }
  };
  auto tables = [&](const auto& t, const char* what) {
    double want[4], got[4];
    for (std::size_t i = 0; i < x.size(); i += 4) {
      Base::degrees(t, x.data() + i, want);
      avx2::degrees(t, x.data() + i, got);
      same4(got, want, what);
    }
  };
  tables(ql::numeric::TriangleTable{2.0, 5.0, 8.0, 1.0 / 3.0, 1.0 / 3.0}, "triangle's four degrees");
  tables(ql::numeric::TriangleTable{5.0, 5.0, 5.0, inf, inf}, "point triangle's four degrees");
  tables(ql::numeric::DecreasingRampTable{2.0, 8.0, 1.0 / 6.0}, "decreasing ramp's four degrees");
  tables(ql::numeric::IncreasingRampTable{2.0, 8.0, 1.0 / 6.0}, "increasing ramp's four degrees");
  const std::vector<double> special{0.0, -0.0, nan, -nan, 0.5, 1.0, inf};
  for (double p : special) {
    for (double q : special) {
      const double a[4] = {p, q, p, -p}, b[4] = {q, p, -q, q};
      double want[4], got[4];
      Base::fold(a, b, want);
      avx2::fold(a, b, got);
      same4(got, want, "fold of two degrees");
      expect(static_cast<double>(ql::numeric::lanes::Avx2Steps::fired(a)), static_cast<double>(Base::fired(a)),
             "which strengths fire");
    }
  }
#endif
}

// Both copies of the least squares' loops give the same bits: the
// triangle of a block whose width is no multiple of the panel's, and the
// pivoted solution of a rank-deficient problem.
void least_squares_copies() {
#if QL_X86_64_CLONES
  if (!ql::numeric::detail::have_avx2()) return;
  namespace ls = ql::numeric::least_squares;
  const std::ptrdiff_t m = 301, n = 14;
  std::vector<double> a(static_cast<std::size_t>(m * n)), b(static_cast<std::size_t>(m));
  for (std::ptrdiff_t i = 0; i < m * n; ++i) a[i] = std::sin(0.37 * static_cast<double>(i * i % 1009));
  for (std::ptrdiff_t i = 0; i < m; ++i) b[i] = std::cos(0.11 * static_cast<double>(i));
  for (std::ptrdiff_t i = 0; i < m; ++i) a[(n - 1) * m + i] = a[i] + a[m + i];  // rank n - 1
  auto same = [&](const std::vector<double>& x, const std::vector<double>& y, const char* what) {
    bool equal = x.size() == y.size();
    for (std::size_t i = 0; equal && i < x.size(); ++i) equal = bits(x[i]) == bits(y[i]);
    ++(equal ? passed : failed);
    if (!equal) std::printf("FAIL %s: the copies differ\n", what);
  };
  std::vector<double> a1 = a, b1 = b, a2 = a, b2 = b;
  ls::detail::triangularise_baseline(a1.data(), m, m, n, b1.data());
  ls::detail::triangularise_avx2(a2.data(), m, m, n, b2.data());
  same(a1, a2, "triangle");
  same(b1, b2, "triangle's right-hand side");
  std::vector<double> x1(n), x2(n);
  a1 = a, b1 = b, a2 = a, b2 = b;
  const double rcond = 1e-12;
  const std::ptrdiff_t r1 = ls::detail::solve_baseline(a1.data(), m, n, b1.data(), rcond, x1.data());
  const std::ptrdiff_t r2 = ls::detail::solve_avx2(a2.data(), m, n, b2.data(), rcond, x2.data());
  expect(static_cast<double>(r1), static_cast<double>(n - 1), "rank");
  expect(static_cast<double>(r2), static_cast<double>(n - 1), "rank");
  same(x1, x2, "pivoted solution");
#endif
}

// A term's derivatives for four rows in one vector are each row's own, for
// every learnable shape: at its centre or corners (where some are 0 by
// definition), on each piece, far out (where a degree underflows), and
// NaN (as NaN: the learning takes finite rows only, and the compiler may
// order a product's operands either way, which picks the NaN whose sign a
// product keeps).
void gradient_lanes() {
#if QL_VECTOR_EXTENSIONS
  namespace g = ql::numeric::gradients;
  namespace shapes = ql::numeric::shapes;
  using ql::numeric::vector4::v4;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int kind;
    std::vector<double> p;
    const char* name;
  } cases[] = {{shapes::Bell, {0.4, 0.25, 2.5}, "bell"},
               {shapes::Gaussian, {0.4, 0.2}, "gaussian"},
               {shapes::Triangle, {0.1, 0.4, 0.9}, "triangle"},
               {shapes::Trapezoid, {0.1, 0.3, 0.6, 0.9}, "trapezoid"}};
  for (const Case& c : cases) {
    for (const v4 x : {v4{0.4, 0.4 + 0.25, 0.4 - 0.1, nan}, v4{1e6, -3.0, 0.1, 0.3}, v4{0.2, 0.5, 0.75, 0.9},
                       v4{0.4 + 1e-300, 0.6, 0.95, 0.0}}) {
      v4 power, degree;
      for (int k = 0; k < 4; ++k) {
        std::vector<double> prepared(static_cast<std::size_t>(shapes::prepared_count(c.kind, static_cast<std::ptrdiff_t>(c.p.size()))));
        shapes::prepare(c.kind, c.p.data(), static_cast<std::ptrdiff_t>(c.p.size()), prepared.data());
        double u = nan;
        degree[k] = std::isnan(x[k]) ? nan
                                     : g::degree(c.kind, prepared.data(), static_cast<std::ptrdiff_t>(c.p.size()), x[k], &u);
        power[k] = u;
      }
      v4 got[4];
      g::degree_gradient(c.kind, c.p.data(), x, degree, power, got);
      for (int k = 0; k < 4; ++k) {
        double want[4];
        g::degree_gradient(c.kind, c.p.data(), x[k], degree[k], power[k], want);
        for (std::size_t q = 0; q < c.p.size(); ++q) expect(got[q][k], want[q], c.name);
      }
    }
  }
#endif
}

}  // namespace

int main() {
  reductions();
  element_loops();
  every_instruction_set();
  column_kernels();
  rows_name_their_formulas();
  lanes();
  lane_steps();
  least_squares_copies();
  gradient_lanes();
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
