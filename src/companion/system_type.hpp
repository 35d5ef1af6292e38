#pragma once
// The companion's System plan type and System's native base.
#include <Python.h>

namespace ql::companion {

struct SystemPlan;

// quorinlogic._native.SystemPlan(**fields): the plan that system.py compiles
// into plain tables, handed over by name.
extern PyTypeObject SystemPlanType;
// quorinlogic._native.SystemBase: the native base of System, whose call
// evaluates its plan.
extern PyTypeObject SystemBaseType;
// The plan inside a SystemPlan object, or null with a TypeError.
const SystemPlan* system_plan_in(PyObject* object) noexcept;

}  // namespace ql::companion
