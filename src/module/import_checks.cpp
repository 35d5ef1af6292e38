#include "module/import_checks.hpp"

#include <cstddef>
#include <cstdio>

// The expected sizes are the layouts of NumPy 2.1, the oldest NumPy the
// package supports, whatever NumPy the build ran against: the headers lay
// the structures out for the API target (NPY_TARGET_VERSION, set by the
// build to 2.1), and fields that later NumPy releases add are left out.
// 2.1 is where the ufunc last grew (its core-dimension hook), so every NumPy
// from the floor on matches these sizes exactly; a build taking the newest
// headers' full layout would refuse the older NumPy releases it declares.
#include "capi/numpy_api.hpp"
#define NO_IMPORT_UFUNC
#include <numpy/ufuncobject.h>

#include "module/globals.hpp"
#include "capi/ref.hpp"
#include "module/version_compare.hpp"

namespace ql {

namespace {

struct ImportedType {
  const char* module;
  const char* attribute;
  Py_ssize_t expected;
  PyTypeObject** keep;
};

}  // namespace

int check_interpreter_version() noexcept {
  char built[16];
  std::snprintf(built, sizeof built, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
  const char* running = Py_GetVersion();
  if (same_major_minor(built, running)) return 0;
  // The message shows both versions cut to three characters.
  char built_short[4] = {}, running_short[4] = {};
  for (int i = 0; i < 3 && built[i]; ++i) built_short[i] = built[i];
  for (int i = 0; i < 3 && running[i]; ++i) running_short[i] = running[i];
  char message[200];
  std::snprintf(message, sizeof message, "compiletime version %s of module '%.100s' does not match runtime version %s",
                built_short, "cQuorinLogic", running_short);
  return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1);
}

int check_imported_types() noexcept {
  // NumPy allocates the full operand array at the end of a broadcast object,
  // while its C++ header declares a shorter one: the real size is the offset
  // of that array plus NPY_MAXARGS slots.
  constexpr Py_ssize_t broadcast_size =
      offsetof(PyArrayMultiIterObject, iters) + NPY_MAXARGS * sizeof(PyArrayIterObject*);
  const ImportedType types[] = {
      {"builtins", "type", sizeof(PyHeapTypeObject), nullptr},
      {"numpy", "dtype", sizeof(PyArray_Descr), nullptr},
      {"numpy", "flatiter", sizeof(PyArrayIterObject), nullptr},
      {"numpy", "broadcast", broadcast_size, nullptr},
      {"numpy", "ndarray", sizeof(PyArrayObject_fields), &state.shared.ndarray_type},
      {"numpy", "ufunc", sizeof(PyUFuncObject), nullptr},
  };
  for (const ImportedType& t : types) {
    Owned module = Owned::steal(PyImport_ImportModule(t.module));
    if (!module) return -1;
    Owned object = Owned::steal(PyObject_GetAttrString(module.get(), t.attribute));
    if (!object) return -1;
    if (!PyType_Check(object.get())) {
      PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a type object", t.module, t.attribute);
      return -1;
    }
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(object.get());
    if (type->tp_basicsize > t.expected) {
      char message[200];
      std::snprintf(message, sizeof message, "%s.%s size changed, may indicate binary incompatibility", t.module,
                    t.attribute);
      if (PyErr_WarnEx(PyExc_RuntimeWarning, message, 0) < 0) return -1;
    } else if (type->tp_basicsize < t.expected) {
      PyErr_Format(PyExc_ValueError, "%.200s.%.200s has the wrong size, try recompiling", t.module, t.attribute);
      return -1;
    }
    // Kept for the life of the process where the type tests need it.
    if (t.keep) *t.keep = reinterpret_cast<PyTypeObject*>(object.release());
  }
  return 0;
}

}  // namespace ql
