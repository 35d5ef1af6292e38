#include "module/import_checks.hpp"

#include <cstddef>
#include <cstdio>

// The expected sizes are those of the structures as the NumPy headers of the
// build lay them out, every field included: this file alone sees the
// headers' own feature level, not the older level the rest of the module
// targets (which hides fields that NumPy has since added, such as the ufunc's
// core-dimension hook of NumPy 2.1).  It uses the structure definitions only.
#undef NPY_TARGET_VERSION
#define NPY_TARGET_VERSION NPY_API_VERSION
#include "module/numpy_api.hpp"
#define NO_IMPORT_UFUNC
#include <numpy/ufuncobject.h>

#include "module/globals.hpp"
#include "module/ref.hpp"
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
      {"builtins", "type", sizeof(PyHeapTypeObject), &g.type_type},
      {"numpy", "dtype", sizeof(PyArray_Descr), &g.dtype_type},
      {"numpy", "flatiter", sizeof(PyArrayIterObject), &g.flatiter_type},
      {"numpy", "broadcast", broadcast_size, &g.broadcast_type},
      {"numpy", "ndarray", sizeof(PyArrayObject_fields), &g.ndarray_type},
      {"numpy", "ufunc", sizeof(PyUFuncObject), &g.ufunc_type},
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
    // Kept for the life of the process, as the type tests need them.
    *t.keep = reinterpret_cast<PyTypeObject*>(object.release());
  }
  return 0;
}

}  // namespace ql
