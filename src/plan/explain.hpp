#pragma once
// A System's answers explained, row by row on the workers: each rule's
// height and its share of every output, from the plan's own steps.
#include <Python.h>

namespace ql::companion {

// explain(plan, rows, threads, want_aggregated) -> (outputs (N, O), fired
// (N, O), strengths (N, R), shares (N, O, R), aggregated (N, samples) or
// None).  rows: as SystemPlan.evaluate takes them, copied first.  The outputs, fired and
// strengths are evaluate()'s; a rule's share of an output adds up, over the
// rules, to the output's value where a rule fired for it (0 where none did,
// NaN where the value is NaN).  The policies are the caller's.
PyObject* explain_rows(PyObject* module, PyObject* args) noexcept;

}  // namespace ql::companion
