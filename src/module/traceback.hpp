#pragma once
// Traceback entries named after the module's operations.  Every operation
// that lets an exception out adds one entry, innermost first, so a user sees
// which native operation a failure passed through.
#include <Python.h>

#include <cstddef>

namespace ql {

// Where an entry was added.  The compilers' builtins rather than
// std::source_location, which clang 14 with libstdc++ 12 lacks.
struct Where {
  const char* file;
  int line;
  static constexpr Where current(const char* file = __builtin_FILE(), int line = __builtin_LINE()) noexcept {
    return Where{file, line};
  }
};

// Adds an entry for `qualname` at `where` to the pending exception, which
// must be set.  The file is shown from the project root ("src/engine/..."),
// so entries point at the real source without any build-machine path.
void add_traceback(const char* qualname,
                   Where where = Where::current()) noexcept;

// `return fail(qualname::x);` in an operation that returns an object...
[[nodiscard]] inline std::nullptr_t fail(const char* qualname,
                                         Where where = Where::current()) noexcept {
  add_traceback(qualname, where);
  return nullptr;
}

// ...and `return fail_status(qualname::x);` in one that returns a status.
[[nodiscard]] inline int fail_status(const char* qualname,
                                     Where where = Where::current()) noexcept {
  add_traceback(qualname, where);
  return -1;
}

}  // namespace ql
