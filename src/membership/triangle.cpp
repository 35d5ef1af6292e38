// Triangle: a triangular set evaluated natively.
#include "membership/elementwise_call.hpp"
#include "membership/membership_types.hpp"
#include "module/entry_points.hpp"
#include "module/qualified_names.hpp"
#include "numeric/degree_tables.hpp"

namespace ql {

namespace {

TriangleObject* as_triangle(PyObject* self) { return reinterpret_cast<TriangleObject*>(self); }

// Conversion can run Python code and fail, so the five fields are written together afterwards; a
// failed repeat of __init__ keeps the old triangle.
int init_body(PyObject* self, PyObject* const* bound) noexcept {
  double low, mid, high;
  // Nothing is stored until all three points have converted.
  if (to_double(bound[0], &low) < 0 || to_double(bound[1], &mid) < 0 || to_double(bound[2], &high) < 0) {
    return fail_status(qualname::triangle_init);
  }
  TriangleObject* t = as_triangle(self);
  t->LowEndpoint = low;
  t->Midpoint = mid;
  t->HighEndpoint = high;
  // For the points 0, 2 and 6 the factors are 0.5 and 0.25: x = 1 gives 0.5, x = 2 falls to the
  // falling row and gives (6 - 2) * 0.25 = 1, and x = 5 gives 0.25. If low equals mid the rise
  // factor is infinite, but no x can select the rising row.
  t->InverseRiseWidth = 1.0 / (mid - low);
  t->InverseFallWidth = 1.0 / (high - mid);
  return 0;
}

PyObject* call_body(PyObject* self, PyObject* const* bound) noexcept {
  const TriangleObject* t = as_triangle(self);
  // Reads the fields through the pointer when called, so the loop uses the parameters in force
  // after the result array was made.
  const auto table = [t] {
    return numeric::TriangleTable{t->LowEndpoint, t->Midpoint, t->HighEndpoint, t->InverseRiseWidth,
                                  t->InverseFallWidth};
  };
  return evaluate_elementwise(bound[0], table, qualname::triangle_call);
}

}  // namespace

PyTypeObject TriangleType = membership_type("cQuorinLogic.Triangle", sizeof(TriangleObject),
                                             call_entry<sig::membership_call, qualname::triangle_call, call_body>,
                                             init_entry<sig::triangle_init, qualname::triangle_init, init_body>);

}  // namespace ql
