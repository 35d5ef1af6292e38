// Unit test of the buffer-format check on hand-written formats, including
// ones that no NumPy array produces.  Prints one line per failure and a
// closing "N passed, N failed" line; exits non-zero on any failure.
#include <cstdio>
#include <optional>
#include <string>

#include "module/buffer_format.hpp"

namespace {

struct Case {
  const char* format;
  const char* expected;  // nullptr: accepted
};

// Each expected message is one of these prefixes plus what was found. This one is for a first
// element that is not a double, or for no element at all: an empty format and T{} both expect it
// to finish with the word end.
const std::string kMismatch = "Buffer dtype mismatch, expected 'double' but got ";
// For an element left over after the one double, whether it comes from a repeat count, as in 2d,
// or from a later record field, as in T{d:a:i:b:}, where d matches and i is reported as 'int'.
const std::string kSurplus = "Buffer dtype mismatch, expected end but got ";
// For formats refused for their layout or syntax, not for their element type.
const std::string kUnsupported = "Buffer format not supported for a one-dimensional array of doubles: ";

}  // namespace

int main() {
  const std::string m_float = kMismatch + "'float'";
  const std::string m_end = kMismatch + "end";
  const std::string m_long = kMismatch + "'long'";
  const std::string m_obj = kMismatch + "Python object";
  const std::string m_str = kMismatch + "a string";
  const std::string m_cf = kMismatch + "'complex float'";
  const std::string m_cd = kMismatch + "'complex double'";
  const std::string m_ld = kMismatch + "'long double'";
  const std::string s_double = kSurplus + "'double'";
  const std::string s_int = kSurplus + "'int'";
  // This text is expected on a little-endian host. Both > and ! lead to it, and a < on either side
  // of the > does not cancel it.
  const std::string big = "Big-endian buffer not supported on little-endian compiler";
  // Where long double has the size of double, a native g is expected to pass, so its expected text
  // is empty; elsewhere it is a mismatch. The row =g does not depend on this.
  const bool ld8 = sizeof(long double) == 8;
  const std::string g_native = ld8 ? std::string() : m_ld;

  // Pad bytes show that position matters: dx and T{d:a:}xx pass because the padding follows the
  // double, while xd is refused.
  struct Row {
    std::string format;
    std::string expected;  // empty: accepted
  } rows[] = {
      {"d", ""},
      {"<d", ""},
      {"=d", ""},
      {"@d", ""},
      {"^d", ""},
      {"><d", big},
      {"<>d", big},
      {"!d", big},
      {"1d", ""},
      {" \r\n d \n", ""},
      {"T{d:x:}", ""},
      {"T{T{T{d:a:}:b:}:c:}", ""},
      {"T{ d : spaced name : }", ""},
      {"dx", ""},
      {"d8x", ""},
      {"T{d:a:xxxx}", ""},
      {"T{d:a:}xx", ""},
      {"f", m_float},
      {"=f", m_float},
      {"l", m_long},
      {"q", kMismatch + "'long long'"},
      {"Q", kMismatch + "'unsigned long long'"},
      {"O", m_obj},
      {"5s", m_str},
      {"p", m_str},
      {"Zf", m_cf},
      {"Zd", m_cd},
      {"Zg", kMismatch + "'complex long double'"},
      {"g", g_native},
      {"", m_end},
      {"<", m_end},
      {"  ", m_end},
      {"T{}", m_end},
      {"2d", s_double},
      {"0d", s_double},
      {"dd", s_double},
      {"T{d:a:i:b:}", s_int},
      {"T{d:a:T{d:b:}:c:}", s_double},
      {"T{=d:x:@i:y:}", s_int},
      {"d5s", kSurplus + "a string"},
      {"?", "Does not understand character buffer dtype format string ('?')"},
      {"e", "Does not understand character buffer dtype format string ('e')"},
      {"3w", "Does not understand character buffer dtype format string ('w')"},
      {"d?", "Does not understand character buffer dtype format string ('?')"},
      {"(2)d", kUnsupported + "sub-array elements"},
      {"T", kUnsupported + "record letter 'T' without '{'"},
      {"Td", kUnsupported + "record letter 'T' without '{'"},
      {"Z", kUnsupported + "complex marker 'Z' without its letter"},
      {"Zi", kUnsupported + "complex marker 'Z' without its letter"},
      {"xd", kUnsupported + "pad bytes before the element"},
      {"T{xxxxxxxxd:a:}", kUnsupported + "pad bytes before the element"},
      {"=g", kUnsupported + "'g' has no standard size"},
      {"T{d", kUnsupported + "unterminated record"},
      {"d}", kUnsupported + "'}' without a record"},
      {"T{d:name", kUnsupported + "unterminated field name"},
      {"12", kUnsupported + "repeat count without an element"},
  };

  int passed = 0, failed = 0;
  for (const Row& row : rows) {
    const std::optional<std::string> got = ql::format::check_double(row.format, "double");
    // An accepted format yields no message, which becomes an empty string here so that one
    // comparison serves accepted and refused rows.
    const std::string got_text = got ? *got : std::string();
    if (got_text == row.expected) {
      ++passed;
    } else {
      ++failed;
      // The format is quoted before it is padded, so that blanks in rows such as the one of two
      // spaces stay visible.
      std::printf("FAIL %-24s expected [%s] got [%s]\n", ("\"" + row.format + "\"").c_str(), row.expected.c_str(),
                  got_text.c_str());
    }
  }
  // The element type name appears in mismatch messages as given.
  const auto named = ql::format::check_double("f", "double_t");
  // The test for a value comes first because dereferencing an empty optional is undefined. The
  // rows all pass "double", so only this case shows that the name comes from the second argument.
  if (named && *named == "Buffer dtype mismatch, expected 'double_t' but got 'float'") {
    ++passed;
  } else {
    ++failed;
    std::printf("FAIL element type name\n");
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
