#include "module/numpy_calls.hpp"

#include "module/checks.hpp"
#include "capi/genuine_numpy.hpp"
#include "module/entry_points.hpp"
#include "module/globals.hpp"
#include "capi/numpy_api.hpp"

namespace ql {

Owned zeros_double(Py_ssize_t n) noexcept {
  Owned zeros = np_attr(state.names.zeros);
  if (!zeros) return {};
  Owned count = Owned::steal(PyLong_FromSsize_t(n));
  if (!count) return {};
  Owned dtype = np_attr(state.names.double_);
  if (!dtype) return {};
  PyObject* args[] = {count.get(), dtype.get()};
  return Owned::steal(PyObject_Vectorcall(zeros.get(), args, 1, state.shared.dtype_kwnames));
}

namespace {

// The result length: `n`, or len(length_of) where that is given and could
// be anything but an exact ndarray (whose length is its first dimension,
// the view's size, asked of no code).
int result_length(Py_ssize_t n, PyObject* length_of, Py_ssize_t* out) noexcept {
  if (length_of && !PyArray_CheckExact(length_of)) {
    Owned held = Owned::borrow(length_of);
    n = PyObject_Length(held.get());
    if (n < 0) return -1;
  }
  *out = n;
  return 0;
}

}  // namespace

Owned zeros_default(Py_ssize_t n, PyObject* length_of) noexcept {
  Owned zeros = np_attr(state.names.zeros);
  if (!zeros) return {};
  if (result_length(n, length_of, &n) < 0) return {};
  Owned count = Owned::steal(PyLong_FromSsize_t(n));
  if (!count) return {};
  return call(zeros.get(), count.get());
}

Owned to_degree(PyObject* double_type, PyObject* value) noexcept {
  double v;
  if (genuine::is_numpy_double(double_type) && far_from_the_recursion_limit() &&
      genuine::plain_double_value(value, &v)) {
    return Owned::steal(PyFloat_FromDouble(v));
  }
  return call(double_type, value);
}

namespace {

Owned list_of(PyObject* value) noexcept {
  PyObject* list = PyList_New(1);
  if (list) PyList_SET_ITEM(list, 0, Py_NewRef(value));
  return Owned::steal(list);
}

// What np.zeros(n) and np.zeros(n, dtype=np.double) give, less the zeros:
// an exact, C-contiguous, aligned, writeable float64 ndarray owning its data.
Owned unfilled_double_array(Py_ssize_t n) noexcept {
  npy_intp dims[1] = {static_cast<npy_intp>(n)};
  return Owned::steal(PyArray_SimpleNew(1, dims, NPY_DOUBLE));
}

}  // namespace

Owned zero_array_double() noexcept {
  Owned array = np_attr(state.names.array);
  if (!array) return {};
  Owned list = list_of(state.shared.int_zero);
  if (!list) return {};
  Owned dtype = np_attr(state.names.double_);
  if (!dtype) return {};
  PyObject* args[] = {list.get(), dtype.get()};
  return Owned::steal(PyObject_Vectorcall(array.get(), args, 1, state.shared.dtype_kwnames));
}

Owned one_element_array(PyObject* value) noexcept {
  Owned array = np_attr(state.names.array);
  if (!array) return {};
  Owned list = list_of(value);
  if (!list) return {};
  return call(array.get(), list.get());
}

Owned fill_new_array(Py_ssize_t n, PyObject* length_of, ZerosDtype dtype, ArrayView* const* inputs,
                     std::size_t count, FillLoop fill, const void* params) noexcept {
  const unsigned needed = dtype == ZerosDtype::Double ? (genuine::zeros | genuine::double_) : genuine::zeros;
  Owned result;
  if (genuine::numpy_is_genuine(needed) && far_from_the_recursion_limit()) {
    if (result_length(n, length_of, &n) < 0) return {};
    result = unfilled_double_array(n);
  } else {
    result = dtype == ZerosDtype::Double ? zeros_double(n) : zeros_default(n, length_of);
  }
  if (!result) return {};
  // None would be an empty view: nothing to write through.
  if (check_array_value(result.get(), NoneIs::Refused) < 0) return {};
  ArrayView out_view;
  // Nothing runs between this view and the loop.
  if (out_view.check(result.get(), Access::Write, 0) < 0) return {};
  if (out_view.size() != n) {
    PyErr_Format(PyExc_ValueError, "np.zeros(%zd) returned an array of %zd elements", n, out_view.size());
    return {};
  }
  // The result first, then the inputs: the spans are taken after every step
  // that can run interpreter code (making the result, viewing it).
  constexpr std::size_t kMaxInputs = 2;
  if (count > kMaxInputs) {
    PyErr_SetString(PyExc_SystemError, "fill_new_array: too many inputs");
    return {};
  }
  ArrayView* views[kMaxInputs + 1] = {&out_view};
  for (std::size_t i = 0; i < count; ++i) views[i + 1] = inputs[i];
  numeric::Strided spans[kMaxInputs + 1];
  if (take_spans(views, count + 1, spans) < 0) return {};
  fill(spans[0], spans + 1, params);
  return result;
}

}  // namespace ql
