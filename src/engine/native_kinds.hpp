#pragma once
// What the fast evaluation recognises as the module's own: its three native
// set types, its three defuzzifiers (by their native entries) and its rule
// evaluation and aggregation.  cQuorinLogic fills this from its own
// definitions; the companion package from cQuorinLogic's objects at import.
#include <Python.h>

#include "cQuorinLogic/controller.h"

namespace ql {

struct NativeKinds {
  PyTypeObject* triangle = nullptr;
  PyTypeObject* decreasing_ramp = nullptr;
  PyTypeObject* increasing_ramp = nullptr;
  PyCFunction centroid = nullptr;
  PyCFunction bisector = nullptr;
  PyCFunction smallest_of_maxima = nullptr;
  PyObject* (*evaluate_all)(QLControllerObject*, PyObject*) = nullptr;
  PyObject* (*evaluate_rule)(QLControllerObject*, PyObject*, PyObject*) = nullptr;
};

}  // namespace ql
