#pragma once
// The membership-function family: the generic MembershipFunction and the
// natively evaluated ramps and triangle that derive from it.
#include <Python.h>

#include <cstddef>

namespace ql {

struct MembershipFunctionObject {
  PyObject_HEAD
  PyObject* VectorizedFunction;  // np.vectorize(Function); None until initialised
  vectorcallfunc vectorcall;     // the instance's call entry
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

// Creation, destruction and cycle support shared by the four types.
PyObject* membership_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept;
void membership_dealloc(PyObject* self) noexcept;
int membership_traverse(PyObject* self, visitproc visit, void* arg) noexcept;
int membership_clear(PyObject* self) noexcept;

// The type object of a member of the family: everything but the name, the
// instance size and the initialiser and call entries is shared.
PyTypeObject membership_type(const char* name, Py_ssize_t basicsize, ternaryfunc call, initproc init) noexcept;

// The call entries of the native types, chosen per instance at creation.
PyObject* decreasing_ramp_vectorcall(PyObject*, PyObject* const*, size_t, PyObject*) noexcept;
PyObject* increasing_ramp_vectorcall(PyObject*, PyObject* const*, size_t, PyObject*) noexcept;
PyObject* triangle_vectorcall(PyObject*, PyObject* const*, size_t, PyObject*) noexcept;

}  // namespace ql

// The type flags of the family and the controller.
#define QL_TYPE_FLAGS (Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL)
