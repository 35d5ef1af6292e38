#include "module/genuine_numpy.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include "module/numpy_api.hpp"

namespace ql::genuine {

namespace {

// Strong references, kept for the life of the process like the other
// objects made at import.
struct Captured {
  PyObject* globals = nullptr;  // the dictionary whose `np` the operations use
  PyObject* numpy = nullptr;
  PyTypeObject* numpy_type = nullptr;
  PyObject* numpy_dict = nullptr;
  PyObject* zeros = nullptr;
  PyObject* array = nullptr;
  PyObject* double_ = nullptr;
  PyObject* argmax = nullptr;
};

// Interned names of its own, so that the check serves any extension.
struct Names {
  PyObject* np = nullptr;
  PyObject* zeros = nullptr;
  PyObject* array = nullptr;
  PyObject* double_ = nullptr;
  PyObject* argmax = nullptr;
};

Names names;

Captured captured;

// The last positive answers, as a mask of the functions found genuine, valid
// while neither the module's dictionary nor numpy's has changed since.  A
// change of either is seen through a dict watcher from 3.12 on, and through
// the dictionaries' version tags before.  The cache only ever skips the
// dictionary lookups; the numpy module's type is compared at every check.
unsigned verified = 0;

#if PY_VERSION_HEX >= 0x030C0000
int watcher = -1;

int forget(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) noexcept {
  verified = 0;
  return 0;
}

int watch_dictionaries() noexcept {
  watcher = PyDict_AddWatcher(forget);
  if (watcher < 0) {
    PyErr_Clear();  // no watcher left: the lookups run at every check
    return 0;
  }
  if (PyDict_Watch(watcher, captured.globals) < 0 || PyDict_Watch(watcher, captured.numpy_dict) < 0) return -1;
  return 0;
}

bool still_verified(unsigned needed) noexcept { return watcher >= 0 && (verified & needed) == needed; }
void remember(unsigned needed) noexcept { verified |= needed; }
#else
std::uint64_t module_dict_version = 0, numpy_dict_version = 0;

std::uint64_t version_of(PyObject* dict) noexcept { return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag; }

int watch_dictionaries() noexcept { return 0; }

bool still_verified(unsigned needed) noexcept {
  return (verified & needed) == needed && version_of(captured.globals) == module_dict_version &&
         version_of(captured.numpy_dict) == numpy_dict_version;
}

void remember(unsigned needed) noexcept {
  const std::uint64_t module_version = version_of(captured.globals);
  const std::uint64_t numpy_version = version_of(captured.numpy_dict);
  if (module_version != module_dict_version || numpy_version != numpy_dict_version) verified = 0;
  module_dict_version = module_version;
  numpy_dict_version = numpy_version;
  verified |= needed;
}
#endif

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

int capture(PyObject* numpy, PyObject* globals) noexcept {
  for (auto [slot, text] : {std::pair{&names.np, "np"}, std::pair{&names.zeros, "zeros"},
                            std::pair{&names.array, "array"}, std::pair{&names.double_, "double"},
                            std::pair{&names.argmax, "argmax"}}) {
    if (!*slot && !(*slot = PyUnicode_InternFromString(text))) return -1;
  }
  PyObject* dict = PyModule_GetDict(numpy);
  if (!dict) return -1;
  captured.globals = Py_NewRef(globals);
  captured.numpy = Py_NewRef(numpy);
  captured.numpy_type = reinterpret_cast<PyTypeObject*>(Py_NewRef(Py_TYPE(numpy)));
  captured.numpy_dict = Py_NewRef(dict);
  // A function missing from the module's dictionary is never genuine: its
  // paths always make the real call.
  captured.zeros = Py_XNewRef(dict_entry(dict, names.zeros));
  captured.array = Py_XNewRef(dict_entry(dict, names.array));
  captured.double_ = Py_XNewRef(dict_entry(dict, names.double_));
  captured.argmax = Py_XNewRef(dict_entry(dict, names.argmax));
  return watch_dictionaries();
}

bool numpy_is_genuine(unsigned needed) noexcept {
  if (!captured.numpy || !captured.globals) return false;
  // Assigning a module's __class__ changes no dictionary.
  if (Py_TYPE(captured.numpy) != captured.numpy_type) return false;
  if (still_verified(needed)) return true;
  // `np` must come from the module's dictionary: the builtins fallback is
  // never the genuine path.
  PyObject* np = dict_entry(captured.globals, names.np);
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
  remember(needed);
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
