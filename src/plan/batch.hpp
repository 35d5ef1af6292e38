#pragma once
// The companion's native functions: evaluation of a controller over many
// rows of inputs, on worker threads without the interpreter lock.
#include <Python.h>

namespace ql::companion {

// (controller) -> (form, width): form is "tuple", "bare", "none" or
// "mixed"; width the most antecedents of an exact-tuple rule, or -1 when a
// rule's antecedents are a tuple subclass (whose length may run code).
PyObject* rule_form(PyObject* module, PyObject* controller) noexcept;

// (inputs) -> a new C-contiguous float64 ndarray owned by the caller alone:
// what np.asarray(inputs, dtype=np.float64) accepts, always copied.
PyObject* owned_rows(PyObject* module, PyObject* inputs) noexcept;

// (controller, rows, bare, threads, want_strengths, want_fired) -> (results,
// strengths or None, per-row "a rule fired" booleans or None, first row
// where no rule fired or -1), or a str saying why the controller is not
// evaluated natively.  rows: an array from owned_rows,
// two-dimensional (one column in the bare form).
PyObject* evaluate_rows(PyObject* module, PyObject* args) noexcept;

// (object) -> what rebuilds one of cQuorinLogic's own objects, read from
// its fields (which the module does not show): a Controller's
// (OutputRange, rules, Deffuzification), a set's parameters, a
// MembershipFunction's vectorised function.  For pickling.
PyObject* object_state(PyObject* module, PyObject* object) noexcept;

}  // namespace ql::companion
