/*
 * Scans a buffer format string once, left to right, and accepts it only when it holds a single
 * native-order double, possibly inside records, named, or followed by padding. check_double keeps
 * the whole parser state in locals: position, sizing mode, record depth and whether the element
 * was seen. It returns at the first thing it refuses, so the order of its tests decides which
 * message the caller gets.
 */
#include "module/buffer_format.hpp"

#include <bit>
#include <cstddef>

namespace ql::format {

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

enum class Sizing { Native, Standard };

// How mismatch messages describe an element letter.
const char* describe(char letter, char complex_of) {
  // A complex element arrives with 'Z' as its letter, so the part letter has to be looked at
  // first.
  if (complex_of) {
    switch (complex_of) {
      case 'f': return "'complex float'";
      case 'd': return "'complex double'";
      default: return "'complex long double'";
    }
  }
  switch (letter) {
    case 'c': return "'char'";
    case 'b': return "'signed char'";
    case 'B': return "'unsigned char'";
    case 'h': return "'short'";
    case 'H': return "'unsigned short'";
    case 'i': return "'int'";
    case 'I': return "'unsigned int'";
    case 'l': return "'long'";
    case 'L': return "'unsigned long'";
    case 'q': return "'long long'";
    case 'Q': return "'unsigned long long'";
    case 'f': return "'float'";
    case 'd': return "'double'";
    case 'g': return "'long double'";
    case 'O': return "Python object";
    case 's':
    case 'p': return "a string";
    // Null marks a letter with no description; check_double turns it into the "Does not
    // understand" message.
    default: return nullptr;
  }
}

// A tab is not skipped and ends up refused as an unknown letter.
bool is_space(char c) { return c == ' ' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string mismatch(std::string_view type_name, std::string_view got) {
  std::string m = "Buffer dtype mismatch, expected '";
  m += type_name;
  m += "' but got ";
  m += got;
  return m;
}

std::string surplus(std::string_view got) {
  std::string m = "Buffer dtype mismatch, expected end but got ";
  m += got;
  return m;
}

std::string unsupported(std::string_view what) {
  std::string m = "Buffer format not supported for a one-dimensional array of doubles: ";
  m += what;
  return m;
}

}  // namespace

std::optional<std::string> check_double(std::string_view fmt, std::string_view type_name) {
  Sizing sizing = Sizing::Native;
  int depth = 0;
  bool seen_element = false;
  std::size_t pos = 0;
  const std::size_t n = fmt.size();

  while (pos < n) {
    const char c = fmt[pos];
    if (is_space(c)) {
      ++pos;
      continue;
    }
    switch (c) {
      case '@':
      // Only 'g' consults the sizing mode later, so for a 'd' these prefixes change nothing.
      case '^':
        sizing = Sizing::Native;
        ++pos;
        continue;
      case '=':
        sizing = Sizing::Standard;
        ++pos;
        continue;
      case '<':
        if (!kLittleEndian) return "Little-endian buffer not supported on big-endian compiler";
        sizing = Sizing::Standard;
        ++pos;
        continue;
      case '>':
      case '!':
        if (kLittleEndian) return "Big-endian buffer not supported on little-endian compiler";
        sizing = Sizing::Standard;
        ++pos;
        continue;
      case ':': {
        // The name is skipped unread, so it may hold any character but a colon: in ":x:d" the scan
        // resumes at the 'd'.
        const std::size_t close = fmt.find(':', pos + 1);
        if (close == std::string_view::npos) return unsupported("unterminated field name");
        pos = close + 1;
        continue;
      }
      case '}':
        if (depth == 0) return unsupported("'}' without a record");
        --depth;
        ++pos;
        continue;
      case '(':
        return unsupported("sub-array elements");
      default:
        break;
    }

    // A repeat count belongs to the letter right after it.
    long long count = 1;
    bool counted = false;
    if (is_digit(c)) {
      count = 0;
      while (pos < n && is_digit(fmt[pos])) {
        // Digits past the cap are consumed but ignored. The count stays below ten thousand million
        // and cannot overflow, and later tests only ask whether it is 1.
        if (count < 1000000000) count = count * 10 + (fmt[pos] - '0');
        ++pos;
      }
      counted = true;
      if (pos >= n) return unsupported("repeat count without an element");
    }
    // Spaces are not skipped after a count, so "1 d" is refused with the space as the unknown
    // letter.
    const char letter = fmt[pos];

    if (letter == 'x') {
      // Padding may only follow the element: "d4x" passes, "4xd" does not. The pad count itself is
      // not used.
      if (!seen_element) return unsupported("pad bytes before the element");
      ++pos;
      continue;
    }
    if (letter == 'T') {
      if (pos + 1 >= n || fmt[pos + 1] != '{') return unsupported("record letter 'T' without '{'");
      if (counted && count != 1) return unsupported("repeated record");
      ++depth;
      pos += 2;
      continue;
    }
    char complex_of = 0;
    if (letter == 'Z') {
      // The null character stands in for a missing letter, so a trailing 'Z' is refused without
      // reading past the end.
      const char next = pos + 1 < n ? fmt[pos + 1] : '\0';
      if (next != 'f' && next != 'd' && next != 'g') return unsupported("complex marker 'Z' without its letter");
      complex_of = next;
    }
    const char* description = describe(letter, complex_of);
    if (!description) {
      std::string m = "Does not understand character buffer dtype format string ('";
      m += letter;
      m += "')";
      return m;
    }
    // In "dd" the first letter is accepted and the second is reported here as surplus.
    if (seen_element) return surplus(description);

    // The kind decides before the size; among reals only an 8-byte one fits.
    bool is_double = false;
    if (!complex_of) {
      if (letter == 'd') {
        is_double = true;
      } else if (letter == 'g') {
        if (sizing == Sizing::Standard) return unsupported("'g' has no standard size");
        // A native long double passes only on platforms where it is as wide as a double.
        is_double = sizeof(long double) == 8;
      }
    }
    if (!is_double) return mismatch(type_name, description);
    // "2f" has already failed as a mismatch, while "2d" fails here as surplus; so does "0d".
    if (count != 1) return surplus(description);
    seen_element = true;
    pos += complex_of ? 2 : 1;
  }

  // "T{" is reported as unterminated, whereas the closed but empty "T{}" and an empty format reach
  // the next test and give "but got end".
  if (depth != 0) return unsupported("unterminated record");
  if (!seen_element) return mismatch(type_name, "end");
  return std::nullopt;
}

}  // namespace ql::format
