#pragma once
// The steps of four rows evaluated side by side that depend on the
// instruction set: a set's four degrees, the fold of two degrees into a
// strength, and which of four strengths fire.  The baseline takes one lane
// at a time; the AVX2 steps take the four in one vector and are meant to
// be inlined into a function compiled for AVX2.  Both give the same bits:
// each lane goes through the scalar operations.
#include "numeric/firing.hpp"
#include "numeric/lanes.hpp"
#include "numeric/portability.hpp"
#include "numeric/vector4.hpp"

#if QL_X86_64_CLONES
#include <immintrin.h>
#endif

namespace ql::numeric::lanes {

struct BaselineSteps {
  // out[k] = t(x[k]) for a degree table t.
  template <class Table>
  QL_ALWAYS_INLINE static void degrees(const Table& t, const double* x, double* out) noexcept {
    for (int k = 0; k < kLanes; ++k) out[k] = t(x[k]);
  }
  // firing_strength's fold of two degrees: b replaces a unless b > a.
  QL_ALWAYS_INLINE static void fold(const double* a, const double* b, double* out) noexcept {
    for (int k = 0; k < kLanes; ++k) out[k] = b[k] > a[k] ? a[k] : b[k];
  }
  // Bit k set where s[k] fires.
  QL_ALWAYS_INLINE static unsigned fired(const double* s) noexcept {
    unsigned bits = 0;
    for (int k = 0; k < kLanes; ++k) bits |= static_cast<unsigned>(fires(s[k])) << k;
    return bits;
  }
};

#if QL_X86_64_CLONES
// Each result is stored whole, so that a test of the strengths reads them
// back from one store.
struct Avx2Steps {
  template <class Table>
  QL_ALWAYS_INLINE static void degrees(const Table& t, const double* x, double* out) noexcept {
    vector4::v4 vx, degree;
    vector4::load(x, &vx);
    t.at(vx, &degree);
    vector4::store(out, degree);
  }
  QL_ALWAYS_INLINE static void fold(const double* a, const double* b, double* out) noexcept {
    vector4::v4 va, vb;
    vector4::load(a, &va);
    vector4::load(b, &vb);
    vector4::store(out, vb > va ? va : vb);
  }
  // Not-equal, unordered: true for NaN, false for either zero, as fires().
  [[gnu::target("avx2")]] static unsigned fired(const double* s) noexcept {
    return static_cast<unsigned>(
        _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(s), _mm256_setzero_pd(), _CMP_NEQ_UQ)));
  }
};
#endif

}  // namespace ql::numeric::lanes
