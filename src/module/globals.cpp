/*
 * Fills the module state with interned names and constant objects, then resolves `np` through that
 * state each time it is asked for. init_names_and_constants has to succeed before lookup_np or
 * np_attr is used, because both work with the interned names.
 */
#include "module/globals.hpp"

namespace ql {

int init_names_and_constants() noexcept {
  struct Entry {
    PyObject** slot;
    const char* text;
  };
  const Entry entries[] = {
      {&state.names.AddRule, "AddRule"},
      {&state.names.Deffuzification, "Deffuzification"},
      {&state.names.Function, "Function"},
      {&state.names.HighEndpoint, "HighEndpoint"},
      {&state.names.Input, "Input"},
      {&state.names.InputVariables, "InputVariables"},
      {&state.names.LowEndpoint, "LowEndpoint"},
      {&state.names.Memberships, "Memberships"},
      {&state.names.Midpoint, "Midpoint"},
      {&state.names.OutputArray, "OutputArray"},
      {&state.names.OutputRange, "OutputRange"},
      {&state.names.argmax, "argmax"},
      {&state.names.array, "array"},
      {&state.names.double_, "double"},
      {&state.names.dtype, "dtype"},
      {&state.names.np, "np"},
      {&state.names.numpy, "numpy"},
      {&state.names.vectorize, "vectorize"},
      {&state.names.zeros, "zeros"},
      {&state.names.zip, "zip"},
      {&state.names.dunder_test, "__test__"},
      {&state.names.implementation, "_implementation"},
  };
  for (const Entry& e : entries) {
    // A slot that is already filled is kept, so calling again after a failure resumes where it
    // stopped and leaks no reference.
    if (*e.slot) continue;
    *e.slot = PyUnicode_InternFromString(e.text);
    if (!*e.slot) return -1;
  }
  if (!state.shared.float_zero && !(state.shared.float_zero = PyFloat_FromDouble(0.0))) return -1;
  if (!state.shared.int_zero && !(state.shared.int_zero = PyLong_FromLong(0))) return -1;
  // Has to follow the loop, since the tuple is packed from the interned "dtype" name.
  if (!state.shared.dtype_kwnames && !(state.shared.dtype_kwnames = PyTuple_Pack(1, state.names.dtype))) return -1;
  return 0;
}

Owned lookup_np() noexcept {
  PyObject* dict = state.shared.module_dict;
  // The result is a borrowed reference, and a missing key sets no exception, so null alone does
  // not mean failure.
  PyObject* found = dict ? PyDict_GetItemWithError(dict, state.names.np) : nullptr;
  if (found) return Owned::borrow(found);
  if (PyErr_Occurred()) return {};
  // Builtins come second, in the order Python itself resolves a global name.
  if (state.shared.builtins) {
    Owned attr = Owned::steal(PyObject_GetAttr(state.shared.builtins, state.names.np));
    if (attr) return attr;
    // Only AttributeError means the name is absent; other exceptions are passed on to the caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return {};
    PyErr_Clear();
  }
  PyErr_Format(PyExc_NameError, "name '%U' is not defined", state.names.np);
  return {};
}

Owned np_attr(PyObject* name) noexcept {
  // The reference is held across the attribute lookup, which can run code that rebinds `np`.
  Owned np = lookup_np();
  if (!np) return {};
  return Owned::steal(PyObject_GetAttr(np.get(), name));
}

}  // namespace ql
