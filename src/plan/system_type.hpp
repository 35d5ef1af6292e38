#pragma once
// The companion's System plan type and System's native base.
#include <Python.h>

#include <cstddef>

#include "capi/ref.hpp"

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
// A batch's rows as SystemPlan.evaluate takes them (an (N, inputs) array or
// a tuple of one column per input), copied into a new (N, inputs) array.
Owned batch_rows(PyObject* rows, std::ptrdiff_t inputs) noexcept;

}  // namespace ql::companion
