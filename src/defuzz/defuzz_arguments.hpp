#pragma once
// The argument stage shared by the three defuzzifiers: type tests of
// `Memberships` then `OutputArray`, then their views in the same order.
#include <Python.h>

#include "module/array_view.hpp"
#include "module/checks.hpp"
#include "numeric/strided.hpp"

namespace ql {

struct DefuzzArguments {
  ArrayView memberships;
  ArrayView output;
};

// `calls`: the NumPy functions (genuine::) the body calls while the views
// are held.
int take_defuzz_arguments(PyObject* const* bound, NoneIs none, unsigned calls, const char* qualname,
                          DefuzzArguments* out) noexcept;

// Refuses an output array too short to read the samples the computation
// needs: `needed` elements.
int require_output_length(const DefuzzArguments& a, Py_ssize_t needed, const char* function,
                          const char* qualname) noexcept;

// Runs the reduction `reduce(m, x)` over the arguments' spans.
using Reduction = double (*)(const numeric::Strided& m, const numeric::Strided& x) noexcept;
int reduce(DefuzzArguments& a, Reduction reduction, const char* qualname, double* result) noexcept;

}  // namespace ql
