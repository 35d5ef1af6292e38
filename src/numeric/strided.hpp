#pragma once
// The numeric core's one view of an array: raw doubles at a base address
// and a byte stride.  Plain C++ with no interpreter dependency, so that every
// path (the interpreter-facing operations and the controller's fast
// evaluation) runs the same loops, and the loops can be unit-tested alone.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ql::numeric {

struct Strided {
  char* base = nullptr;
  std::ptrdiff_t stride = 0;
  std::ptrdiff_t size = 0;

  // Loads and stores through memcpy, so unaligned arrays are handled too.
  double get(std::ptrdiff_t i) const noexcept {
    double v;
    std::memcpy(&v, base + i * stride, sizeof v);
    return v;
  }
  void set(std::ptrdiff_t i, double v) const noexcept { std::memcpy(base + i * stride, &v, sizeof v); }

  // The elements as a plain double array, when they are contiguous and
  // aligned (every array NumPy allocates is); null otherwise.  Loops over it
  // vectorise, where loads through memcpy do not.
  double* doubles() const noexcept {
    const bool aligned = reinterpret_cast<std::uintptr_t>(base) % alignof(double) == 0;
    return stride == static_cast<std::ptrdiff_t>(sizeof(double)) && aligned ? reinterpret_cast<double*>(base)
                                                                            : nullptr;
  }
};

// Span of contiguous doubles, for the scratch storage of the fast paths.
inline Strided contiguous(double* data, std::ptrdiff_t n) noexcept {
  return Strided{reinterpret_cast<char*>(data), static_cast<std::ptrdiff_t>(sizeof(double)), n};
}

// Whether the bytes the first n elements of a and b occupy intersect.
inline bool overlap(const Strided& a, const Strided& b, std::ptrdiff_t n) noexcept {
  if (n <= 0) return false;
  auto range = [n](const Strided& s, std::uintptr_t* lo, std::uintptr_t* hi) {
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(s.base);
    const std::uintptr_t last = first + static_cast<std::uintptr_t>((n - 1) * s.stride);
    *lo = first < last ? first : last;
    *hi = (first < last ? last : first) + sizeof(double);
  };
  std::uintptr_t alo, ahi, blo, bhi;
  range(a, &alo, &ahi);
  range(b, &blo, &bhi);
  return alo < bhi && blo < ahi;
}

}  // namespace ql::numeric
