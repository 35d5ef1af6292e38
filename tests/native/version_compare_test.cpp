// Unit test of the interpreter-version comparison of the import check.
#include <cstdio>

#include "module/version_compare.hpp"

int main() {
  // The built side is a bare major.minor, while the running side may carry a patch level, a suffix
  // such as rc1 or build details, which must not matter. An empty or non-numeric running version,
  // or a built one without its minor number, expects false.
  struct Row {
    const char* built;
    const char* running;
    bool same;
  } rows[] = {
      {"3.11", "3.11.7 (main, Jan 1 2026, 00:00:00) [GCC 12.2.0]", true},
      {"3.11", "3.11", true},
      {"3.1", "3.11.7", false},   // equal in their first three characters
      {"3.10", "3.11.2", false},
      {"3.12", "3.1", false},
      {"3.9", "3.9.18", true},
      {"3.13", "3.13.0rc1", true},
      {"2.7", "3.7.1", false},
      {"3.11", "", false},
      {"3.11", "abc", false},
      {"3.", "3.11", false},
  };
  int passed = 0, failed = 0;
  for (const Row& r : rows) {
    if (ql::same_major_minor(r.built, r.running) == r.same) {
      ++passed;
    } else {
      ++failed;
      // The bool is promoted to int, so it prints as 1 or 0.
      std::printf("FAIL built %s running %s: expected %d\n", r.built, r.running, r.same);
    }
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
