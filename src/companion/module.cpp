// quorinlogic._native: the companion package's native module.  It lives in
// cQuorinLogic's own library, as a second entry point, so that both modules
// share one rule plan, one registry of the module's own kinds and one
// capture of NumPy.  The package loads it from that library's file; it
// refuses to start unless that very library has imported cQuorinLogic.
#include <utility>

#include "plan/batch.hpp"
#include "pool/blocks.hpp"
#include "plan/explain.hpp"
#include "learning/learning.hpp"
#include "plan/system_plan.hpp"
#include "plan/system_type.hpp"
#include "plan/term_kinds.hpp"
#include "core/native_kinds.hpp"
#include "numeric/activation.hpp"
#include "numeric/expressions.hpp"
#include "capi/numpy_api.hpp"
#include "capi/ref.hpp"

namespace {

PyMethodDef functions[] = {
    {"rule_form", ql::companion::rule_form, METH_O, nullptr},
    {"owned_rows", ql::companion::owned_rows, METH_O, nullptr},
    {"evaluate_rows", ql::companion::evaluate_rows, METH_VARARGS, nullptr},
    {"term_degrees", ql::companion::term_degrees, METH_VARARGS, nullptr},
    {"term_parameters", ql::companion::term_parameters, METH_VARARGS, nullptr},
    {"kinds", ql::companion::kinds, METH_NOARGS, nullptr},
    {"connective", ql::companion::connective, METH_VARARGS, nullptr},
    {"connectives", ql::companion::connectives, METH_NOARGS, nullptr},
    {"object_state", ql::companion::object_state, METH_O, nullptr},
    {"explain", ql::companion::explain_rows, METH_VARARGS, nullptr},
    {"least_squares", ql::companion::least_squares, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "quorinlogic._native",
    "Native part of the quorinlogic package, in cQuorinLogic's library (use the quorinlogic package).",
    -1,
    functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// A tuple of a native table's entries, each made by `make`, as a module
// constant.
template <class T, std::size_t N, class Make>
int add_tuple(PyObject* module, const char* name, const T (&items)[N], Make make) noexcept {
  PyObject* tuple = PyTuple_New(N);
  if (!tuple) return -1;
  for (std::size_t i = 0; i < N; ++i) {
    PyObject* item = make(items[i]);
    if (!item) {
      Py_DECREF(tuple);
      return -1;
    }
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), item);
  }
  const int added = PyModule_AddObjectRef(module, name, tuple);
  Py_DECREF(tuple);
  return added;
}

template <std::size_t N>
int add_names(PyObject* module, const char* name, const char* const (&names)[N]) noexcept {
  return add_tuple(module, name, names, [](const char* text) noexcept { return PyUnicode_InternFromString(text); });
}

template <std::size_t N>
int add_counts(PyObject* module, const char* name, const int (&counts)[N]) noexcept {
  return add_tuple(module, name, counts, [](int count) noexcept { return PyLong_FromLong(count); });
}

}  // namespace

extern "C" Py_EXPORTED_SYMBOL PyObject* PyInit__native(void) {
  // Set only by a successful import of cQuorinLogic from this library, with
  // NumPy's API table imported and NumPy captured.
  if (!ql::module_ready()) {
    PyErr_SetString(PyExc_ImportError,
                    "quorinlogic._native must be loaded from the library of the imported cQuorinLogic module");
    return nullptr;
  }
  if (PyType_Ready(&ql::companion::SystemPlanType) < 0 || PyType_Ready(&ql::companion::SystemBaseType) < 0 ||
      PyType_Ready(&ql::companion::LearningPlanType) < 0) {
    return nullptr;
  }
  PyObject* module = PyModule_Create(&module_def);
  if (!module) return nullptr;
  if (PyModule_AddObjectRef(module, "SystemPlan", reinterpret_cast<PyObject*>(&ql::companion::SystemPlanType)) < 0 ||
      PyModule_AddObjectRef(module, "SystemBase", reinterpret_cast<PyObject*>(&ql::companion::SystemBaseType)) < 0 ||
      PyModule_AddObjectRef(module, "LearningPlan", reinterpret_cast<PyObject*>(&ql::companion::LearningPlanType)) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  // The tables that the Python side speaks in, from the native ones.
  if (PyModule_AddIntConstant(module, "rule_stack", ql::companion::SystemPlan::kStack) < 0 ||
      PyModule_AddIntConstant(module, "block_rows", ql::companion::kBlockRows) < 0 ||
      add_names(module, "defuzzifiers", ql::companion::kDefuzzifierNames) < 0 ||
      add_names(module, "program_steps", ql::companion::kOpNames) < 0 ||
      add_names(module, "activations", ql::numeric::activation::kMethodNames) < 0 ||
      add_counts(module, "activation_parameters", ql::numeric::activation::kParameters) < 0 ||
      add_names(module, "comparisons", ql::numeric::activation::kComparisonNames) < 0 ||
      add_names(module, "expression_steps", ql::numeric::expressions::kStepNames) < 0 ||
      add_tuple(module, "expression_calls", ql::numeric::expressions::kCalleeTable,
                [](const ql::numeric::expressions::CalleeInfo& c) noexcept {
                  return Py_BuildValue("(si)", c.name, c.arity);
                }) < 0 ||
      PyModule_AddIntConstant(module, "expression_stack", ql::numeric::expressions::kStack) < 0 ||
      PyModule_AddIntConstant(module, "function_set", ql::companion::SystemPlan::kFunctionSet) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  const ql::NativeKinds& kinds = ql::own_kinds();
  const std::pair<const char*, PyTypeObject*> types[] = {
      {"controller_type", kinds.controller},
      {"membership_function_type", kinds.membership_function},
      {"triangle_type", kinds.triangle},
      {"decreasing_ramp_type", kinds.decreasing_ramp},
      {"increasing_ramp_type", kinds.increasing_ramp},
  };
  for (const auto& [name, type] : types) {
    if (PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
      Py_DECREF(module);
      return nullptr;
    }
  }
  return module;
}
