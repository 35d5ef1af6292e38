#pragma once
// The term shapes of quorinlogic.System: the degree of one value.  Plain
// C++, one definition for every use (a term's own call, the sampled output
// terms, the rule evaluation).  The conventions are those of MATLAB and
// fuzzylite: shoulders peak at 1.  Triangles and ramps use the value tables
// of cQuorinLogic's own sets (reciprocal widths, multiplied), so that a
// system built from them gives the module's bits.  A NaN value has degree
// NaN.
#include <cmath>
#include <cstddef>

#include "numeric/degree_tables.hpp"
#include "numeric/portability.hpp"

namespace ql::numeric::shapes {

// The kinds of term, in the order of the table below (which quorinlogic
// reads through _native.kinds).
enum Kind : int {
  Triangle,     // a, b, c
  Trapezoid,    // a, b, c, d
  Gaussian,     // mean, sigma
  Gaussian2,    // mean1, sigma1, mean2, sigma2
  Bell,         // center, width, slope
  Sigmoid,      // inflection, slope
  DSigmoid,     // inflection1, slope1, inflection2, slope2: |s1 - s2|
  PSigmoid,     // the same four: s1 * s2
  SShape,       // a, b
  ZShape,       // a, b
  PiShape,      // a, b, c, d
  Ramp,         // start, end
  Rectangle,    // start, end
  Cosine,       // center, width
  Concave,      // inflection, end
  Spike,        // center, width
  Piecewise,    // x0, y0, x1, y1, ...
  Constant,     // value
  Binary,       // start, direction
  Linear,       // c0, c1, ..., cn: a Takagi-Sugeno output, c0 x0 + ... + cn (no degree)
  kKinds
};

// The one table of kinds: a row a kind holds every fact about it that
// either side reads (quorinlogic reads the rows through _native.kinds):
// its name, its parameters and what they must satisfy, whether it is
// learned (its gradient is a case of gradients::degree_gradient) and
// monotonic (its Tsukamoto inverse is a case of inverses::unheld), and
// its names in MATLAB's FIS and in fuzzylite's notation.  Its degree is
// its case of number_degree below.  Every door that takes parameters (a
// term, a term's degrees, a System's plan) checks them here before
// anything reads them.
enum class Relation : unsigned char { None, LessOrEqual, Less, NotEqual, Positive };
struct Constraint {
  unsigned char first, second;  // parameter positions; `second` unused for Positive
  Relation relation;
};
// A format's name of a kind, and where its parameters stand there: ours[i]
// is the format's order[i] (all 0: the same order).
struct FormatName {
  const char* name = nullptr;  // none: the format cannot write the kind
  unsigned char order[4] = {};
};
struct KindInfo {
  const char* name;
  int count;  // parameters; kPairs: (x, y) points, at least two, x strictly increasing;
              // kSome: one or more
  const char* names[4] = {};
  Constraint constraints[3] = {};
  unsigned char unbounded = 0;  // bit i: parameter i may be infinite (never NaN)
  bool learnable = false, monotonic = false;
  FormatName fis = {};
  bool fis_by_fuzzylite = false;  // a name that fuzzylite adds to the format (MATLAB lacks it)
  FormatName fuzzylite = {};
};
inline constexpr int kPairs = -1;
inline constexpr int kSome = -2;

inline constexpr KindInfo kKindTable[kKinds] = {
    {.name = "triangle", .count = 3, .names = {"a", "b", "c"},
     .constraints = {{0, 1, Relation::LessOrEqual}, {1, 2, Relation::LessOrEqual}}, .learnable = true,
     .fis = {"trimf"}, .fuzzylite = {"Triangle"}},
    {.name = "trapezoid", .count = 4, .names = {"a", "b", "c", "d"},
     .constraints = {{0, 1, Relation::LessOrEqual}, {1, 2, Relation::LessOrEqual}, {2, 3, Relation::LessOrEqual}},
     .learnable = true, .fis = {"trapmf"}, .fuzzylite = {"Trapezoid"}},
    {.name = "gaussian", .count = 2, .names = {"mean", "sigma"}, .constraints = {{1, 0, Relation::Positive}},
     .learnable = true, .fis = {"gaussmf", {1, 0}}, .fuzzylite = {"Gaussian"}},
    {.name = "gaussian2", .count = 4, .names = {"mean1", "sigma1", "mean2", "sigma2"},
     .constraints = {{1, 0, Relation::Positive}, {3, 0, Relation::Positive}}, .fis = {"gauss2mf", {1, 0, 3, 2}},
     .fuzzylite = {"GaussianProduct"}},
    {.name = "bell", .count = 3, .names = {"center", "width", "slope"}, .constraints = {{1, 0, Relation::Positive}},
     .learnable = true, .fis = {"gbellmf", {2, 0, 1}}, .fuzzylite = {"Bell"}},
    {.name = "sigmoid", .count = 2, .names = {"inflection", "slope"}, .monotonic = true, .fis = {"sigmf", {1, 0}},
     .fuzzylite = {"Sigmoid"}},
    // fuzzylite's order: left, rising, falling, right.
    {.name = "dsigmoid", .count = 4, .names = {"inflection1", "slope1", "inflection2", "slope2"},
     .fis = {"dsigmf", {1, 0, 3, 2}}, .fuzzylite = {"SigmoidDifference", {0, 1, 3, 2}}},
    {.name = "psigmoid", .count = 4, .names = {"inflection1", "slope1", "inflection2", "slope2"},
     .fis = {"psigmf", {1, 0, 3, 2}}, .fuzzylite = {"SigmoidProduct", {0, 1, 3, 2}}},
    {.name = "s_shape", .count = 2, .names = {"a", "b"}, .constraints = {{0, 1, Relation::Less}}, .monotonic = true,
     .fis = {"smf"}, .fuzzylite = {"SShape"}},
    {.name = "z_shape", .count = 2, .names = {"a", "b"}, .constraints = {{0, 1, Relation::Less}}, .monotonic = true,
     .fis = {"zmf"}, .fuzzylite = {"ZShape"}},
    {.name = "pi_shape", .count = 4, .names = {"a", "b", "c", "d"},
     .constraints = {{0, 1, Relation::Less}, {1, 2, Relation::LessOrEqual}, {2, 3, Relation::Less}}, .fis = {"pimf"},
     .fuzzylite = {"PiShape"}},
    {.name = "ramp", .count = 2, .names = {"start", "end"}, .constraints = {{0, 1, Relation::NotEqual}},
     .monotonic = true, .fis = {"rampmf"}, .fis_by_fuzzylite = true, .fuzzylite = {"Ramp"}},
    {.name = "rectangle", .count = 2, .names = {"start", "end"}, .constraints = {{0, 1, Relation::LessOrEqual}},
     .fis = {"rectmf"}, .fis_by_fuzzylite = true, .fuzzylite = {"Rectangle"}},
    {.name = "cosine", .count = 2, .names = {"center", "width"}, .constraints = {{1, 0, Relation::Positive}},
     .fis = {"cosinemf"}, .fis_by_fuzzylite = true, .fuzzylite = {"Cosine"}},
    {.name = "concave", .count = 2, .names = {"inflection", "end"}, .constraints = {{0, 1, Relation::NotEqual}},
     .monotonic = true, .fis = {"concavemf"}, .fis_by_fuzzylite = true, .fuzzylite = {"Concave"}},
    {.name = "spike", .count = 2, .names = {"center", "width"}, .constraints = {{1, 0, Relation::Positive}},
     .fis = {"spikemf"}, .fis_by_fuzzylite = true, .fuzzylite = {"Spike"}},
    {.name = "piecewise", .count = kPairs, .fis = {"discretemf"}, .fis_by_fuzzylite = true,
     .fuzzylite = {"Discrete"}},
    {.name = "constant", .count = 1, .names = {"value"}, .fis = {"constant"}, .fuzzylite = {"Constant"}},
    // Only the direction's side of start matters; fuzzylite writes it as inf or -inf.  FIS has no such function.
    {.name = "binary", .count = 2, .names = {"start", "direction"}, .constraints = {{0, 1, Relation::NotEqual}},
     .unbounded = 0b10, .fuzzylite = {"Binary"}},
    // One coefficient per input of the system, then the constant.
    {.name = "linear", .count = kSome, .fis = {"linear"}, .fuzzylite = {"Linear"}},
};

// What is wrong with `count` parameters `p` for `kind`: nothing (Fault::None),
// or the fault and the parameter positions it concerns.
enum class Fault : int { None, UnknownKind, Count, NotFinite, Order, Positive, Distinct, Increasing };
struct Check {
  Fault fault;
  std::ptrdiff_t first, second;
  Relation relation;
};

inline Check check(int kind, const double* p, std::ptrdiff_t count) noexcept {
  if (kind < 0 || kind >= kKinds) return {Fault::UnknownKind, 0, 0, Relation::None};
  const KindInfo& info = kKindTable[kind];
  if (info.count == kPairs ? (count < 4 || count % 2 != 0) : info.count == kSome ? count < 1 : count != info.count) {
    return {Fault::Count, count, 0, Relation::None};
  }
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const bool may_be_infinite = (info.unbounded >> i) & 1u;
    if (!std::isfinite(p[i]) && !(may_be_infinite && std::isinf(p[i]))) return {Fault::NotFinite, i, 0, Relation::None};
  }
  if (info.count == kPairs) {
    for (std::ptrdiff_t i = 2; i < count; i += 2) {
      if (!(p[i - 2] < p[i])) return {Fault::Increasing, i - 2, i, Relation::Less};
    }
    return {Fault::None, 0, 0, Relation::None};
  }
  for (const Constraint& c : info.constraints) {
    const double a = p[c.first], b = p[c.second];
    switch (c.relation) {
      case Relation::None: break;
      case Relation::LessOrEqual:
        if (!(a <= b)) return {Fault::Order, c.first, c.second, c.relation};
        break;
      case Relation::Less:
        if (!(a < b)) return {Fault::Order, c.first, c.second, c.relation};
        break;
      case Relation::NotEqual:
        if (a == b) return {Fault::Distinct, c.first, c.second, c.relation};
        break;
      case Relation::Positive:
        if (!(a > 0.0)) return {Fault::Positive, c.first, 0, c.relation};
        break;
    }
  }
  return {Fault::None, 0, 0, Relation::None};
}

