#pragma once
// The layouts of the membership-function family's objects: the membership
// room defines the types, and the core reads these fields when it
// evaluates a native set or reports an object's state.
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

}  // namespace ql
