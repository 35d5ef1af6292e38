/*
 * Gives operations access to the memory of one-dimensional float64 arrays, either by holding an
 * exported buffer or by reading a plain ndarray's fields directly. A view is first taken with
 * accept or check, which settles its length; take_spans then produces the pointers just before the
 * loop, rereading unpinned arrays and confirming that pinned memory has not been resized.
 * TypedArray builds on accept to tie a value to its view and to fall back to the old value when a
 * new one is refused.
 */
#include "module/array_view.hpp"

#include <new>
#include <optional>
#include <string>
#include <utility>

#include "module/buffer_format.hpp"
#include "capi/numpy_api.hpp"
#include "capi/genuine_numpy.hpp"
#include "capi/plain_array.hpp"

namespace ql {

// held_ is cleared before the buffer is given back, so exporter code that reaches this view again
// cannot release it twice. The owner's address and size may stay stale, as they are read only
// while owner_ is set.
void ArrayView::release() noexcept {
  if (held_) {
    held_ = false;
    PyBuffer_Release(&buffer_);
  }
  unpinned_ = nullptr;
  owner_ = nullptr;
  base_ = nullptr;
  size_ = 0;
  stride_ = 0;
}

// Works on a local buffer and copies it into the view only after the last check, so a refusal
// leaves the view empty. None also gives an empty view, but with success.
int ArrayView::accept(PyObject* value, Access access, const char* type_name) noexcept {
  release();
  if (value == Py_None) return 0;
  // Strides are requested, so slices with gaps are accepted without a copy.
  int flags = PyBUF_FORMAT | PyBUF_STRIDES;
  if (access == Access::Write) flags |= PyBUF_WRITABLE;
  Py_buffer buffer;
  if (PyObject_GetBuffer(value, &buffer, flags) < 0) return -1;
  // Every refusal below releases the buffer before it is reported.
  if (buffer.ndim != 1) {
    // Copied out first, because the release clears the buffer's description.
    const int ndim = buffer.ndim;
    PyBuffer_Release(&buffer);
    PyErr_Format(PyExc_ValueError, "Buffer has wrong number of dimensions (expected %d, got %d)", 1, ndim);
    return -1;
  }
  std::optional<std::string> refusal;
  try {
    // In the buffer protocol a null format means unsigned bytes, hence "B". The check builds
    // strings, and an allocation failure must not leave this noexcept function, which would end
    // the process.
    refusal = format::check_double(buffer.format ? buffer.format : "B", type_name);
  } catch (const std::bad_alloc&) {
    PyBuffer_Release(&buffer);
    PyErr_NoMemory();
    return -1;
  }
  if (refusal) {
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
  if (buffer.obj && PyArray_Check(buffer.obj)) {
    PyObject* owner = buffer.obj;
    // Follows the bases up to the last ndarray, since a view's own data pointer would not show
    // that the array beneath it was resized.
    while (PyArray_BASE(reinterpret_cast<PyArrayObject*>(owner)) &&
           PyArray_Check(PyArray_BASE(reinterpret_cast<PyArrayObject*>(owner)))) {
      owner = PyArray_BASE(reinterpret_cast<PyArrayObject*>(owner));
    }
    owner_ = owner;
    owner_data_ = PyArray_DATA(reinterpret_cast<PyArrayObject*>(owner));
    owner_bytes_ = PyArray_NBYTES(reinterpret_cast<PyArrayObject*>(owner));
  }
  access_ = access;
  base_ = static_cast<char*>(buffer.buf);
  size_ = buffer.shape[0];
  // The stride is in bytes and can be negative, as for a[::-1], where base_ is the address of the
  // last element in memory.
  stride_ = buffer.strides ? buffer.strides[0] : buffer.itemsize;
  return 0;
}

// Changes nothing unless it succeeds. A read-only array asked for writing also returns false, so
// that the caller goes on to accept and the exporter raises the error.
bool ArrayView::read_fields(PyObject* value, Access access) noexcept {
  numeric::Strided s;
  if (!plain_array(value, &s)) return false;
  if (access == Access::Write && !PyArray_ISWRITEABLE(reinterpret_cast<PyArrayObject*>(value))) return false;
  base_ = s.base;
  size_ = s.size;
  stride_ = s.stride;
  return true;
}

int ArrayView::check(PyObject* value, Access access, unsigned calls_before_loop) noexcept {
  release();
  if ((calls_before_loop == 0 || genuine::numpy_is_genuine(calls_before_loop)) && read_fields(value, access)) {
    unpinned_ = value;
    access_ = access;
    base_ = nullptr;  // lent only by take_spans
    return 0;
  }
  return accept(value, access);
}

// An unpinned array that has stopped being plain goes through accept, which pins it or reports why
// not.
int take_spans(ArrayView* const* views, std::size_t count, numeric::Strided* out) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    ArrayView& v = *views[i];
    if (PyObject* array = v.unpinned_) {
      const Access access = v.access_;
      // An exact ndarray: neither reading its fields nor exporting its
      // buffer runs interpreter code.
      if (!v.read_fields(array, access)) {
        if (v.accept(array, access) < 0) return -1;
      } else {
        v.unpinned_ = array;
      }
    } else if (PyObject* owner = v.owner_) {
      PyArrayObject* a = reinterpret_cast<PyArrayObject*>(owner);
      // An owner of 100 doubles has 800 bytes; shrunk to 50 it has 400 and is refused even at the
      // same address. Growth in place passes, as the old range is still there.
      if (PyArray_DATA(a) != v.owner_data_ || PyArray_NBYTES(a) < v.owner_bytes_) {
        PyErr_SetString(PyExc_ValueError,
                        "an array was resized (ndarray.resize with refcheck=False) while a view of it was held");
        return -1;
      }
    }
    out[i] = numeric::Strided{v.base_, v.stride_, v.size_};
  }
  return 0;
}

// The old view is released before the new value is tried, and the old value is replaced only after
// success, so it is still at hand for the second accept.
int TypedArray::assign(Owned value, Access access, const char* type_name) noexcept {
  view_.release();
  if (view_.accept(value.get(), access, type_name) == 0) {
    value_ = std::move(value);
    return 0;
  }
  if (!value_) return -1;
  SavedError new_value_error;
  // If the old value is refused as well, its error and the saved one both give way to this
  // ValueError, and the variable keeps its value with an empty view.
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
