#pragma once
// The registry of the module's own kinds: its three natively evaluated set
// types, its three defuzzifiers (by their native entries) and the built-in
// rule evaluation and aggregation of its operation table.  One registry in
// the process, in the module's library; both modules recognise kinds by
// these identities, never by a name.
#include <Python.h>

#include "cQuorinLogic/controller.h"

namespace ql {

struct NativeKinds {
  PyTypeObject* controller;
  PyTypeObject* membership_function;
  PyTypeObject* triangle;
  PyTypeObject* decreasing_ramp;
  PyTypeObject* increasing_ramp;
  PyCFunction centroid;
  PyCFunction bisector;
  PyCFunction smallest_of_maxima;
  PyObject* (*evaluate_all)(QLControllerObject*, PyObject*);
  PyObject* (*evaluate_rule)(QLControllerObject*, PyObject*, PyObject*);
};

namespace detail {
// Initialised when the library is loaded, before either module's import
// can run; read on every call, so reached without a function call.
extern const NativeKinds native_kinds;
}  // namespace detail

inline const NativeKinds& own_kinds() noexcept { return detail::native_kinds; }

}  // namespace ql
