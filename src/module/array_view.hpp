#pragma once
// Views of one-dimensional float64 arrays.
//
// `ArrayView` accepts a value by the typed-array rules (refusals are
// ValueErrors, or the exporter's own error).  A pinned view holds the
// exporter's buffer until it is released or destroyed, exactly once.  A plain
// exact ndarray (one-dimensional, native float64) is accepted from its own
// fields instead, with no buffer export, which costs more than a small
// kernel; such an unpinned view knows its length but lends no data, because
// interpreter code that runs later could resize the array under it.  The
// data of every view comes from `take_spans`, right before a loop that runs
// no interpreter code: unpinned views are read from their arrays there, last.
#include <Python.h>

#include <cstddef>

#include "module/ref.hpp"
#include "numeric/strided.hpp"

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
  ~ArrayView() { release(); }

  // Accepts None (the empty view) or a buffer of one dimension of doubles,
  // always pinned.  Any view already held is released first.
  int accept(PyObject* value, Access access, const char* type_name = kDouble) noexcept;
  // The same acceptance, but a plain exact ndarray is left unpinned.  `value`
  // must stay alive while the view is used (a borrowed argument, or an array
  // the operation owns).
  int check(PyObject* value, Access access) noexcept;
  void release() noexcept;

  Py_ssize_t size() const noexcept { return size_; }

 private:
  friend int take_spans(ArrayView* const* views, std::size_t count, numeric::Strided* out, bool pin) noexcept;
  bool read_fields(PyObject* value, Access access) noexcept;

  Py_buffer buffer_{};
  bool held_ = false;
  PyObject* unpinned_ = nullptr;  // borrowed; set for an unpinned view
  Access access_ = Access::Read;
  char* base_ = nullptr;
  Py_ssize_t size_ = 0;
  Py_ssize_t stride_ = 0;
};

// The spans of `views` for a loop that follows at once, with no interpreter
// code in between.  Pinned views lend theirs; unpinned ones are read from
// their arrays now (exact ndarrays: no interpreter code runs) or, with `pin`
// set (for a loop that runs without the interpreter lock), pinned.  An array
// that no longer passes is refused with the acceptance error.
int take_spans(ArrayView* const* views, std::size_t count, numeric::Strided* out, bool pin) noexcept;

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

 private:
  Owned value_;
  ArrayView view_;
};

}  // namespace ql
