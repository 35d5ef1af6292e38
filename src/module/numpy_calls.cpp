#include "module/numpy_calls.hpp"

#include "module/checks.hpp"
#include "module/globals.hpp"

namespace ql {

Owned zeros_double(Py_ssize_t n) noexcept {
  Owned zeros = np_attr(names.zeros);
  if (!zeros) return {};
  Owned count = Owned::steal(PyLong_FromSsize_t(n));
  if (!count) return {};
  Owned dtype = np_attr(names.double_);
  if (!dtype) return {};
  PyObject* args[] = {count.get(), dtype.get()};
  return Owned::steal(PyObject_Vectorcall(zeros.get(), args, 1, g.dtype_kwnames));
}

Owned zeros_default(Py_ssize_t n) noexcept {
  Owned zeros = np_attr(names.zeros);
  if (!zeros) return {};
  Owned count = Owned::steal(PyLong_FromSsize_t(n));
  if (!count) return {};
  return call(zeros.get(), count.get());
}

int make_result(Py_ssize_t n, ZerosDtype dtype, Owned* result, ArrayView* view) noexcept {
  Owned made = dtype == ZerosDtype::Double ? zeros_double(n) : zeros_default(n);
  if (!made) return -1;
  // None would be an empty view: nothing to write through.
  if (check_array_value(made.get(), NoneIs::Refused) < 0) return -1;
  // Filled before any interpreter code runs, so it needs no pinning.
  if (view->accept_unpinned(made.get(), Access::Write) < 0) return -1;
  if (view->size() != n) {
    const Py_ssize_t got = view->size();
    view->release();
    PyErr_Format(PyExc_ValueError, "np.zeros(%zd) returned an array of %zd elements", n, got);
    return -1;
  }
  *result = std::move(made);
  return 0;
}

Owned one_element_array(PyObject* value) noexcept {
  Owned array = np_attr(names.array);
  if (!array) return {};
  Owned list = Owned::steal(PyList_New(1));
  if (!list) return {};
  Py_INCREF(value);
  PyList_SET_ITEM(list.get(), 0, value);
  return call(array.get(), list.get());
}

}  // namespace ql
