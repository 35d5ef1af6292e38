#pragma once
// Views of one-dimensional float64 arrays through the buffer protocol.
//
// `ArrayView` holds the exporter's buffer from acceptance until it is
// released or destroyed, exactly once.  The empty view (for None, where an
// operation lets None through) has no data and holds nothing.  Element i is
// the double at base + i * stride; reads and writes go through memcpy so
// that unaligned arrays are handled correctly.
#include <Python.h>

#include <cstdint>
#include <cstring>

#include "module/ref.hpp"

namespace ql {

enum class Access { Read, Write };

// Element type names used in refusal messages.
inline constexpr const char* kDouble = "double";
inline constexpr const char* kDoubleT = "double_t";

class ArrayView {
 public:
  ArrayView() noexcept = default;
  ArrayView(const ArrayView&) = delete;
  ArrayView& operator=(const ArrayView&) = delete;
  ArrayView(ArrayView&& other) noexcept;
  ArrayView& operator=(ArrayView&& other) noexcept;
  ~ArrayView() { release(); }

  // Accepts None (empty view) or an object whose buffer is a one-dimensional
  // array of doubles; otherwise raises ValueError (or the exporter's error)
  // and holds nothing.  Any view already held is released first.
  int accept(PyObject* value, Access access, const char* type_name = kDouble) noexcept;
  // The same, but a plain one-dimensional native float64 ndarray (exactly
  // that type) is read from its own fields, without a buffer export: NumPy
  // builds an export record for every array it exports, which costs more
  // than a small kernel.  Such a view does not pin the array, so it is valid
  // only until interpreter code runs; anything else goes through accept().
  int accept_unpinned(PyObject* value, Access access) noexcept;
  void release() noexcept;

  Py_ssize_t size() const noexcept { return size_; }
  Py_ssize_t stride() const noexcept { return stride_; }
  bool contiguous() const noexcept { return stride_ == static_cast<Py_ssize_t>(sizeof(double)); }
  char* base() const noexcept { return base_; }
  // The elements as a plain double array, when they are contiguous and
  // aligned (every array NumPy allocates is); null otherwise.  Loops over it
  // vectorise, where loads through memcpy do not.
  double* doubles() const noexcept {
    const bool aligned = reinterpret_cast<std::uintptr_t>(base_) % alignof(double) == 0;
    return contiguous() && aligned ? reinterpret_cast<double*>(base_) : nullptr;
  }

  double get(Py_ssize_t i) const noexcept {
    double v;
    std::memcpy(&v, base_ + i * stride_, sizeof v);
    return v;
  }
  void set(Py_ssize_t i, double v) const noexcept { std::memcpy(base_ + i * stride_, &v, sizeof v); }

 private:
  Py_buffer buffer_{};
  bool held_ = false;
  char* base_ = nullptr;
  Py_ssize_t size_ = 0;
  Py_ssize_t stride_ = 0;
};

// A typed array variable: a value and its view.  Assigning a new value
// releases the old view and accepts the new one; if that fails the old value
// is accepted again so the variable keeps it, and the new value's error is
// reported.
class TypedArray {
 public:
  int assign(Owned value, Access access, const char* type_name = kDouble) noexcept;
  PyObject* value() const noexcept { return value_.get(); }
  Owned take() noexcept {
    view_.release();
    return std::move(value_);
  }
  const ArrayView& view() const noexcept { return view_; }

 private:
  Owned value_;
  ArrayView view_;
};

}  // namespace ql
