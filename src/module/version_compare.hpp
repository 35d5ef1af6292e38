#pragma once
// Comparison of interpreter version strings ("3.11.7 (main, ...)"), apart
// from the interpreter so that it can be unit-tested.

namespace ql {

// Reads "<digits>.<digits>" from the front of a version string.
inline bool read_major_minor(const char* s, long* major, long* minor) noexcept {
  long parts[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    if (*s < '0' || *s > '9') return false;
    while (*s >= '0' && *s <= '9') {
      if (parts[k] < 100000) parts[k] = parts[k] * 10 + (*s - '0');
      ++s;
    }
    if (k == 0) {
      if (*s != '.') return false;
      ++s;
    }
  }
  *major = parts[0];
  *minor = parts[1];
  return true;
}

// True when both strings name the same major and the same whole minor
// version: "3.1" and "3.11" differ although their first three characters
// agree.
inline bool same_major_minor(const char* a, const char* b) noexcept {
  long a_major, a_minor, b_major, b_minor;
  if (!read_major_minor(a, &a_major, &a_minor) || !read_major_minor(b, &b_major, &b_minor)) return false;
  return a_major == b_major && a_minor == b_minor;
}

}  // namespace ql
