#pragma once
// Traceback entries named after the module's operations.  Every operation
// that lets an exception out adds one entry, innermost first, so a user sees
// which native operation a failure passed through.
#include <Python.h>

namespace ql {

// The source file as seen from the project root ("src/engine/..."), so that
// entries point at the real source without any build-machine path.
constexpr const char* source_file(const char* path) {
  const char* best = path;
  for (const char* p = path; *p; ++p) {
    if (p[0] == 's' && p[1] == 'r' && p[2] == 'c' && p[3] == '/' &&
        (p == path || p[-1] == '/')) {
      best = p;
    }
  }
  return best;
}

// Adds an entry to the pending exception.  Requires an exception to be set.
void add_traceback(const char* qualname, const char* file, int line) noexcept;

}  // namespace ql

#define QL_TRACEBACK(qualname) ::ql::add_traceback((qualname), ::ql::source_file(__FILE__), __LINE__)
// Adds the entry and yields null, for `return QL_FAIL(name);` in operations
// that return an object.
#define QL_FAIL(qualname) (QL_TRACEBACK(qualname), nullptr)
// The same for operations that return a status.
#define QL_FAIL_STATUS(qualname) (QL_TRACEBACK(qualname), -1)
