#pragma once
// The call sequence shared by the natively evaluated membership functions:
// view the input, make the result, fill it element by element.
#include <Python.h>

#include "capi/genuine_numpy.hpp"
#include "module/array_view.hpp"
#include "module/checks.hpp"
#include "module/numpy_calls.hpp"
#include "module/traceback.hpp"
#include "numeric/elementwise.hpp"

namespace ql {

// `table()` gives the set's value table from its parameters.  It is read
// right before the loop, after np.zeros, which may have run code that
// re-initialised the set.
template <class MakeTable>
PyObject* evaluate_elementwise(PyObject* input, const MakeTable& table, const char* qualname) noexcept {
  if (check_array_arg(input, NoneIs::Refused, "Input") < 0) return nullptr;
  ArrayView in;
  if (in.check(input, Access::Read, genuine::zeros | genuine::double_) < 0) return fail(qualname);
  const Py_ssize_t n = in.size();
  ArrayView* inputs[] = {&in};
  Owned result = fill_new_array(n, nullptr, ZerosDtype::Double, inputs,
                                [&table](const numeric::Strided& out, const numeric::Strided* src) noexcept {
                                  // Interpreter code run while the result was
                                  // made may have resized the input.
                                  const std::ptrdiff_t count = src[0].size < out.size ? src[0].size : out.size;
                                  numeric::map(src[0], out, count, table());
                                });
  if (!result) return fail(qualname);
  return result.release();
}

}  // namespace ql