namespace detail {

inline constexpr double kPi = 3.14159265358979323846;

inline double sigmoid(double x, double inflection, double slope) noexcept {
  return 1.0 / (1.0 + std::exp(-slope * (x - inflection)));
}
inline double s_shape(double x, double a, double b) noexcept {
  if (x <= a) return 0.0;
  if (x >= b) return 1.0;
  const double t = (x - a) / (b - a);
  if (x <= (a + b) / 2.0) return 2.0 * t * t;
  const double u = (x - b) / (b - a);
  return 1.0 - 2.0 * u * u;
}
inline double z_shape(double x, double a, double b) noexcept {
  if (x <= a) return 1.0;
  if (x >= b) return 0.0;
  const double t = (x - a) / (b - a);
  if (x <= (a + b) / 2.0) return 1.0 - 2.0 * t * t;
  const double u = (x - b) / (b - a);
  return 2.0 * u * u;
}
// A bell's degree is 1 / (1 + its power); learning reads the power too.
inline double bell_power(double x, const double* p) noexcept { return std::pow(std::fabs((x - p[0]) / p[1]), 2.0 * p[2]); }
inline double gauss(double x, double mean, double sigma) noexcept {
  const double d = (x - mean) / sigma;
  return std::exp(-0.5 * d * d);
}

}  // namespace detail

