#pragma once
// Ownership rules for interpreter references in this module.
//
// * `Owned` holds exactly one strong reference (or nothing) and releases it
//   when it is destroyed or reassigned.  It is move-only.
// * Make one with `Owned::steal(p)` from a new reference (the result of an
//   API call that returns a new reference; null stays empty), or with
//   `Owned::borrow(p)` from a borrowed reference (it adds one).
// * `get()` lends the pointer for the duration of a call without giving the
//   reference away; `release()` hands the reference over to the caller
//   (typically as the return value of a slot).
// * There is no implicit conversion back to `PyObject*`: every place that
//   gives a reference away says so.
#include <Python.h>

#include <utility>

namespace ql {

class Owned {
 public:
  Owned() noexcept = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      PyObject* old = std::exchange(p_, std::exchange(other.p_, nullptr));
      Py_XDECREF(old);
    }
    return *this;
  }
  ~Owned() { Py_XDECREF(p_); }

  static Owned steal(PyObject* p) noexcept { return Owned(p); }
  static Owned borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Owned(p);
  }

  PyObject* get() const noexcept { return p_; }
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() noexcept { Py_CLEAR(p_); }

 private:
  explicit Owned(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

// Saves the pending exception and puts it back when the scope ends, unless
// `discard()` was called.  Used where cleanup has to call into the interpreter
// while an error is on its way out.
class SavedError {
 public:
  SavedError() noexcept { PyErr_Fetch(&type_, &value_, &tb_); }
  SavedError(const SavedError&) = delete;
  SavedError& operator=(const SavedError&) = delete;
  ~SavedError() {
    if (active_) PyErr_Restore(type_, value_, tb_);
  }
  // Drops the saved exception; the scope's end then leaves the error state alone.
  void discard() noexcept {
    active_ = false;
    Py_CLEAR(type_);
    Py_CLEAR(value_);
    Py_CLEAR(tb_);
  }

 private:
  bool active_ = true;
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* tb_ = nullptr;
};

}  // namespace ql
