#pragma once
// Everything the library keeps between calls, in one struct, with when each
// part is written.  There is one instance, `state`, in the library that
// holds both modules.  The module is single-phase (m_size -1): its state is
// the process's, made once and never freed (the module has no free hook).
//
// * Made at the import of cQuorinLogic, read-only afterwards: `names`,
//   `shared`, `kinds`, `controller_ops`, `numpy` (but its `zeros` and
//   `array`), and `module_ready`, set last.  A failed import may run again
//   and refills them; the companion starts only once `module_ready` is set.
// * Written during calls, under the interpreter lock: `numpy.zeros` and
//   `numpy.array` (the objects last recognised as NumPy's own) and
//   `verified` (the last answer of the genuine-NumPy check): caches, each
//   valid whenever it is read, since the check writes them before it
//   answers.
// * Made at the first batch that uses threads, under the interpreter lock:
//   `pool` and `pool_owner` (the worker pool and the process that made it;
//   a child of fork() makes its own).
//
// Per thread, outside this struct: the depth of the module's nested entries
// (module/entry_points.hpp).
#include <Python.h>

#include <cstdint>

#include "cQuorinLogic/controller.h"

namespace ql {

namespace companion {
class WorkerPool;
}

// The interned names that the module looks up or binds by.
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
  PyObject* implementation;  // "_implementation", of NumPy's dispatchers
};

// Each pointer holds a strong reference.
struct Shared {
  PyObject* module_dict = nullptr;
  PyObject* builtins = nullptr;
  PyObject* float_zero = nullptr;
  PyObject* int_zero = nullptr;
  PyObject* builtin_zip = nullptr;
  PyObject* dtype_kwnames = nullptr;     // ("dtype",), for calls with a dtype keyword
  PyTypeObject* ndarray_type = nullptr;  // numpy.ndarray, the expected type of every array test
};

// The module's own kinds, which both modules recognise by identity, never
// by a name: registered by the module's initialisation (core/native_kinds.hpp).
struct NativeKinds {
  PyTypeObject* controller;
  PyTypeObject* membership_function;
  PyTypeObject* triangle;
  PyTypeObject* decreasing_ramp;
  PyTypeObject* increasing_ramp;
  PyCFunction centroid;
  PyCFunction bisector;
  PyCFunction smallest_of_maxima;
  PyObject* (*evaluate_all)(QLControllerObject*, PyObject*);
  PyObject* (*evaluate_rule)(QLControllerObject*, PyObject*, PyObject*);
};

// NumPy as the import found it (strong references; capi/genuine_numpy.hpp).
struct CapturedNumpy {
  PyObject* globals = nullptr;  // the dictionary whose `np` the operations use
  PyObject* numpy = nullptr;
  PyObject* numpy_dict = nullptr;
  PyObject* core = nullptr;                 // numpy._core._multiarray_umath, whose API table we use
  PyTypeObject* dispatcher_type = nullptr;  // numpy._ArrayFunctionDispatcher
  PyObject* argmax = nullptr;               // NumPy's argmax: only this very object is NumPy's
  // Caches: the objects last recognised as NumPy's own, so that the usual
  // check is one pointer comparison.
  PyObject* zeros = nullptr;
  PyObject* array = nullptr;
};

// The last positive answer of the genuine-NumPy check: a mask of the
// functions found genuine, valid while neither dictionary's version tag has
// changed (borrowed pointers, of objects `numpy` holds).
struct VerifiedNumpy {
  PyObject* numpy = nullptr;
  PyObject* globals = nullptr;
  PyObject* numpy_dict = nullptr;
  std::uint64_t module_version = 0, numpy_version = 0;
  unsigned mask = 0;
};

struct ProcessState {
  Names names{};
  Shared shared{};
  NativeKinds kinds{};
  QLControllerOps controller_ops{};
  CapturedNumpy numpy{};
  bool module_ready = false;
  VerifiedNumpy verified{};
  companion::WorkerPool* pool = nullptr;
  long long pool_owner = 0;
};

extern ProcessState state;

}  // namespace ql
