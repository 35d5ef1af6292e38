#pragma once
// Import-time checks that the running interpreter and NumPy match the ones
// the module was built against.
#include <Python.h>

namespace ql {

// Warns (RuntimeWarning) when the running interpreter's major or minor
// version differs from the build's.  Fails only if the warning is raised.
int check_interpreter_version() noexcept;

// Compares the instance sizes of six imported types with the header
// structures the module was built with; keeps the type objects.
int check_imported_types() noexcept;

}  // namespace ql
