#pragma once
// The module's names and constants (in the process state), made once at
// import and only read afterwards, and the lookup of the module-global `np`.
#include <Python.h>

#include "capi/process_state.hpp"
#include "capi/ref.hpp"

namespace ql {

// Makes the interned names, the shared constants and the call helpers.
int init_names_and_constants() noexcept;

// The module-global `np`, looked up anew at each use: the module's dictionary
// first, then the builtins, else NameError.
Owned lookup_np() noexcept;
// `np.<name>` with the lookup above.
Owned np_attr(PyObject* name) noexcept;

}  // namespace ql
