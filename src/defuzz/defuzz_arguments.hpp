#pragma once
// The argument stage shared by the three defuzzifiers: type tests of
// `Memberships` then `OutputArray`, then their views in the same order.
#include <Python.h>

#include "module/array_view.hpp"
#include "module/checks.hpp"

namespace ql {

struct DefuzzArguments {
  ArrayView memberships;
  ArrayView output;
};

int take_defuzz_arguments(PyObject* const* bound, NoneIs none, const char* qualname,
                          DefuzzArguments* out) noexcept;

// Refuses an output array too short to read the samples the computation
// needs: `needed` elements.
int require_output_length(const DefuzzArguments& a, Py_ssize_t needed, const char* function,
                          const char* qualname) noexcept;

// Element access for the reduction loops: one for contiguous aligned arrays
// (a plain indexed load the compiler can schedule freely), one for any stride.
struct ContiguousDoubles {
  const double* base;
  double operator[](Py_ssize_t i) const noexcept { return base[i]; }
};
struct StridedDoubles {
  const char* base;
  Py_ssize_t stride;
  double operator[](Py_ssize_t i) const noexcept {
    double v;
    std::memcpy(&v, base + i * stride, sizeof v);
    return v;
  }
};

// Runs `f(m, x)` with the cheapest accessors the two views allow.
template <class F>
double with_accessors(const DefuzzArguments& a, F&& f) noexcept {
  const double* m = a.memberships.doubles();
  const double* x = a.output.doubles();
  if (m && x) return f(ContiguousDoubles{m}, ContiguousDoubles{x});
  return f(StridedDoubles{a.memberships.base(), a.memberships.stride()},
           StridedDoubles{a.output.base(), a.output.stride()});
}

}  // namespace ql
