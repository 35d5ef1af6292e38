#pragma once
// The defuzzifiers' loops.  All arithmetic is IEEE double in the order
// written, which fixes the rounding of every result; never reassociate.
#include <cstddef>

#include "numeric/portability.hpp"
#include "numeric/strided.hpp"

namespace ql::numeric {

namespace detail {

struct ContiguousDoubles {
  const double* base;
  double operator[](std::ptrdiff_t i) const noexcept { return base[i]; }
};
struct StridedDoubles {
  Strided s;
  double operator[](std::ptrdiff_t i) const noexcept { return s.get(i); }
};

// Runs f(m, x) with the cheapest accessors the two spans allow; for
// contiguous spans, in a second copy for AVX2 where the processor has it
// (the same operations in the same order: only the instructions differ).
template <class F>
QL_ALWAYS_INLINE inline double contiguous_baseline(const double* m, const double* x, const F& f) noexcept {
  return f(ContiguousDoubles{m}, ContiguousDoubles{x});
}
#if QL_X86_64_CLONES
template <class F>
[[gnu::target("avx2")]] double contiguous_avx2(const double* m, const double* x, const F& f) noexcept {
  return f(ContiguousDoubles{m}, ContiguousDoubles{x});
}
#endif

template <class F>
double with_accessors(const Strided& m, const Strided& x, F&& f) noexcept {
  const double* pm = m.doubles();
  const double* px = x.doubles();
  if (pm && px) {
#if QL_X86_64_CLONES
    if (have_avx2()) return contiguous_avx2(pm, px, f);
#endif
    return contiguous_baseline(pm, px, f);
  }
  return f(StridedDoubles{m}, StridedDoubles{x});
}

// The two sums are chains of dependent additions in a fixed order, so the
// loop runs at one floating-point add latency per sample; the two chains
// overlap, nothing else can.  Every term is read from the arrays anew
// rather than carried from the previous sample: the terms are then
// independent of one another, and the compiler computes them ahead in
// vector lanes (carried values serialise the loop at a slower pace).
template <class M, class X>
QL_ALWAYS_INLINE inline double centroid(M m, X x, std::ptrdiff_t n) noexcept {
  double area = 0.0, moment = 0.0;
  if (n >= 2) {
    const double dx = x[1] - x[0];
    for (std::ptrdiff_t i = 0; i + 1 < n; ++i) {
      area = area + ((m[i] + m[i + 1]) * 0.5) * dx;
      moment = moment + ((m[i] * x[i] + m[i + 1] * x[i + 1]) * 0.5) * dx;
    }
  }
  return numeric::divide(moment, area);
}

template <class M, class X>
QL_ALWAYS_INLINE inline double bisector(M m, X x, std::ptrdiff_t n) noexcept {
  if (n < 2) return x[0];
  const double dx = x[1] - x[0];
  double area = 0.0;
  for (std::ptrdiff_t i = 0; i + 1 < n; ++i) area = area + ((m[i] + m[i + 1]) * 0.5) * dx;
  const double half = area * 0.5;
  // The scan adds the very terms of the total in the same order, so after
  // n - 1 of them it equals the total and stops by then; the index test only
  // states that bound.  Any comparison with NaN is false: a NaN total stops
  // at once.
  double running = 0.0;
  std::ptrdiff_t i = 0;
  while (running < half && i + 1 < n) {
    running = running + ((m[i] + m[i + 1]) * 0.5) * dx;
    ++i;
  }
  return x[i];
}

struct CentroidOf {
  std::ptrdiff_t n;
  template <class M, class X>
  QL_ALWAYS_INLINE double operator()(M m, X x) const noexcept { return centroid(m, x, n); }
};
struct BisectorOf {
  std::ptrdiff_t n;
  template <class M, class X>
  QL_ALWAYS_INLINE double operator()(M m, X x) const noexcept { return bisector(m, x, n); }
};

}  // namespace detail

// Centre of area of m over x (n elements of m; x needs n when n >= 2).
inline double centroid(const Strided& m, const Strided& x, std::ptrdiff_t n) noexcept {
  return detail::with_accessors(m, x, detail::CentroidOf{n});
}

// The first sample at which the area from x[0] reaches half the whole
// (x needs max(n, 1) elements).
inline double bisector(const Strided& m, const Strided& x, std::ptrdiff_t n) noexcept {
  return detail::with_accessors(m, x, detail::BisectorOf{n});
}

// NumPy's argmax of float64: the first largest element, where NaN counts as
// the largest (the first NaN wins).  n must be at least 1.
inline std::ptrdiff_t argmax(const Strided& m, std::ptrdiff_t n) noexcept {
  std::ptrdiff_t best = 0;
  double top = m.get(0);
  if (top != top) return 0;
  for (std::ptrdiff_t i = 1; i < n; ++i) {
    const double v = m.get(i);
    if (v != v) return i;
    if (v > top) {
      top = v;
      best = i;
    }
  }
  return best;
}

}  // namespace ql::numeric
