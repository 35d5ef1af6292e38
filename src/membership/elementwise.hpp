#pragma once
// The call sequence shared by the natively evaluated membership functions:
// view the input, have NumPy make the result, fill it element by element.
#include <Python.h>

#include <cstring>

#include "module/array_view.hpp"
#include "module/checks.hpp"
#include "module/numpy_calls.hpp"
#include "module/traceback.hpp"

namespace ql {

// out[i] = f(in[i]) for every element.  Contiguous arrays get a plain indexed
// loop that the compiler vectorises (f must be branch-free selects); any
// other stride takes the general loop.
template <class F>
void map_elements(const ArrayView& in, const ArrayView& out, const F& f) noexcept {
  const Py_ssize_t n = in.size() < out.size() ? in.size() : out.size();
  if (in.contiguous() && out.contiguous()) {
    const char* __restrict src = in.base();
    char* __restrict dst = out.base();
    for (Py_ssize_t i = 0; i < n; ++i) {
      double x;
      std::memcpy(&x, src + i * sizeof(double), sizeof x);
      const double y = f(x);
      std::memcpy(dst + i * sizeof(double), &y, sizeof y);
    }
    return;
  }
  for (Py_ssize_t i = 0; i < n; ++i) out.set(i, f(in.get(i)));
}

template <class F>
PyObject* evaluate_elementwise(PyObject* input, const F& f, const char* qualname) noexcept {
  if (check_array_arg(input, NoneIs::Refused, "Input") < 0) return nullptr;
  ArrayView in;
  if (in.accept(input, Access::Read) < 0) return QL_FAIL(qualname);
  Owned result;
  ArrayView out;
  if (make_result(in.size(), ZerosDtype::Double, &result, &out) < 0) return QL_FAIL(qualname);
  map_elements(in, out, f);
  return result.release();
}

}  // namespace ql
