#include "capi/genuine_numpy.hpp"

#include "capi/process_state.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include "capi/numpy_api.hpp"

namespace ql::genuine {

namespace {

CapturedNumpy& captured = state.numpy;

// NumPy's own C function `name`: a plain built-in function of the core
// extension, defined there under that name.  Neither can be faked from
// Python: a built-in bound to the core module is one of its own methods.
bool is_core_function(PyObject* object, const char* name) noexcept {
  if (!object || !captured.core || !PyCFunction_CheckExact(object)) return false;
  if (PyCFunction_GET_SELF(object) != captured.core) return false;
  const PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(object)->m_ml;
  return def && def->ml_name && std::strcmp(def->ml_name, name) == 0;
}

bool ends_with(PyObject* text, const char* suffix) noexcept {
  Py_ssize_t length;
  const char* utf8 = PyUnicode_Check(text) ? PyUnicode_AsUTF8AndSize(text, &length) : nullptr;
  if (!utf8) {
    PyErr_Clear();
    return false;
  }
  const std::size_t n = std::strlen(suffix);
  return static_cast<std::size_t>(length) >= n && std::strcmp(utf8 + length - n, suffix) == 0;
}

// Looks like NumPy's argmax: the core's dispatcher type around the Python
// function argmax of numpy/_core/fromnumeric.py.  Asked once, at import, of
// fromnumeric's own entry; a look-alike made later (a dispatcher around
// another function of that name) is told apart by identity.
bool looks_like_numpy_argmax(PyObject* object) noexcept {
  if (!object || !captured.dispatcher_type || Py_TYPE(object) != captured.dispatcher_type) return false;
  // A getset of the core's own type: runs no interpreter code.
  PyObject* implementation = PyObject_GetAttr(object, state.names.implementation);
  if (!implementation) {
    PyErr_Clear();
    return false;
  }
  bool own = false;
  if (PyFunction_Check(implementation)) {
    const PyCodeObject* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(implementation));
    own = PyUnicode_Check(code->co_name) && PyUnicode_CompareWithASCIIString(code->co_name, "argmax") == 0 &&
          (ends_with(code->co_filename, "/fromnumeric.py") || ends_with(code->co_filename, "\\fromnumeric.py"));
  }
  Py_DECREF(implementation);
  return own;
}

// A type of the core extension's own: a static type (NumPy before 2.6), or
// a heap type made from a spec with the core as its module (2.6 on).  A
// class made in Python is a heap type with no defining module.
bool defined_by_core(PyTypeObject* type) noexcept {
  if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) return true;
  if (!(type->tp_flags & Py_TPFLAGS_IMMUTABLETYPE)) return false;
  PyObject* module = PyType_GetModule(type);
  if (!module) PyErr_Clear();
  return module == captured.core;
}

// The object bound to `name` in a dictionary, or null (errors cleared: the
// path that makes the calls will meet them again).
PyObject* dict_entry(PyObject* dict, PyObject* name) noexcept {
  PyObject* found = PyDict_GetItemWithError(dict, name);
  if (!found && PyErr_Occurred()) PyErr_Clear();
  return found;
}

template <class T>
bool read_as_double(const char* data, double* out) noexcept {
  T v;
  std::memcpy(&v, data, sizeof v);
  *out = static_cast<double>(v);
  return true;
}

// `entry` is NumPy's own: the object last recognised, or one recognised now
// (then remembered).
template <class Recognise>
bool own(PyObject* entry, PyObject*& known, Recognise recognise) noexcept {
  if (!entry) return false;
  if (entry == known) return true;
  if (!recognise(entry)) return false;
  Py_XSETREF(known, Py_NewRef(entry));
  return true;
}

}  // namespace

int capture(PyObject* numpy, PyObject* globals) noexcept {
  PyObject* dict = PyModule_GetDict(numpy);
  if (!dict) return -1;
  captured.globals = Py_NewRef(globals);
  captured.numpy = Py_NewRef(numpy);
  captured.numpy_dict = Py_NewRef(dict);
  // The core extension is NumPy's only if it exports the very API table
  // this library imported; otherwise nothing counts as genuine.
  PyObject* core = PyImport_ImportModule("numpy._core._multiarray_umath");
  if (!core) return -1;
  PyObject* table = PyObject_GetAttrString(core, "_ARRAY_API");
  void* pointer = table && PyCapsule_CheckExact(table) ? PyCapsule_GetPointer(table, nullptr) : nullptr;
  Py_XDECREF(table);
  PyErr_Clear();
  if (pointer && pointer == static_cast<void*>(PyArray_API)) {
    captured.core = core;
    PyObject* dispatcher = PyDict_GetItemString(PyModule_GetDict(core), "_ArrayFunctionDispatcher");
    if (dispatcher && PyType_Check(dispatcher) &&
        std::strcmp(reinterpret_cast<PyTypeObject*>(dispatcher)->tp_name, "numpy._ArrayFunctionDispatcher") == 0 &&
        defined_by_core(reinterpret_cast<PyTypeObject*>(dispatcher))) {
      captured.dispatcher_type = reinterpret_cast<PyTypeObject*>(Py_NewRef(dispatcher));
    }
    // NumPy's argmax, from the module that defines it.
    PyObject* fromnumeric = PyImport_ImportModule("numpy._core.fromnumeric");
    PyObject* defined = fromnumeric ? dict_entry(PyModule_GetDict(fromnumeric), state.names.argmax) : nullptr;
    if (defined && looks_like_numpy_argmax(defined)) captured.argmax = Py_NewRef(defined);
    Py_XDECREF(fromnumeric);
  } else {
    Py_DECREF(core);
  }
  PyErr_Clear();
  return 0;
}

