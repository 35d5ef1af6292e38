#pragma once
// The membership-function family: the generic MembershipFunction and the
// natively evaluated ramps and triangle that derive from it (their layouts
// are the core's, which reads them).
#include <Python.h>

#include "core/set_layouts.hpp"

namespace ql {

extern PyTypeObject MembershipFunctionType;
extern PyTypeObject DecreasingRampType;
extern PyTypeObject IncreasingRampType;
extern PyTypeObject TriangleType;

// The type object of a member of the family: everything but the name, the
// instance size and the initialiser and call entries is shared.
PyTypeObject membership_type(const char* name, Py_ssize_t basicsize, ternaryfunc call, initproc init) noexcept;

}  // namespace ql
