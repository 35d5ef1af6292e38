#pragma once
// The companion's System plan type and the degrees of one term.
#include <Python.h>

namespace ql::companion {

// quorinlogic._native.SystemPlan(tables): the plan that system.py compiles
// into plain tables.
extern PyTypeObject SystemPlanType;
// quorinlogic._native.SystemBase: the native base of System, whose call
// evaluates its plan.
extern PyTypeObject SystemBaseType;

// term_degrees(kind, params, x) -> the degrees of the values x (any shape).
PyObject* term_degrees(PyObject* module, PyObject* args) noexcept;

}  // namespace ql::companion
