#pragma once
// Four doubles that one vector instruction treats together: the compiler's
// vector type where it has one, else the same operations lane by lane.
// Each lane's operations are the scalar ones, so a lane gives the bits of
// the scalar code on its own.
#include <cstring>

#include "numeric/portability.hpp"

namespace ql::numeric::vector4 {

#if QL_VECTOR_EXTENSIONS
using v4 = double __attribute__((vector_size(32)));
#else
struct v4 {
  double lane[4];
  double operator[](int k) const noexcept { return lane[k]; }
  friend v4 operator+(v4 a, v4 b) noexcept { return {{a.lane[0] + b.lane[0], a.lane[1] + b.lane[1], a.lane[2] + b.lane[2], a.lane[3] + b.lane[3]}}; }
  friend v4 operator-(v4 a, v4 b) noexcept { return {{a.lane[0] - b.lane[0], a.lane[1] - b.lane[1], a.lane[2] - b.lane[2], a.lane[3] - b.lane[3]}}; }
  friend v4 operator*(v4 a, v4 b) noexcept { return {{a.lane[0] * b.lane[0], a.lane[1] * b.lane[1], a.lane[2] * b.lane[2], a.lane[3] * b.lane[3]}}; }
};
#endif

// A v4 crosses no function boundary by value.  The registers that would
// carry it depend on whether the function is compiled for AVX, and the AVX2
// copies of the loops call the helpers the baseline calls: a copy that did
// not inline one (as at -O0) would pass its lanes where the helper does not
// look.  Taken by reference and written through a pointer, the lanes are in
// memory for both; -Wpsabi (GCC's and clang's) names any function or call
// that would pass one by value without AVX.  The helpers are always
// inlined, so that their operations are the caller's instructions.
QL_ALWAYS_INLINE inline void load(const double* p, v4* v) noexcept { std::memcpy(v, p, sizeof *v); }
QL_ALWAYS_INLINE inline void store(double* p, const v4& v) noexcept { std::memcpy(p, &v, sizeof v); }
// (Copied from a local: stored through v, the braces made GCC 12 warn that
// *v may be used uninitialised.)
QL_ALWAYS_INLINE inline void broadcast(double x, v4* v) noexcept {
  const v4 b = {x, x, x, x};
  std::memcpy(v, &b, sizeof b);
}

}  // namespace ql::numeric::vector4
