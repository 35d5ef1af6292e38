// DecreasingRamp and IncreasingRamp: shoulders evaluated natively.  The twins
// differ only in their value table.
#include "membership/degree_tables.hpp"
#include "membership/elementwise.hpp"
#include "membership/membership_types.hpp"
#include "module/entry_points.hpp"

namespace ql {

namespace {

RampObject* as_ramp(PyObject* self) { return reinterpret_cast<RampObject*>(self); }

template <const char* Qual>
int ramp_init(PyObject* self, PyObject* const* bound) noexcept {
  double low, high;
  // Nothing is stored until both endpoints have converted.
  if (to_double(bound[0], &low) < 0 || to_double(bound[1], &high) < 0) return QL_FAIL_STATUS(Qual);
  RampObject* ramp = as_ramp(self);
  ramp->LowEndpoint = low;
  ramp->HighEndpoint = high;
  ramp->InverseWidth = 1.0 / (high - low);
  return 0;
}

template <class Table, const char* Qual>
PyObject* ramp_call(PyObject* self, PyObject* const* bound) noexcept {
  const RampObject* ramp = as_ramp(self);
  const Table table{ramp->LowEndpoint, ramp->HighEndpoint, ramp->InverseWidth};
  return evaluate_elementwise(bound[0], table, Qual);
}

inline constexpr char kDecreasingInit[] = "cQuorinLogic.DecreasingRamp.__init__";
inline constexpr char kDecreasingCall[] = "cQuorinLogic.DecreasingRamp.__call__";
inline constexpr char kIncreasingInit[] = "cQuorinLogic.IncreasingRamp.__init__";
inline constexpr char kIncreasingCall[] = "cQuorinLogic.IncreasingRamp.__call__";

constexpr CallBody decreasing_call = ramp_call<DecreasingRampTable, kDecreasingCall>;
constexpr CallBody increasing_call = ramp_call<IncreasingRampTable, kIncreasingCall>;

}  // namespace

PyObject* decreasing_ramp_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf,
                                     PyObject* kwnames) noexcept {
  return vectorcall_entry<sig::membership_call, kDecreasingCall, decreasing_call>(self, args, nargsf, kwnames);
}

PyObject* increasing_ramp_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf,
                                     PyObject* kwnames) noexcept {
  return vectorcall_entry<sig::membership_call, kIncreasingCall, increasing_call>(self, args, nargsf, kwnames);
}

PyTypeObject DecreasingRampType =
    membership_type("cQuorinLogic.DecreasingRamp", sizeof(RampObject),
                    call_entry<sig::membership_call, kDecreasingCall, decreasing_call>,
                    init_entry<sig::ramp_init, kDecreasingInit, ramp_init<kDecreasingInit>>);

PyTypeObject IncreasingRampType =
    membership_type("cQuorinLogic.IncreasingRamp", sizeof(RampObject),
                    call_entry<sig::membership_call, kIncreasingCall, increasing_call>,
                    init_entry<sig::ramp_init, kIncreasingInit, ramp_init<kIncreasingInit>>);

}  // namespace ql
