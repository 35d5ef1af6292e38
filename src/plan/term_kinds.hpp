#pragma once
// The companion's doors to the tables of kinds and connectives: the kinds
// for the Python side, the check of a term's parameters, a term's degrees
// and one connective's value.
#include <Python.h>

#include <cstddef>

namespace ql::companion {

// False, with a ValueError that names the kind and the parameter, when
// `count` parameters `p` cannot make a term of `kind`.  `where` (may be
// null) prefixes the message.
bool check_term(int kind, const double* p, std::ptrdiff_t count, const char* where) noexcept;

// kinds() -> one dict a kind, in the kinds' order, of its table row:
// name, count (-1 for (x, y) points, -2 for one or more), parameters (their
// names), constraints ((relation, first, second), ...), unbounded (a bool
// a parameter), learnable, monotonic, fis and fuzzylite ((name, order) or
// None; ours[i] is the format's order[i]), fis_by_fuzzylite.
PyObject* kinds(PyObject* module, PyObject* unused) noexcept;

// term_parameters(kind, params) -> the parameters as a tuple of floats,
// checked against the table.
PyObject* term_parameters(PyObject* module, PyObject* args) noexcept;

// connectives() -> {"tnorm": names, "snorm": names, "hedge": names}, in
// the orders of their numbers.
PyObject* connectives(PyObject* module, PyObject* unused) noexcept;

// connective(table, index, a, b) -> the t-norm ("tnorm"), s-norm ("snorm")
// or hedge ("hedge", of a alone) of that index, as the plan computes it.
PyObject* connective(PyObject* module, PyObject* args) noexcept;

// term_degrees(kind, params, x) -> the degrees of the values x (any shape).
PyObject* term_degrees(PyObject* module, PyObject* args) noexcept;

}  // namespace ql::companion
