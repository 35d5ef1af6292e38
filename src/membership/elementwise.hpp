#pragma once
// The call sequence shared by the natively evaluated membership functions:
// view the input, have NumPy make the result, fill it element by element.
#include <Python.h>

#include <cstring>

#include "module/array_view.hpp"
#include "module/checks.hpp"
#include "module/numpy_calls.hpp"
#include "module/traceback.hpp"

namespace ql {

// out[i] = f(in[i]) for every element.  Contiguous aligned arrays get a
// plain indexed loop that the compiler vectorises (f must be branch-free
// selects); any other layout takes the general loop.
// The contiguous loop, with its table passed by value so that nothing in it
// can alias the stores.  Builds target the baseline instruction set; on x86-64
// a second copy for AVX2 is chosen at run time when the processor has it.
template <class F>
void map_contiguous_baseline(const double* __restrict src, double* __restrict dst, Py_ssize_t n,
                             const F f) noexcept {
  for (Py_ssize_t i = 0; i < n; ++i) dst[i] = f(src[i]);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <class F>
[[gnu::target("avx2")]] void map_contiguous_avx2(const double* __restrict src, double* __restrict dst,
                                                 Py_ssize_t n, const F f) noexcept {
  for (Py_ssize_t i = 0; i < n; ++i) dst[i] = f(src[i]);
}

inline bool have_avx2() noexcept {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

template <class F>
void map_contiguous(const double* src, double* dst, Py_ssize_t n, const F& f) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (have_avx2()) return map_contiguous_avx2(src, dst, n, f);
#endif
  map_contiguous_baseline(src, dst, n, f);
}

template <class F>
void map_elements(const ArrayView& in, const ArrayView& out, const F& f) noexcept {
  const Py_ssize_t n = in.size() < out.size() ? in.size() : out.size();
  const double* src = in.doubles();
  double* dst = out.doubles();
  if (src && dst) {
    map_contiguous(src, dst, n, f);
    return;
  }
  for (Py_ssize_t i = 0; i < n; ++i) out.set(i, f(in.get(i)));
}

template <class F>
PyObject* evaluate_elementwise(PyObject* input, const F& f, const char* qualname) noexcept {
  if (check_array_arg(input, NoneIs::Refused, "Input") < 0) return nullptr;
  ArrayView in;
  if (in.accept_unpinned(input, Access::Read) < 0) return QL_FAIL(qualname);
  Owned result;
  ArrayView out;
  if (make_result(in.size(), ZerosDtype::Double, &result, &out) < 0) return QL_FAIL(qualname);
  // np.zeros may have run interpreter code that changed the input: read its
  // fields again; the loop is bounded by both views.
  if (in.accept_unpinned(input, Access::Read) < 0) return QL_FAIL(qualname);
  map_elements(in, out, f);
  return result.release();
}

}  // namespace ql
