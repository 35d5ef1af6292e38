#pragma once
// The fields of a System plan as they arrive from system.py, by name: one
// table row a field, each checked as it is read.
#include <Python.h>

#include <cstdint>
#include <vector>

#include "capi/ref.hpp"
#include "plan/system_plan.hpp"

namespace ql::companion {

struct PlanArrival {
  SystemPlan plan;
  std::int64_t inputs = 0, outputs = 0, accumulators = 0;
  bool clamp = false, nan_raises = false;
  Owned input_names, output_names;  // tuples of str
  std::vector<std::int64_t> no_fire_raises;  // per output
};

// Reads every field from the keyword arguments of SystemPlan(): each must
// be there, of its type, and nothing else may be.  False with a TypeError
// naming the field otherwise.
bool read_plan_fields(PyObject* args, PyObject* kwargs, PlanArrival* out) noexcept;

}  // namespace ql::companion
