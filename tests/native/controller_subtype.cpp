// A tiny native subtype of Controller, compiled by the test suite: its
// EvaluateRule entry is replaced, and a helper calls the AddRule entry of the
// table with a chosen dispatch flag.
#include <Python.h>

#include "cQuorinLogic/controller.h"

namespace {

// Both tables have static storage because instances keep a pointer to sub_ops after sub_new
// returns.
QLControllerOps base_ops;
QLControllerOps sub_ops;
// Shared by all instances and never reset, so a test should compare differences. A call that is
// refused for its rule counts too.
long replaced_calls = 0;

// Fires every rule at strength 1 with its stored consequent.
PyObject* replaced_evaluate_rule(QLControllerObject*, PyObject* rule, PyObject*) {
  ++replaced_calls;
  if (!PyTuple_Check(rule) || PyTuple_GET_SIZE(rule) != 2) {
    PyErr_SetString(PyExc_TypeError, "rule must be a pair");
    return nullptr;
  }
  // The O format takes a new reference to the consequent, which is needed because PyTuple_GET_ITEM
  // only borrows it.
  return Py_BuildValue("(dO)", 1.0, PyTuple_GET_ITEM(rule, 1));
}

PyTypeObject SubType = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* sub_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* self = SubType.tp_base->tp_new(type, args, kwargs);
  if (!self) return nullptr;
  auto* c = reinterpret_cast<QLControllerObject*>(self);
  // A null EvaluateRule marks the table as not yet filled. The first instance supplies the base
  // entries, since the table is reached through an object; later instances reuse the result.
  if (!sub_ops.EvaluateRule) {
    base_ops = *c->ops;
    // Copied by value, so replacing the entry leaves the table of plain Controllers unchanged.
    sub_ops = base_ops;
    sub_ops.EvaluateRule = replaced_evaluate_rule;
  }
  c->ops = &sub_ops;
  return self;
}

PyObject* calls(PyObject*, PyObject*) { return PyLong_FromLong(replaced_calls); }

PyObject* evaluate_all(PyObject*, PyObject* args) {
  PyObject *ctrl, *inputs;
  if (!PyArg_ParseTuple(args, "OO", &ctrl, &inputs)) return nullptr;
  auto* c = reinterpret_cast<QLControllerObject*>(ctrl);
  return c->ops->EvaluateAll(c, inputs);
}

PyObject* table_add_rule(PyObject*, PyObject* args) {
  PyObject *ctrl, *rule;
  int skip;
  if (!PyArg_ParseTuple(args, "OO!i", &ctrl, &PyTuple_Type, &rule, &skip)) return nullptr;
  auto* c = reinterpret_cast<QLControllerObject*>(ctrl);
  return c->ops->AddRule(c, rule, skip);
}

PyMethodDef methods[] = {
    {"calls", calls, METH_NOARGS, nullptr},
    {"evaluate_all", evaluate_all, METH_VARARGS, nullptr},
    {"table_add_rule", table_add_rule, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The size of -1 says that the module keeps its state in globals, here the tables, the counter and
// the type.
PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "ql_subtype", nullptr, -1, methods};

}  // namespace

PyMODINIT_FUNC PyInit_ql_subtype(void) {
  PyObject* base_module = PyImport_ImportModule("cQuorinLogic");
  if (!base_module) return nullptr;
  PyObject* base = PyObject_GetAttrString(base_module, "Controller");
  Py_DECREF(base_module);
  if (!base) return nullptr;
  SubType.tp_name = "ql_subtype.Sub";
  SubType.tp_basicsize = sizeof(QLControllerObject);
  // With the GC flag set by hand, PyType_Ready does not inherit traverse and clear, so both are
  // copied from the base below.
  SubType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
  // Takes over the reference from PyObject_GetAttrString, which keeps the base alive for the
  // static type.
  SubType.tp_base = reinterpret_cast<PyTypeObject*>(base);
  // No fields of its own: the Controller's cycle support covers it.
  SubType.tp_traverse = SubType.tp_base->tp_traverse;
  SubType.tp_clear = SubType.tp_base->tp_clear;
  SubType.tp_new = sub_new;
  // Must follow the slot assignments, as it fills the remaining slots from tp_base.
  if (PyType_Ready(&SubType) < 0) return nullptr;
  PyObject* module = PyModule_Create(&module_def);
  if (!module) return nullptr;
  // PyModule_AddObjectRef does not steal a reference, so on failure only the module is released.
  if (PyModule_AddObjectRef(module, "Sub", reinterpret_cast<PyObject*>(&SubType)) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
