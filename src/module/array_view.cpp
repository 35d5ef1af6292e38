#include "module/array_view.hpp"

#include <utility>

#include "module/buffer_format.hpp"
#include "module/numpy_api.hpp"

namespace ql {

ArrayView::ArrayView(ArrayView&& other) noexcept
    : buffer_(other.buffer_),
      held_(std::exchange(other.held_, false)),
      base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      stride_(std::exchange(other.stride_, 0)) {}

ArrayView& ArrayView::operator=(ArrayView&& other) noexcept {
  if (this != &other) {
    release();
    buffer_ = other.buffer_;
    held_ = std::exchange(other.held_, false);
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
    stride_ = std::exchange(other.stride_, 0);
  }
  return *this;
}

void ArrayView::release() noexcept {
  if (held_) {
    held_ = false;
    PyBuffer_Release(&buffer_);
  }
  base_ = nullptr;
  size_ = 0;
  stride_ = 0;
}

int ArrayView::accept(PyObject* value, Access access, const char* type_name) noexcept {
  release();
  if (value == Py_None) return 0;
  int flags = PyBUF_FORMAT | PyBUF_STRIDES;
  if (access == Access::Write) flags |= PyBUF_WRITABLE;
  Py_buffer buffer;
  if (PyObject_GetBuffer(value, &buffer, flags) < 0) return -1;
  // Every refusal below releases the buffer before it is reported.
  if (buffer.ndim != 1) {
    const int ndim = buffer.ndim;
    PyBuffer_Release(&buffer);
    PyErr_Format(PyExc_ValueError, "Buffer has wrong number of dimensions (expected %d, got %d)", 1, ndim);
    return -1;
  }
  if (auto refusal = format::check_double(buffer.format ? buffer.format : "B", type_name)) {
    PyBuffer_Release(&buffer);
    PyErr_SetString(PyExc_ValueError, refusal->c_str());
    return -1;
  }
  if (buffer.itemsize != static_cast<Py_ssize_t>(sizeof(double))) {
    const Py_ssize_t itemsize = buffer.itemsize;
    PyBuffer_Release(&buffer);
    PyErr_Format(PyExc_ValueError, "Item size of buffer (%zd byte%s) does not match size of '%s' (%zd byte%s)",
                 itemsize, itemsize > 1 ? "s" : "", type_name, static_cast<Py_ssize_t>(sizeof(double)), "s");
    return -1;
  }
  buffer_ = buffer;
  held_ = true;
  base_ = static_cast<char*>(buffer.buf);
  size_ = buffer.shape[0];
  stride_ = buffer.strides ? buffer.strides[0] : buffer.itemsize;
  return 0;
}

int ArrayView::accept_unpinned(PyObject* value, Access access) noexcept {
  release();
  if (PyArray_CheckExact(value)) {
    PyArrayObject* array = reinterpret_cast<PyArrayObject*>(value);
    const PyArray_Descr* descr = PyArray_DESCR(array);
    const bool writable_enough = access == Access::Read || PyArray_ISWRITEABLE(array);
    if (PyArray_NDIM(array) == 1 && descr->type_num == NPY_DOUBLE && PyArray_ISNBO(descr->byteorder) &&
        writable_enough) {
      base_ = static_cast<char*>(PyArray_DATA(array));
      size_ = PyArray_DIM(array, 0);
      stride_ = PyArray_STRIDE(array, 0);
      return 0;
    }
  }
  return accept(value, access);
}

int TypedArray::assign(Owned value, Access access, const char* type_name) noexcept {
  view_.release();
  if (view_.accept(value.get(), access, type_name) == 0) {
    value_ = std::move(value);
    return 0;
  }
  if (!value_) return -1;
  SavedError new_value_error;
  if (view_.accept(value_.get(), access, type_name) < 0) {
    new_value_error.discard();
    PyErr_Clear();
    PyErr_SetString(PyExc_ValueError,
                    "Buffer acquisition failed on assignment; and then reacquiring the old buffer failed too!");
    return -1;
  }
  return -1;
}

}  // namespace ql
