#pragma once
// The controller's fast evaluation: where every object the call would reach
// is one of the module's own (its rule evaluation and aggregation, its
// natively evaluated sets, its defuzzifiers, plain float64 arrays and plain
// numbers) and NumPy is genuine, nothing that the call does can be told
// apart from the same arithmetic done directly.  It then runs on raw
// doubles, with the numeric core that the operations themselves use.
#include <Python.h>

#include "cQuorinLogic/controller.h"
#include "engine/native_kinds.hpp"

namespace ql {

// The controller's result, computed natively.  Null with no exception set
// when the call is not eligible: nothing observable has happened, and the
// caller takes the path that makes every call.  Null with an exception set
// only when memory runs out.
PyObject* evaluate_natively(QLControllerObject* controller, PyObject* inputs, const NativeKinds& kinds) noexcept;

}  // namespace ql
