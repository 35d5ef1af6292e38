#pragma once
// The membership-function family: the generic MembershipFunction and the
// natively evaluated ramps and triangle that derive from it.
#include <Python.h>

namespace ql {

struct MembershipFunctionObject {
  PyObject_HEAD
  PyObject* VectorizedFunction;  // np.vectorize(Function); None until initialised
};

struct RampObject {
  MembershipFunctionObject base;
  double LowEndpoint;
  double HighEndpoint;
  double InverseWidth;  // 1 / (HighEndpoint - LowEndpoint), so evaluation multiplies
};

struct TriangleObject {
  MembershipFunctionObject base;
  double LowEndpoint;
  double Midpoint;
  double HighEndpoint;
  double InverseFallWidth;  // 1 / (HighEndpoint - Midpoint)
  double InverseRiseWidth;  // 1 / (Midpoint - LowEndpoint)
};

extern PyTypeObject MembershipFunctionType;
extern PyTypeObject DecreasingRampType;
extern PyTypeObject IncreasingRampType;
extern PyTypeObject TriangleType;

// The type object of a member of the family: everything but the name, the
// instance size and the initialiser and call entries is shared.
PyTypeObject membership_type(const char* name, Py_ssize_t basicsize, ternaryfunc call, initproc init) noexcept;

}  // namespace ql
