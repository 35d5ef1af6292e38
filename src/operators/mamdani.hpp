#pragma once
// Mamdani implication (clip a consequent at a firing strength) and
// aggregation (merge a rule's clipped array into the running output).  Both
// make a new array and leave their arguments alone.
#include <Python.h>

namespace ql {

// A new array as long as `consequent`; element i is `strength` where the
// consequent exceeds it, else the consequent element (so NaN on either side
// keeps the consequent element).
PyObject* MamdaniImplication(double strength, PyObject* consequent) noexcept;

// A new array as long as `rule_output`; element i is the aggregate element
// where it exceeds the rule-output element, else the rule-output element.
PyObject* MamdaniAglutination(PyObject* aggregate, PyObject* rule_output) noexcept;

}  // namespace ql
