#pragma once
// What compilers disagree on, in one place: a division the optimiser
// cannot fold, and whether GCC-style vector extensions and target clones
// are there.  Doubles must be IEEE doubles evaluated in double precision
// (SSE2 on 32-bit x86, not the x87 stack).
#include <cfloat>

#if defined(__i386__) && !defined(__SSE2_MATH__) && !defined(_M_IX86_FP)
#error "cQuorinLogic needs SSE2 doubles on 32-bit x86 (build with -msse2 -mfpmath=sse)"
#endif
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0 && FLT_EVAL_METHOD != -1
#error "cQuorinLogic needs doubles evaluated in double precision"
#endif

// GCC and clang: vector types of the `vector_size` extension, and
// per-function target attributes on x86-64.
#if defined(__GNUC__) || defined(__clang__)
#define QL_VECTOR_EXTENSIONS 1
#endif
#if defined(__x86_64__) && QL_VECTOR_EXTENSIONS
#define QL_X86_64_CLONES 1
#endif

// GCC would otherwise keep to 256-bit vectors in AVX-512 code; clang
// takes the widest vectors the target has unless tuned for a processor
// that prefers narrower ones.
#if defined(__clang__)
#define QL_AVX512_TARGET "avx512f"
#else
#define QL_AVX512_TARGET "avx512f,prefer-vector-width=512"
#endif

#if QL_VECTOR_EXTENSIONS
#define QL_ALWAYS_INLINE [[gnu::always_inline]]
#else
#define QL_ALWAYS_INLINE
#endif

namespace ql::numeric {

// The IEEE division, always done at run time: a quotient the compiler
// folds (0.0 / 0.0 where it can see both zeros, as with fewer than two
// samples) may carry another NaN sign than the one the processor gives,
// and every path must give the same bits.  The volatile read hides the
// denominator from every compiler's constant folding.
inline double divide(double numerator, double denominator) noexcept {
  volatile double opaque = denominator;
  return numerator / opaque;
}

#if QL_X86_64_CLONES
namespace detail {
// Whether the processor (and the system, which must save the wider
// registers) runs the AVX2 or the AVX-512 copies of the contiguous loops.
inline bool have_avx2() noexcept {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
inline bool have_avx512() noexcept {
  static const bool yes = __builtin_cpu_supports("avx512f");
  return yes;
}
}  // namespace detail
#endif

}  // namespace ql::numeric
