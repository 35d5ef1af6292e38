#pragma once
// The controller's fast evaluation: where every object the call would reach
// is one of the module's own (its rule evaluation and aggregation, its
// natively evaluated sets, its defuzzifiers, plain float64 arrays and plain
// numbers) and NumPy is genuine, nothing that the call does can be told
// apart from the same arithmetic done directly.  It then runs on raw
// doubles, with the numeric core that the operations themselves use.
#include <Python.h>

#include "cQuorinLogic/controller.h"
#include "core/outcome.hpp"

namespace ql {

// The controller's result, computed natively into `*result`.  Failed only
// when memory runs out; NotEligible (nothing observable has happened) where
// the call must make its calls, near the recursion limit included.
Outcome evaluate_natively(QLControllerObject* controller, PyObject* inputs, PyObject** result) noexcept;

}  // namespace ql
