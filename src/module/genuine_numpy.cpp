#include "module/genuine_numpy.hpp"

#include <cstring>

#include "module/globals.hpp"
#include "module/numpy_api.hpp"

namespace ql::genuine {

namespace {

// Strong references, kept for the life of the process like the other
// objects made at import.
struct Captured {
  PyObject* numpy = nullptr;
  PyTypeObject* numpy_type = nullptr;
  PyObject* numpy_dict = nullptr;
  PyObject* zeros = nullptr;
  PyObject* array = nullptr;
  PyObject* double_ = nullptr;
  PyObject* argmax = nullptr;
};

Captured captured;

// The object bound to `name` in the module's own dictionary, or null
// (errors cleared: the path that makes the calls will meet them again).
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

}  // namespace

int capture(PyObject* numpy) noexcept {
  PyObject* dict = PyModule_GetDict(numpy);
  if (!dict) return -1;
  captured.numpy = Py_NewRef(numpy);
  captured.numpy_type = reinterpret_cast<PyTypeObject*>(Py_NewRef(Py_TYPE(numpy)));
  captured.numpy_dict = Py_NewRef(dict);
  // A function missing from the module's dictionary is never genuine: its
  // paths always make the real call.
  captured.zeros = Py_XNewRef(dict_entry(dict, names.zeros));
  captured.array = Py_XNewRef(dict_entry(dict, names.array));
  captured.double_ = Py_XNewRef(dict_entry(dict, names.double_));
  captured.argmax = Py_XNewRef(dict_entry(dict, names.argmax));
  return 0;
}

bool numpy_is_genuine(unsigned needed) noexcept {
  if (!captured.numpy || !shared.module_dict) return false;
  // `np` must come from the module's dictionary: the builtins fallback is
  // never the genuine path.
  PyObject* np = dict_entry(shared.module_dict, names.np);
  if (np != captured.numpy || Py_TYPE(np) != captured.numpy_type) return false;
  struct Entry {
    Function function;
    PyObject* name;
    PyObject* object;
  };
  const Entry entries[] = {
      {zeros, names.zeros, captured.zeros},
      {array, names.array, captured.array},
      {double_, names.double_, captured.double_},
      {argmax, names.argmax, captured.argmax},
  };
  for (const Entry& e : entries) {
    if (!(needed & e.function)) continue;
    if (!e.object || dict_entry(captured.numpy_dict, e.name) != e.object) return false;
  }
  return true;
}

bool is_numpy_double(PyObject* object) noexcept {
  return object && object == captured.double_ && object == reinterpret_cast<PyObject*>(&PyDoubleArrType_Type);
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
