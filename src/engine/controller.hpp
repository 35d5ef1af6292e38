#pragma once
// The Controller type and its three native operations.
#include <Python.h>

#include <cstddef>

#include "cQuorinLogic/controller.h"

namespace ql {

extern PyTypeObject ControllerType;

// Fills the type's operation table with the native entries (at import).
void fill_controller_ops() noexcept;

PyObject* controller_add_rule(QLControllerObject* self, PyObject* InRule, int skip_dispatch) noexcept;
PyObject* controller_evaluate_rule(QLControllerObject* self, PyObject* Rule, PyObject* InputVariables) noexcept;
PyObject* controller_evaluate_all(QLControllerObject* self, PyObject* InputVariables) noexcept;

}  // namespace ql
