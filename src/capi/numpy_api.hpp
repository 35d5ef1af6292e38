#pragma once
// NumPy's C API, shared by every translation unit through one table pointer
// that the module's initialisation fills.
#include <Python.h>

#define PY_ARRAY_UNIQUE_SYMBOL cQuorinLogic_ARRAY_API
#ifndef QL_NUMPY_IMPORT_HERE
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
