#pragma once
// The NumPy calls the operations make, each through the module-global `np`
// looked up anew, in the order the operations need them.
#include <Python.h>

#include <cstddef>

#include "module/array_view.hpp"
#include "capi/ref.hpp"
#include "numeric/strided.hpp"

namespace ql {

// np.zeros(n, dtype=np.double): `zeros` is looked up before `double`.
Owned zeros_double(Py_ssize_t n) noexcept;
// np.zeros(n), NumPy's default element type; with `length_of`, n is
// len(length_of), asked after `zeros` is looked up (see fill_new_array).
Owned zeros_default(Py_ssize_t n, PyObject* length_of = nullptr) noexcept;

// np.double(value), with `double_type` the `double` the caller looked up.
// Where that is NumPy's own type and the value plainly numeric, the value is
// taken directly: the same number, without the call (and without the
// warning NumPy 2.0 to 2.3 give for arrays with dimensions).
Owned to_degree(PyObject* double_type, PyObject* value) noexcept;

// np.array([value]): the one-element array an antecedent is called with.
Owned one_element_array(PyObject* value) noexcept;
// np.array([0], dtype=np.double): the array of a rule that does not fire.
Owned zero_array_double() noexcept;

// How an operation's result array is made: np.zeros(n, dtype=np.double) or
// np.zeros(n).
enum class ZerosDtype { Double, Default };

// The sequence of every operation that returns a new array it fills
// element by element.  `inputs` have been checked by the operation (its
// refusals come first).  The result is made as `dtype` says: by np.zeros
// or, where NumPy is genuine, unfilled (every element is written); it must
// be an ndarray viewed writable as exactly `n` doubles.  Then the spans of
// the result and of the inputs are taken, with no interpreter code between
// them and the loop, and `fill(out, in)` runs (with the interpreter lock
// held, as in every operation).  `in[j]` may be shorter or longer than the
// result if interpreter code changed an input; `fill` bounds its loop.
// `length_of`, if given (with ZerosDtype::Default), is the array whose
// interpreter length `len` fixes the result: asked of it unless it is an
// exact ndarray, whose length `n` already is.
using FillLoop = void (*)(const numeric::Strided& out, const numeric::Strided* in, const void* params) noexcept;
Owned fill_new_array(Py_ssize_t n, PyObject* length_of, ZerosDtype dtype, ArrayView* const* inputs,
                     std::size_t count, FillLoop fill, const void* params) noexcept;

// The same with the loop as any callable `fill(out, in)`.
template <std::size_t N, class F>
Owned fill_new_array(Py_ssize_t n, PyObject* length_of, ZerosDtype dtype, ArrayView* const (&inputs)[N],
                     const F& fill) noexcept {
  return fill_new_array(
      n, length_of, dtype, inputs, N,
      [](const numeric::Strided& out, const numeric::Strided* in, const void* params) noexcept {
        (*static_cast<const F*>(params))(out, in);
      },
      &fill);
}

}  // namespace ql
