#pragma once
// Views of one-dimensional float64 arrays.
//
// `ArrayView::accept` accepts a value by the typed-array rules (refusals are
// ValueErrors, or the exporter's own error) and pins it: the view holds the
// exporter's buffer until it is released or destroyed, exactly once.  That
// is the view the operations take, and hold while they call out.
//
// `ArrayView::check` gives the same acceptance, but leaves a plain exact
// ndarray (one-dimensional, native float64) unpinned, read from its own
// fields with no buffer export (which costs more than a small kernel).  Only
// where nobody can tell: when the NumPy functions the operation calls
// before its loop are NumPy's own, so that no interpreter code runs between
// the view and the loop.  Anything else is pinned as `accept` pins it.  An
// unpinned view knows its length but lends no data: the data of every view
// comes from `take_spans`, right before the loop, where unpinned views are
// read from their arrays again.
#include <Python.h>

#include <cstddef>

#include "capi/ref.hpp"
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
  // The same acceptance, leaving a plain exact ndarray unpinned when
  // `calls_before_loop` (genuine:: functions) are NumPy's own.  `value`
  // must stay alive while the view is used (a held argument, or an array
  // the operation owns).
  int check(PyObject* value, Access access, unsigned calls_before_loop) noexcept;
  void release() noexcept;

  Py_ssize_t size() const noexcept { return size_; }

 private:
  friend int take_spans(ArrayView* const* views, std::size_t count, numeric::Strided* out) noexcept;
  bool read_fields(PyObject* value, Access access) noexcept;

  Py_buffer buffer_{};
  bool held_ = false;
  // For a pinned view of an ndarray: the array that owns the memory (the
  // end of its chain of bases) with its data address and size when the view
  // was taken.  ndarray.resize(refcheck=False) moves or shrinks that memory
  // whatever views are held; take_spans refuses the view then instead of
  // reading freed memory.
  PyObject* owner_ = nullptr;  // borrowed: the held buffer keeps it alive
  void* owner_data_ = nullptr;
  Py_ssize_t owner_bytes_ = 0;
  PyObject* unpinned_ = nullptr;  // borrowed; set for an unpinned view
  Access access_ = Access::Read;
  char* base_ = nullptr;
  Py_ssize_t size_ = 0;
  Py_ssize_t stride_ = 0;
};

// The spans of `views` for a loop that follows at once, with no interpreter
// code in between.  Pinned views lend theirs; unpinned ones are read from
// their arrays now (exact ndarrays: no interpreter code runs).  The loops
// run with the interpreter lock held, as every operation does.
int take_spans(ArrayView* const* views, std::size_t count, numeric::Strided* out) noexcept;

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