bool numpy_is_genuine_looked_up(unsigned needed) noexcept {
  if (!captured.numpy || !captured.globals) return false;
  // Assigning a module's __class__ changes no dictionary: a subclass could
  // answer attribute lookups with code of its own.
  if (Py_TYPE(captured.numpy) != &PyModule_Type) return false;
#ifdef QL_DICT_VERSIONS
  VerifiedNumpy& v = state.verified;
  const std::uint64_t module_version = detail::version_of(captured.globals);
  const std::uint64_t numpy_version = detail::version_of(captured.numpy_dict);
  if (module_version == v.module_version && numpy_version == v.numpy_version) {
    if ((v.mask & needed) == needed) return true;
  } else {
    v.mask = 0;
  }
#endif
  // `np` must come from the module's dictionary: the builtins fallback is
  // never the genuine path.
  if (dict_entry(captured.globals, state.names.np) != captured.numpy) return false;
  PyObject* d = captured.numpy_dict;
  if ((needed & zeros) && !own(dict_entry(d, state.names.zeros), captured.zeros,
                               [](PyObject* o) { return is_core_function(o, "zeros"); })) {
    return false;
  }
  if ((needed & array) && !own(dict_entry(d, state.names.array), captured.array,
                               [](PyObject* o) { return is_core_function(o, "array"); })) {
    return false;
  }
  if ((needed & double_) && !is_numpy_double(dict_entry(d, state.names.double_))) return false;
  // NumPy's own argmax is the one object captured at import.
  if ((needed & argmax) && (!captured.argmax || dict_entry(d, state.names.argmax) != captured.argmax)) return false;
#ifdef QL_DICT_VERSIONS
  // Recognising runs no interpreter code, so the versions read above hold.
  v.numpy = captured.numpy;
  v.globals = captured.globals;
  v.numpy_dict = captured.numpy_dict;
  v.module_version = module_version;
  v.numpy_version = numpy_version;
  v.mask |= needed;
#endif
  return true;
}

bool is_numpy_double(PyObject* object) noexcept {
  return object && captured.core && object == reinterpret_cast<PyObject*>(&PyDoubleArrType_Type);
}

bool plain_double_value(PyObject* value, double* out) noexcept {
  PyTypeObject* type = Py_TYPE(value);
  if (type == &PyFloat_Type || type == &PyDoubleArrType_Type) {
    // numpy.float64 derives from float and keeps its value there.
    *out = PyFloat_AS_DOUBLE(value);
    return true;
  }
  if (type != &PyArray_Type) return false;
  PyArrayObject* array = reinterpret_cast<PyArrayObject*>(value);
  if (PyArray_SIZE(array) != 1) return false;
  const PyArray_Descr* descr = PyArray_DESCR(array);
  if (!PyArray_ISNBO(descr->byteorder)) return false;
  const char* data = static_cast<const char*>(PyArray_DATA(array));
  switch (descr->type_num) {
    case NPY_BOOL: {
      *out = *reinterpret_cast<const npy_bool*>(data) ? 1.0 : 0.0;
      return true;
    }
    case NPY_BYTE: return read_as_double<npy_byte>(data, out);
    case NPY_UBYTE: return read_as_double<npy_ubyte>(data, out);
    case NPY_SHORT: return read_as_double<npy_short>(data, out);
    case NPY_USHORT: return read_as_double<npy_ushort>(data, out);
    case NPY_INT: return read_as_double<npy_int>(data, out);
    case NPY_UINT: return read_as_double<npy_uint>(data, out);
    case NPY_LONG: return read_as_double<npy_long>(data, out);
    case NPY_ULONG: return read_as_double<npy_ulong>(data, out);
    case NPY_LONGLONG: return read_as_double<npy_longlong>(data, out);
    case NPY_ULONGLONG: return read_as_double<npy_ulonglong>(data, out);
    case NPY_FLOAT: return read_as_double<npy_float>(data, out);
    case NPY_DOUBLE: return read_as_double<npy_double>(data, out);
    default: return false;
  }
}

}  // namespace ql::genuine
