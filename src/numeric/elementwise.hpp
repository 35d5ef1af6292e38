#pragma once
// The element loops: out[i] = f(in[i]) and out[i] = f(a[i], b[i]), for i in
// increasing order.  One dispatch for every caller: contiguous, aligned,
// non-overlapping arrays get a plain indexed loop that the compiler
// vectorises (f must be branch-free selects), with copies for AVX2 and
// AVX-512 chosen at run time on x86-64; anything else takes the general loop, which
// reads element i before it writes element i, so it stays exact even when
// the output overlaps an input.
#include <cstddef>

#include "numeric/portability.hpp"
#include "numeric/strided.hpp"

namespace ql::numeric {

namespace detail {

template <class F>
void map1_baseline(const double* __restrict src, double* __restrict dst, std::ptrdiff_t n, const F f) noexcept {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = f(src[i]);
}
template <class F>
void map2_baseline(const double* __restrict a, const double* __restrict b, double* __restrict dst,
                   std::ptrdiff_t n, const F f) noexcept {
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = f(a[i], b[i]);
}

#if QL_X86_64_CLONES
// The same loops compiled for AVX2 and for AVX-512: one copy of the source
// for each instruction set, chosen at run time by what the processor has.
// The operations are exact, so the width changes no result.
#define QL_ELEMENT_LOOPS(isa, target_attribute)                                                                 \
  template <class F>                                                                                           \
  [[gnu::target(target_attribute)]] void map1_##isa(const double* __restrict src, double* __restrict dst,      \
                                                    std::ptrdiff_t n, const F f) noexcept {                    \
    for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = f(src[i]);                                                 \
  }                                                                                                            \
  template <class F>                                                                                           \
  [[gnu::target(target_attribute)]] void map2_##isa(const double* __restrict a, const double* __restrict b,    \
                                                    double* __restrict dst, std::ptrdiff_t n, const F f) noexcept { \
    for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = f(a[i], b[i]);                                             \
  }                                                                                                            \
  template <class F>                                                                                           \
  [[gnu::target(target_attribute)]] void update_##isa(double* a, const double* __restrict b, std::ptrdiff_t n, \
                                                      const F f) noexcept {                                    \
    for (std::ptrdiff_t i = 0; i < n; ++i) a[i] = f(a[i], b[i]);                                               \
  }
QL_ELEMENT_LOOPS(avx2, "avx2")
// AVX-512 only for long arrays: on short ones (the 101 samples of an
// output range) its longer remainder costs more than its wider steps save.
inline constexpr std::ptrdiff_t kWideFrom = 1024;
QL_ELEMENT_LOOPS(avx512, QL_AVX512_TARGET)
#undef QL_ELEMENT_LOOPS
#endif

}  // namespace detail

// The contiguous loops alone, for callers that know their arrays are
// contiguous, aligned and apart: the copy for the processor, nothing else.
template <class F>
void map(const double* __restrict src, double* __restrict dst, std::ptrdiff_t n, const F& f) noexcept {
#if QL_X86_64_CLONES
  if (n >= detail::kWideFrom && detail::have_avx512()) return detail::map1_avx512(src, dst, n, f);
  if (detail::have_avx2()) return detail::map1_avx2(src, dst, n, f);
#endif
  detail::map1_baseline(src, dst, n, f);
}
template <class F>
void map(const double* __restrict a, const double* __restrict b, double* __restrict dst, std::ptrdiff_t n,
         const F& f) noexcept {
#if QL_X86_64_CLONES
  if (n >= detail::kWideFrom && detail::have_avx512()) return detail::map2_avx512(a, b, dst, n, f);
  if (detail::have_avx2()) return detail::map2_avx2(a, b, dst, n, f);
#endif
  detail::map2_baseline(a, b, dst, n, f);
}
template <class F>
void update(double* a, const double* __restrict b, std::ptrdiff_t n, const F& f) noexcept {
#if QL_X86_64_CLONES
  if (n >= detail::kWideFrom && detail::have_avx512()) return detail::update_avx512(a, b, n, f);
  if (detail::have_avx2()) return detail::update_avx2(a, b, n, f);
#endif
  for (std::ptrdiff_t i = 0; i < n; ++i) a[i] = f(a[i], b[i]);
}

// Into contiguous scratch of the caller's own, which no array overlaps.
template <class F>
void map(const Strided& in, double* dst, std::ptrdiff_t n, const F& f) noexcept {
  if (const double* src = in.doubles()) return map(src, dst, n, f);
  for (std::ptrdiff_t i = 0; i < n; ++i) dst[i] = f(in.get(i));
}
template <class F>
void update(double* a, const Strided& b, std::ptrdiff_t n, const F& f) noexcept {
  if (const double* pb = b.doubles()) return update(a, pb, n, f);
  for (std::ptrdiff_t i = 0; i < n; ++i) a[i] = f(a[i], b.get(i));
}

// out[i] = f(in[i]) for i < n.
template <class F>
void map(const Strided& in, const Strided& out, std::ptrdiff_t n, const F& f) noexcept {
  const double* src = in.doubles();
  double* dst = out.doubles();
  if (src && dst && !overlap(in, out, n)) return map(src, dst, n, f);
  for (std::ptrdiff_t i = 0; i < n; ++i) out.set(i, f(in.get(i)));
}

// out[i] = f(a[i], b[i]) for i < n.
template <class F>
void map(const Strided& a, const Strided& b, const Strided& out, std::ptrdiff_t n, const F& f) noexcept {
  const double* pa = a.doubles();
  const double* pb = b.doubles();
  double* dst = out.doubles();
  if (pa && pb && dst && !overlap(a, out, n) && !overlap(b, out, n)) return map(pa, pb, dst, n, f);
  for (std::ptrdiff_t i = 0; i < n; ++i) out.set(i, f(a.get(i), b.get(i)));
}

// a[i] = f(a[i], b[i]) for i < n: the running output of the controller's
// fast evaluation, updated in place (a and b must not overlap).
template <class F>
void update(const Strided& a, const Strided& b, std::ptrdiff_t n, const F& f) noexcept {
  double* pa = a.doubles();
  const double* pb = b.doubles();
  if (pa && pb && !overlap(a, b, n)) return update(pa, pb, n, f);
  for (std::ptrdiff_t i = 0; i < n; ++i) a.set(i, f(a.get(i), b.get(i)));
}

}  // namespace ql::numeric
