// The module's entry point: builds the module, checks the interpreter and
// NumPy it runs with, registers the types and binds `np`.
#define QL_NUMPY_IMPORT_HERE
#include "capi/numpy_api.hpp"

#include "defuzz/defuzzifiers.hpp"
#include "engine/controller.hpp"
#include "membership/membership_types.hpp"
#include "capi/genuine_numpy.hpp"
#include "core/native_kinds.hpp"
#include "module/globals.hpp"
#include "module/import_checks.hpp"
#include "capi/ref.hpp"
#include "module/qualified_names.hpp"
#include "module/traceback.hpp"

namespace {

// QL_VERSION has to be a string literal macro: the compiler joins it with the neighbouring
// literals, so the text is one constant with nothing to format at run time.
constexpr const char kModuleDoc[] =
    "cQuorinLogic: Mamdani fuzzy inference on NumPy float64 arrays.\n"
    "\n"
    "Current Version: " QL_VERSION "\n"
    "\n"
    "Build a Controller over a sampled output universe, add rules that pair\n"
    "antecedent membership functions with an output membership function, and\n"
    "call it with crisp inputs.  Membership functions: MembershipFunction,\n"
    "DecreasingRamp, IncreasingRamp, Triangle.  Defuzzifiers: Centroid,\n"
    "Bisector, SmallestOfMaxima.\n"
    "\n"
    "Changes:\n"
    "  2.1.0 (2026-12-22)  Native C++ rewrite on NumPy 2; failures of the\n"
    "                      defuzzifiers propagate; inputs longer than 2**31\n"
    "                      elements are accepted.\n"
    "  2.0.0 (2026-06-01)  Bisector and SmallestOfMaxima defuzzifiers.\n"
    "  1.0.0 (2026-01-15)  Controller, ramps, triangle and centroid.\n";

// The interpreter stores a method as a PyCFunction but calls this one with three arguments,
// because METH_KEYWORDS is set; cast and flags therefore belong together. The step through `void
// (*)(void)` keeps compilers from warning about a cast between mismatched function types. F is a
// template argument, so each entry is a compile-time constant.
template <PyCFunctionWithKeywords F>
constexpr PyMethodDef function(const char* name) {
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(F)), METH_VARARGS | METH_KEYWORDS,
          nullptr};
}

// The interpreter reads this table until it meets the null name, so new functions go above the
// last row.
PyMethodDef module_functions[] = {
    function<ql::Centroid>("Centroid"),
    function<ql::Bisector>("Bisector"),
    function<ql::SmallestOfMaxima>("SmallestOfMaxima"),
    {nullptr, nullptr, 0, nullptr},
};

// The module keeps a pointer to this definition, so it has to have static storage.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "cQuorinLogic",
    kModuleDoc,
    -1,  // all state is process-wide; initialised once per process
    module_functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The base is set before PyType_Ready, which computes the method resolution order and the
// inherited slots from it; set later, the type would derive from plain object.
// PyModule_AddObjectRef takes its own reference, so nothing is given away here.
int ready_and_publish(PyObject* module, PyTypeObject* type, const char* name, PyTypeObject* base) {
  if (base) type->tp_base = base;
  if (PyType_Ready(type) < 0) return -1;
  return PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(type));
}

