#include "module/globals.hpp"

namespace ql {

Names names{};
Shared shared{};

int init_names_and_constants() noexcept {
  struct Entry {
    PyObject** slot;
    const char* text;
  };
  const Entry entries[] = {
      {&names.AddRule, "AddRule"},
      {&names.Deffuzification, "Deffuzification"},
      {&names.Function, "Function"},
      {&names.HighEndpoint, "HighEndpoint"},
      {&names.Input, "Input"},
      {&names.InputVariables, "InputVariables"},
      {&names.LowEndpoint, "LowEndpoint"},
      {&names.Memberships, "Memberships"},
      {&names.Midpoint, "Midpoint"},
      {&names.OutputArray, "OutputArray"},
      {&names.OutputRange, "OutputRange"},
      {&names.argmax, "argmax"},
      {&names.array, "array"},
      {&names.double_, "double"},
      {&names.dtype, "dtype"},
      {&names.np, "np"},
      {&names.numpy, "numpy"},
      {&names.vectorize, "vectorize"},
      {&names.zeros, "zeros"},
      {&names.zip, "zip"},
      {&names.dunder_test, "__test__"},
  };
  for (const Entry& e : entries) {
    if (*e.slot) continue;
    *e.slot = PyUnicode_InternFromString(e.text);
    if (!*e.slot) return -1;
  }
  if (!shared.float_zero && !(shared.float_zero = PyFloat_FromDouble(0.0))) return -1;
  if (!shared.int_zero && !(shared.int_zero = PyLong_FromLong(0))) return -1;
  if (!shared.dtype_kwnames && !(shared.dtype_kwnames = PyTuple_Pack(1, names.dtype))) return -1;
  return 0;
}

Owned lookup_np() noexcept {
  PyObject* found = shared.module_dict ? PyDict_GetItemWithError(shared.module_dict, names.np) : nullptr;
  if (found) return Owned::borrow(found);
  if (PyErr_Occurred()) return {};
  if (shared.builtins) {
    Owned attr = Owned::steal(PyObject_GetAttr(shared.builtins, names.np));
    if (attr) return attr;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return {};
    PyErr_Clear();
  }
  PyErr_Format(PyExc_NameError, "name '%U' is not defined", names.np);
  return {};
}

Owned np_attr(PyObject* name) noexcept {
  Owned np = lookup_np();
  if (!np) return {};
  return Owned::steal(PyObject_GetAttr(np.get(), name));
}

}  // namespace ql