// How many prepared parameters a kind's `count` parameters become:
// triangles and ramps carry their reciprocal widths, computed once as the
// module's sets compute them at initialisation.
inline std::ptrdiff_t prepared_count(int kind, std::ptrdiff_t count) noexcept {
  return kind == Triangle || kind == Ramp ? count + 2 : count;
}

// Writes the prepared parameters of `p` (count of them) to `out`
// (prepared_count of them).
inline void prepare(int kind, const double* p, std::ptrdiff_t count, double* out) noexcept {
  for (std::ptrdiff_t i = 0; i < count; ++i) out[i] = p[i];
  if (kind == Triangle) {
    out[3] = 1.0 / (p[1] - p[0]);
    out[4] = 1.0 / (p[2] - p[1]);
  } else if (kind == Ramp) {
    out[2] = p[0] < p[1] ? 1.0 / (p[1] - p[0]) : 1.0 / (p[0] - p[1]);
    out[3] = 0.0;
  }
}

// The degree of a value that is not NaN (degree() below gives NaN for
// NaN).  `p` holds the prepared parameters, `count` of them (count matters
// only for Piecewise).  The common kinds are selects of values computed
// on every side, so that loops over values vectorise.
QL_ALWAYS_INLINE inline double number_degree(int kind, const double* p, std::ptrdiff_t count, double x) noexcept {
  switch (kind) {
    case Triangle: {
      // A right shoulder (b == c) peaks at 1; the module's table gives 0
      // there.  Elsewhere the table itself.
      const double v = TriangleTable{p[0], p[1], p[2], p[3], p[4]}(x);
      return ((p[1] == p[2]) & (x == p[2])) ? 1.0 : v;
    }
    case Trapezoid: {
      // Below a or above d 0; up to b rising; up to c 1; up to d falling;
      // 0 at d itself past c.  Flat selects, not nested ones: GCC
      // vectorises only those.
      const double a = p[0], b = p[1], c = p[2], d = p[3];
      const double rising = (x - a) / (b - a), falling = (d - x) / (d - c);
      const double side = x < b ? rising : falling;
      const double top = ((x >= b) & (x <= c)) ? 1.0 : side;
      return ((x < a) | (x > d) | ((x > c) & (x >= d))) ? 0.0 : top;
    }
    case Gaussian: return detail::gauss(x, p[0], p[1]);
    case Gaussian2: {
      const double left = x < p[0] ? detail::gauss(x, p[0], p[1]) : 1.0;
      const double right = x > p[2] ? detail::gauss(x, p[2], p[3]) : 1.0;
      return left * right;
    }
    case Bell: return 1.0 / (1.0 + detail::bell_power(x, p));
    case Sigmoid: return detail::sigmoid(x, p[0], p[1]);
    case DSigmoid: return std::fabs(detail::sigmoid(x, p[0], p[1]) - detail::sigmoid(x, p[2], p[3]));
    case PSigmoid: return detail::sigmoid(x, p[0], p[1]) * detail::sigmoid(x, p[2], p[3]);
    case SShape: return detail::s_shape(x, p[0], p[1]);
    case ZShape: return detail::z_shape(x, p[0], p[1]);
    case PiShape: return detail::s_shape(x, p[0], p[1]) * detail::z_shape(x, p[2], p[3]);
    case Ramp: {
      // The module's ramps, rising or falling.
      if (p[0] < p[1]) return IncreasingRampTable{p[0], p[1], p[2]}(x);
      return DecreasingRampTable{p[1], p[0], p[2]}(x);
    }
    case Rectangle: return ((x >= p[0]) & (x <= p[1])) ? 1.0 : 0.0;
    case Cosine: {
      if (x < p[0] - p[1] / 2.0 || x > p[0] + p[1] / 2.0) return 0.0;
      return 0.5 * (1.0 + std::cos(2.0 / p[1] * detail::kPi * (x - p[0])));
    }
    case Concave: {
      const double i = p[0], e = p[1];
      if (i <= e) return x < e ? (e - i) / (2.0 * e - i - x) : 1.0;
      return x > e ? (i - e) / (-2.0 * e + i + x) : 1.0;
    }
    case Spike: return std::exp(-std::fabs(10.0 / p[1] * (x - p[0])));
    case Piecewise: {
      // Linear through the points (x increasing), constant beyond the ends.
      const std::ptrdiff_t n = count / 2;
      if (x <= p[0]) return p[1];
      for (std::ptrdiff_t k = 1; k < n; ++k) {
        const double x1 = p[2 * k], y1 = p[2 * k + 1];
        if (x <= x1) {
          const double x0 = p[2 * k - 2], y0 = p[2 * k - 1];
          return y0 + (y1 - y0) * ((x - x0) / (x1 - x0));
        }
      }
      return p[2 * n - 1];
    }
    case Constant: return p[0];
    case Binary: return (p[1] > p[0] ? x >= p[0] : x <= p[0]) ? 1.0 : 0.0;
    default: break;
  }
  return std::nan("");
}

QL_ALWAYS_INLINE inline double degree(int kind, const double* p, std::ptrdiff_t count, double x) noexcept {
  if (x != x) return x;
  return number_degree(kind, p, count, x);
}

}  // namespace ql::numeric::shapes
