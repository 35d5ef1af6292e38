#pragma once
// Process-wide objects made once at import and only read afterwards (the
// module keeps all its state here; it is initialised once per process).
#include <Python.h>

#include "capi/ref.hpp"

namespace ql {

struct Names {
  PyObject* AddRule;
  PyObject* Deffuzification;
  PyObject* Function;
  PyObject* HighEndpoint;
  PyObject* Input;
  PyObject* InputVariables;
  PyObject* LowEndpoint;
  PyObject* Memberships;
  PyObject* Midpoint;
  PyObject* OutputArray;
  PyObject* OutputRange;
  PyObject* argmax;
  PyObject* array;
  PyObject* double_;
  PyObject* dtype;
  PyObject* np;
  PyObject* numpy;
  PyObject* vectorize;
  PyObject* zeros;
  PyObject* zip;
  PyObject* dunder_test;
};

// Each pointer holds a strong reference, taken at import and kept until the
// process ends (the module has no free hook); a failed import drops them.
struct Shared {
  PyObject* module_dict = nullptr;
  PyObject* builtins = nullptr;
  PyObject* float_zero = nullptr;
  PyObject* int_zero = nullptr;
  PyObject* builtin_zip = nullptr;
  PyObject* dtype_kwnames = nullptr;  // ("dtype",), for calls with a dtype keyword
  PyTypeObject* ndarray_type = nullptr;  // numpy.ndarray, the expected type of every array test
};

extern Names names;
extern Shared shared;

// Makes the interned names, the shared constants and the call helpers.
int init_names_and_constants() noexcept;

// The module-global `np`, looked up anew at each use: the module's dictionary
// first, then the builtins, else NameError.
Owned lookup_np() noexcept;
// `np.<name>` with the lookup above.
Owned np_attr(PyObject* name) noexcept;

}  // namespace ql
