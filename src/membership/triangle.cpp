// Triangle: a triangular set evaluated natively.
#include "membership/degree_tables.hpp"
#include "membership/elementwise.hpp"
#include "membership/membership_types.hpp"
#include "module/entry_points.hpp"

namespace ql {

namespace {

inline constexpr char kInit[] = "cQuorinLogic.Triangle.__init__";
inline constexpr char kCall[] = "cQuorinLogic.Triangle.__call__";

TriangleObject* as_triangle(PyObject* self) { return reinterpret_cast<TriangleObject*>(self); }

int init_body(PyObject* self, PyObject* const* bound) noexcept {
  double low, mid, high;
  // Nothing is stored until all three points have converted.
  if (to_double(bound[0], &low) < 0 || to_double(bound[1], &mid) < 0 || to_double(bound[2], &high) < 0) {
    return QL_FAIL_STATUS(kInit);
  }
  TriangleObject* t = as_triangle(self);
  t->LowEndpoint = low;
  t->Midpoint = mid;
  t->HighEndpoint = high;
  t->InverseRiseWidth = 1.0 / (mid - low);
  t->InverseFallWidth = 1.0 / (high - mid);
  return 0;
}

PyObject* call_body(PyObject* self, PyObject* const* bound) noexcept {
  const TriangleObject* t = as_triangle(self);
  const TriangleTable table{t->LowEndpoint, t->Midpoint, t->HighEndpoint, t->InverseRiseWidth,
                            t->InverseFallWidth};
  return evaluate_elementwise(bound[0], table, kCall);
}

}  // namespace

PyObject* triangle_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) noexcept {
  return vectorcall_entry<sig::membership_call, kCall, call_body>(self, args, nargsf, kwnames);
}

PyTypeObject TriangleType = membership_type("cQuorinLogic.Triangle", sizeof(TriangleObject),
                                             call_entry<sig::membership_call, kCall, call_body>,
                                             init_entry<sig::triangle_init, kInit, init_body>);

}  // namespace ql
