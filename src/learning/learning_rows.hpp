#pragma once
// The learning's work on rows, four rows side by side where the compiler
// has vectors (one row where it has not).  Each lane goes through exactly
// the operations, in exactly the order, of its row on its own, and what a
// lane adds to a sum is added lane by lane, in row order: the bits are
// those of one row at a time, and of any number of lanes.
//
// Lanes past the last row (a block of fewer than four) repeat the block's
// first row; nothing of theirs is added anywhere.  What makes a Lane is
// written through a pointer: a vector is never returned (vector4.hpp).
#include <cstddef>

#include "numeric/portability.hpp"
#include "numeric/vector4.hpp"

namespace ql::companion::learning_rows {

#if QL_VECTOR_EXTENSIONS
using Lane = numeric::vector4::v4;
inline constexpr int kLanes = 4;
QL_ALWAYS_INLINE inline double lane(const Lane& v, int k) noexcept { return v[k]; }
QL_ALWAYS_INLINE inline void splat(double x, Lane* v) noexcept { numeric::vector4::broadcast(x, v); }
// The values at p, p + stride, ... of the block's `count` rows.
QL_ALWAYS_INLINE inline void from_rows(const double* p, std::ptrdiff_t stride, int count, Lane* v) noexcept {
  *v = Lane{p[0], p[(count > 1 ? 1 : 0) * stride], p[(count > 2 ? 2 : 0) * stride],
            p[(count > 3 ? 3 : 0) * stride]};
}
// The first `count` lanes of v to p, p + 1, ...
QL_ALWAYS_INLINE inline void to_rows(double* p, const Lane& v, int count) noexcept {
  if (count == kLanes) {
    numeric::vector4::store(p, v);
    return;
  }
  for (int k = 0; k < count; ++k) p[k] = v[k];
}
#else
using Lane = double;
inline constexpr int kLanes = 1;
QL_ALWAYS_INLINE inline double lane(double v, int) noexcept { return v; }
QL_ALWAYS_INLINE inline void splat(double x, double* v) noexcept { *v = x; }
QL_ALWAYS_INLINE inline void from_rows(const double* p, std::ptrdiff_t, int, double* v) noexcept { *v = p[0]; }
QL_ALWAYS_INLINE inline void to_rows(double* p, double v, int) noexcept { p[0] = v; }
#endif

// Every rule's strength into w: the product of its terms' degrees mu
// (rule_terms: rules x inputs), in input order, as the System's
// conjunction folds it; their sum into *total.
QL_ALWAYS_INLINE inline void strengths(const std::ptrdiff_t* __restrict rule_terms, std::ptrdiff_t rules,
                                       std::ptrdiff_t inputs, const Lane* __restrict mu, Lane* __restrict w,
                                       Lane* __restrict total) noexcept {
  Lane sum;
  splat(0.0, &sum);
  for (std::ptrdiff_t r = 0; r < rules; ++r) {
    const std::ptrdiff_t* terms_of = rule_terms + r * inputs;
    Lane s = mu[terms_of[0]];
    for (std::ptrdiff_t i = 1; i < inputs; ++i) s = s * mu[terms_of[i]];
    w[r] = s;
    sum = sum + s;
  }
  *total = sum;
}

// A rule's value into *value: its coefficients times the inputs x, plus
// its constant; or its constant alone (order 0).
QL_ALWAYS_INLINE inline void rule_value(const double* __restrict coefficients, std::ptrdiff_t order,
                                        const Lane* __restrict x, std::ptrdiff_t inputs,
                                        Lane* __restrict value) noexcept {
  if (order == 0) return splat(coefficients[0], value);
  Lane z, c;
  splat(0.0, &z);
  for (std::ptrdiff_t i = 0; i < inputs; ++i) {
    splat(coefficients[i], &c);
    z = z + c * x[i];
  }
  splat(coefficients[inputs], &c);
  *value = z + c;
}

// The block of `count` rows from `first`: each term's degree (degrees and
// powers hold `terms` values a row) into mu, and each input into x.
QL_ALWAYS_INLINE inline void load_block(const double* degrees, std::ptrdiff_t terms, const double* inputs_of_rows,
                                        std::ptrdiff_t inputs, std::ptrdiff_t first, int count, Lane* mu,
                                        Lane* x) noexcept {
  for (std::ptrdiff_t t = 0; t < terms; ++t) from_rows(degrees + first * terms + t, terms, count, &mu[t]);
  for (std::ptrdiff_t i = 0; i < inputs; ++i) from_rows(inputs_of_rows + first * inputs + i, inputs, count, &x[i]);
}

}  // namespace ql::companion::learning_rows
