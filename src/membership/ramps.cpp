// DecreasingRamp and IncreasingRamp: shoulders evaluated natively.  The twins
// differ only in their value table.
#include "membership/elementwise_call.hpp"
#include "membership/membership_types.hpp"
#include "module/entry_points.hpp"
#include "module/qualified_names.hpp"
#include "numeric/degree_tables.hpp"

namespace ql {

namespace {

RampObject* as_ramp(PyObject* self) { return reinterpret_cast<RampObject*>(self); }

// Qual is a template argument so that each twin reports failures under its own qualified name
// while sharing this body.
template <const char* Qual>
int ramp_init(PyObject* self, PyObject* const* bound) noexcept {
  double low, high;
  // Nothing is stored until both endpoints have converted.
  if (to_double(bound[0], &low) < 0 || to_double(bound[1], &high) < 0) return fail_status(Qual);
  RampObject* ramp = as_ramp(self);
  ramp->LowEndpoint = low;
  ramp->HighEndpoint = high;
  // With endpoints 2 and 6 this is 0.25, so x = 3 gives (6 - 3) * 0.25 = 0.75 on the falling ramp
  // and 0.25 on the rising one. Equal endpoints give an infinity, not an error; the tables then
  // never select the sloped row, because x is either below both endpoints or below neither, and
  // the ramp becomes a step.
  ramp->InverseWidth = 1.0 / (high - low);
  return 0;
}

template <class Table, const char* Qual>
PyObject* ramp_call(PyObject* self, PyObject* const* bound) noexcept {
  const RampObject* ramp = as_ramp(self);
  // Captures the pointer, not the three numbers: they are read when evaluate_elementwise calls
  // this just before its loop, so a re-initialisation during np.zeros is seen whole.
  const auto table = [ramp] { return Table{ramp->LowEndpoint, ramp->HighEndpoint, ramp->InverseWidth}; };
  return evaluate_elementwise(bound[0], table, Qual);
}

}  // namespace

PyTypeObject DecreasingRampType = membership_type(
    "cQuorinLogic.DecreasingRamp", sizeof(RampObject),
    call_entry<sig::membership_call, qualname::decreasing_call, ramp_call<numeric::DecreasingRampTable, qualname::decreasing_call>>,
    init_entry<sig::ramp_init, qualname::decreasing_init, ramp_init<qualname::decreasing_init>>);

PyTypeObject IncreasingRampType = membership_type(
    "cQuorinLogic.IncreasingRamp", sizeof(RampObject),
    call_entry<sig::membership_call, qualname::increasing_call, ramp_call<numeric::IncreasingRampTable, qualname::increasing_call>>,
    init_entry<sig::ramp_init, qualname::increasing_init, ramp_init<qualname::increasing_init>>);

}  // namespace ql