// Steps 3 onward of the import; the caller adds the traceback entry.
// `entered` tells whether this run put the module into sys.modules.
int initialise(PyObject* module, PyObject* module_name, bool* entered) {
  using namespace ql;
  // Fetched only when still null: a failed import clears the module dict but leaves this
  // reference, and the next attempt uses it again.
  if (!state.shared.builtins && !(state.shared.builtins = PyImport_ImportModule("builtins"))) return -1;
  if (PyModule_AddObjectRef(module, "__builtins__", state.shared.builtins) < 0) return -1;
  // Has to precede the lookups below, which take their keys from state.names.
  if (init_names_and_constants() < 0) return -1;

  PyObject* modules = PyImport_GetModuleDict();
  // The answer is 1, 0 or -1 for an error. An entry that is already there is left alone and
  // `entered` stays false, so a later failure does not remove what this run did not add.
  const int present = PyDict_Contains(modules, module_name);
  if (present < 0) return -1;
  if (!present) {
    if (PyDict_SetItem(modules, module_name, module) < 0) return -1;
    *entered = true;
  }

  Owned zip = Owned::steal(PyObject_GetAttr(state.shared.builtins, state.names.zip));
  // Only a missing attribute becomes the NameError that Python code would see for an undefined
  // name; other errors from the lookup pass through unchanged.
  if (!zip) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", state.names.zip);
    return -1;
  }
  // Stores the new reference before dropping the old one, which is null on a first run and set
  // when an earlier attempt failed after this point.
  Py_XSETREF(state.shared.builtin_zip, zip.release());

  fill_controller_ops();
  // These are addresses of static objects and functions, so they can be handed over before the
  // types are ready. The order must match NativeKinds; note that Triangle comes before the ramps
  // here, unlike in the calls below.
  register_kinds(NativeKinds{&ControllerType, &MembershipFunctionType, &TriangleType, &DecreasingRampType,
                             &IncreasingRampType, native_entry(Centroid), native_entry(Bisector),
                             native_entry(SmallestOfMaxima), controller_evaluate_all, controller_evaluate_rule});
  if (ready_and_publish(module, &ControllerType, "Controller", nullptr) < 0) return -1;
  // Readied ahead of the three types that name it as their base.
  if (ready_and_publish(module, &MembershipFunctionType, "MembershipFunction", nullptr) < 0) return -1;
  if (ready_and_publish(module, &DecreasingRampType, "DecreasingRamp", &MembershipFunctionType) < 0) return -1;
  if (ready_and_publish(module, &IncreasingRampType, "IncreasingRamp", &MembershipFunctionType) < 0) return -1;
  if (ready_and_publish(module, &TriangleType, "Triangle", &MembershipFunctionType) < 0) return -1;

  if (check_imported_types() < 0) return -1;
  // NumPy's C API table, for the array queries of the rule evaluation.
  if (PyArray_ImportNumPyAPI() < 0) return -1;

  Owned locals = Owned::steal(PyDict_New());
  if (!locals) return -1;
  Owned fromlist = Owned::steal(PyList_New(0));
  if (!fromlist) return -1;
  // Level 0 makes this an absolute import, and with an empty fromlist the import returns the
  // top-level package.
  Owned np = Owned::steal(
      PyImport_ImportModuleLevelObject(state.names.numpy, state.shared.module_dict, locals.get(), fromlist.get(), 0));
  if (!np) return -1;
  if (PyDict_SetItem(state.shared.module_dict, state.names.np, np.get()) < 0) return -1;
  // Runs once `np` is bound, since it receives the dict along with the module.
  if (genuine::capture(np.get(), state.shared.module_dict) < 0) return -1;

  Owned test = Owned::steal(PyDict_New());
  if (!test) return -1;
  return PyDict_SetItem(state.shared.module_dict, state.names.dunder_test, test.get());
}

}  // namespace

// Refuses an unsuitable interpreter before creating anything, then creates the module, publishes
// its dict in the shared state and runs initialise. On failure it undoes the sys.modules entry and
// the dict reference; on success it marks the module ready and passes its one reference to the
// interpreter.
PyMODINIT_FUNC PyInit_cQuorinLogic(void) {
  using namespace ql;
  if (check_interpreter_version() < 0) return nullptr;
  PyObject* raw = PyModule_Create(&module_def);
  if (!raw) {
    // Returning null with no exception set would surface as a SystemError, so one is supplied if
    // the creation left none.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "init cQuorinLogic");
    return nullptr;
  }
  Owned module = Owned::steal(raw);
  // PyModule_GetDict lends its result; the shared state needs its own reference, and initialise
  // already reads the dict from there.
  state.shared.module_dict = Py_NewRef(PyModule_GetDict(module.get()));
  bool entered = false;
  Owned name = Owned::steal(PyUnicode_InternFromString("cQuorinLogic"));
  // If the name could not be made, initialise is skipped and `entered` stays false, so the removal
  // below never sees a null name.
  if (!name || initialise(module.get(), name.get(), &entered) < 0) {
    add_traceback(qualname::module_init);
    // A half-made module left in sys.modules would be handed to the next
    // import as if it had succeeded.
    if (entered) {
      // Keeps the import's own error aside during the removal. If the entry has already gone, the
      // resulting KeyError is cleared instead of hiding the real cause.
      SavedError pending;
      if (PyDict_DelItem(PyImport_GetModuleDict(), name.get()) < 0) PyErr_Clear();
    }
    Py_CLEAR(state.shared.module_dict);
    return nullptr;
  }
  mark_module_ready();
  return module.release();
}
