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

inline v4 load(const double* p) noexcept {
  v4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(double* p, v4 v) noexcept { std::memcpy(p, &v, sizeof v); }
inline v4 broadcast(double x) noexcept { return v4{x, x, x, x}; }

}  // namespace ql::numeric::vector4
