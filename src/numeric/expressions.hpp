#pragma once
// The expressions of function() terms (fuzzylite's Function): a postfix
// program over numbers, the inputs, the outputs defuzzified so far and x,
// with fuzzylite's operators and functions, written once.  Comparisons and
// the logical operators compare exactly (fuzzylite's with a tolerance of
// 1e-6): `a and b` is 1 where both are 1, `a or b` where either is, `!a`
// where a is not 1; each 0 otherwise.
#include <cmath>
#include <cstddef>

namespace ql::numeric::expressions {

// A step of a program: an opcode and its argument, two doubles.
enum Step : int { Number, Input, Output, X, Call };
inline constexpr int kSteps = Call + 1;
inline constexpr const char* kStepNames[kSteps] = {"number", "input", "output", "x", "call"};

// What Call calls: operators first (by their symbols), then functions.
enum Callee : int {
  Negate, Not, Power, Times, Divide, Modulo, Plus, Minus, And, Or,
  Acos, Asin, Atan, Ceil, Cos, Cosh, Exp, Abs, Fabs, Floor, Log, Log10, Round, Sin, Sinh, Sqrt, Tan, Tanh, Log1p,
  Acosh, Asinh, Atanh,
  Pow, Atan2, Fmod, Min, Max, Gt, Ge, Eq, Neq, Le, Lt
};
inline constexpr int kCallees = Lt + 1;
struct CalleeInfo {
  const char* name;
  int arity;
};
inline constexpr CalleeInfo kCalleeTable[kCallees] = {
    {"~", 1}, {"!", 1}, {"^", 2}, {"*", 2}, {"/", 2}, {"%", 2}, {"+", 2}, {"-", 2}, {"and", 2}, {"or", 2},
    {"acos", 1}, {"asin", 1}, {"atan", 1}, {"ceil", 1}, {"cos", 1}, {"cosh", 1}, {"exp", 1}, {"abs", 1},
    {"fabs", 1}, {"floor", 1}, {"log", 1}, {"log10", 1}, {"round", 1}, {"sin", 1}, {"sinh", 1}, {"sqrt", 1},
    {"tan", 1}, {"tanh", 1}, {"log1p", 1}, {"acosh", 1}, {"asinh", 1}, {"atanh", 1},
    {"pow", 2}, {"atan2", 2}, {"fmod", 2}, {"min", 2}, {"max", 2}, {"gt", 2}, {"ge", 2}, {"eq", 2}, {"neq", 2},
    {"le", 2}, {"lt", 2}};

inline double truth(bool b) noexcept { return b ? 1.0 : 0.0; }

inline double call(int callee, double a, double b) noexcept {
  switch (callee) {
    case Negate: return -a;
    case Not: return truth(a != 1.0);
    case Power:
    case Pow: return std::pow(a, b);
    case Times: return a * b;
    case Divide: return a / b;
    case Modulo:
    case Fmod: return std::fmod(a, b);
    case Plus: return a + b;
    case Minus: return a - b;
    case And: return truth(a == 1.0 && b == 1.0);
    case Or: return truth(a == 1.0 || b == 1.0);
    case Acos: return std::acos(a);
    case Asin: return std::asin(a);
    case Atan: return std::atan(a);
    case Ceil: return std::ceil(a);
    case Cos: return std::cos(a);
    case Cosh: return std::cosh(a);
    case Exp: return std::exp(a);
    case Abs:
    case Fabs: return std::fabs(a);
    case Floor: return std::floor(a);
    case Log: return std::log(a);
    case Log10: return std::log10(a);
    case Round: return std::round(a);  // halves away from zero, as fuzzylite rounds
    case Sin: return std::sin(a);
    case Sinh: return std::sinh(a);
    case Sqrt: return std::sqrt(a);
    case Tan: return std::tan(a);
    case Tanh: return std::tanh(a);
    case Log1p: return std::log1p(a);
    case Acosh: return std::acosh(a);
    case Asinh: return std::asinh(a);
    case Atanh: return std::atanh(a);
    case Atan2: return std::atan2(a, b);
    case Min: return std::fmin(a, b);
    case Max: return std::fmax(a, b);
    case Gt: return truth(a > b);
    case Ge: return truth(a >= b);
    case Eq: return truth(a == b);
    case Neq: return truth(a != b);
    case Le: return truth(a <= b);
    case Lt: return truth(a < b);
    default: return std::nan("");
  }
}

// The most values a program may hold at once.
inline constexpr std::ptrdiff_t kStack = 64;

// Whether `program` (n steps of two doubles) is well formed: known steps
// and callees, indices within `inputs` and `outputs`, at most kStack values
// at once and one at the end.
inline bool valid(const double* program, std::ptrdiff_t n, std::ptrdiff_t inputs, std::ptrdiff_t outputs) noexcept {
  std::ptrdiff_t depth = 0;
  for (std::ptrdiff_t k = 0; k < n; ++k) {
    const double op = program[2 * k], arg = program[2 * k + 1];
    if (!(op >= 0 && op < kSteps && op == std::floor(op))) return false;
    const int step = static_cast<int>(op);
    const auto index_in = [arg](std::ptrdiff_t end) { return arg >= 0 && arg < static_cast<double>(end) && arg == std::floor(arg); };
    if (step == Call) {
      if (!index_in(kCallees)) return false;
      depth -= kCalleeTable[static_cast<int>(arg)].arity - 1;
      if (depth < 1) return false;
    } else {
      if ((step == Input && !index_in(inputs)) || (step == Output && !index_in(outputs))) return false;
      if (++depth > kStack) return false;
    }
  }
  return depth == 1;
}

// The value of a valid program; `outputs` holds the outputs defuzzified so
// far (the first `known` of them: the others read NaN).
inline double evaluate(const double* program, std::ptrdiff_t n, const double* inputs, const double* outputs,
                       std::ptrdiff_t known, double x) noexcept {
  double stack[kStack];
  std::ptrdiff_t top = 0;
  for (std::ptrdiff_t k = 0; k < n; ++k) {
    const double arg = program[2 * k + 1];
    const auto at = static_cast<std::ptrdiff_t>(arg);
    switch (static_cast<int>(program[2 * k])) {
      case Number: stack[top++] = arg; break;
      case Input: stack[top++] = inputs[at]; break;
      case Output: stack[top++] = at < known ? outputs[at] : std::nan(""); break;
      case X: stack[top++] = x; break;
      default: {
        const int callee = static_cast<int>(arg);
        if (kCalleeTable[callee].arity == 1) {
          stack[top - 1] = call(callee, stack[top - 1], 0.0);
        } else {
          --top;
          stack[top - 1] = call(callee, stack[top - 1], stack[top]);
        }
      }
    }
  }
  return stack[0];
}

}  // namespace ql::numeric::expressions
