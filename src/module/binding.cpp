/*
 * Matches the positional and keyword arguments of a call to a fixed list of required parameters,
 * raising TypeError when they do not fit. bind unpacks the tuple and bind_items fills the slots,
 * positional values first and then the remaining parameters by name. The keyword mapping is walked
 * entry by entry only when it holds more than those lookups used, to find the entry to blame.
 */
#include "module/binding.hpp"

#include "module/globals.hpp"

namespace ql {

namespace sig {
// The signatures hold the addresses of the name slots, not the names, because the strings are
// created during the import; bind_items and param_index read the slots at call time.
const Signature controller_init{"__init__", 2, {&state.names.OutputRange, &state.names.Deffuzification}};
const Signature controller_call{"__call__", 1, {&state.names.InputVariables}};
const Signature membership_init{"__init__", 1, {&state.names.Function}};
const Signature membership_call{"__call__", 1, {&state.names.Input}};
const Signature ramp_init{"__init__", 2, {&state.names.LowEndpoint, &state.names.HighEndpoint}};
const Signature triangle_init{"__init__", 3, {&state.names.LowEndpoint, &state.names.Midpoint, &state.names.HighEndpoint}};
const Signature centroid{"Centroid", 2, {&state.names.Memberships, &state.names.OutputArray}};
const Signature bisector{"Bisector", 2, {&state.names.Memberships, &state.names.OutputArray}};
const Signature smallest_of_maxima{"SmallestOfMaxima", 2, {&state.names.Memberships, &state.names.OutputArray}};
}  // namespace sig

namespace {

// The precision of one character on the plural suffix is enough for "s" or nothing. The count in
// `reported` is chosen by the caller and can include arguments found by keyword.
int count_error(const Signature& s, Py_ssize_t reported) {
  PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", s.name,
               "exactly", static_cast<Py_ssize_t>(s.count), s.count == 1 ? "" : "s", reported);
  return -1;
}

// Compares a keyword key with a parameter name: the pointer first (keys are
// usually the interned names themselves), then the value, so that string
// subtypes bind by value.
bool same_name(PyObject* key, PyObject* name) {
  if (key == name) return true;
  return PyUnicode_Check(key) && PyUnicode_Compare(key, name) == 0;
}

// Gives the position in the signature, or -1 for a name that is not a parameter.
int param_index(const Signature& s, PyObject* key) {
  for (int i = 0; i < s.count; ++i) {
    if (same_name(key, *s.params[i])) return i;
  }
  return -1;
}

// The keyword mapping of a call.
struct KwDict {
  PyObject* dict;
  Py_ssize_t size() const { return PyDict_GET_SIZE(dict); }
  // Returns a borrowed reference; null means either absent or failed, and only PyErr_Occurred
  // tells them apart.
  PyObject* lookup(PyObject* name) const { return PyDict_GetItemWithError(dict, name); }
  template <class F>
  int walk(F&& f) const {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
      if (f(key, value) < 0) return -1;
    }
    return 0;
  }
};

// Positional arguments take slots 0 to k - 1 and keywords must supply the rest, as there are no
// defaults. On failure some slots of `out` may already be filled, so its contents count only when
// 0 is returned.
int bind_items(const Signature& s, PyObject* const* args, Py_ssize_t k, const KwDict* kw, Bound* out) {
  const int n = s.count;
  if (!kw) {
    if (k != n) return count_error(s, k);
    for (int i = 0; i < n; ++i) out->set(i, args[i]);
    return 0;
  }
  if (k > n) return count_error(s, k);
  for (Py_ssize_t i = 0; i < k; ++i) out->set(static_cast<int>(i), args[i]);
  Py_ssize_t consumed = 0;
  for (Py_ssize_t i = k; i < n; ++i) {
    PyObject* value = kw->lookup(*s.params[i]);
    if (!value) {
      if (PyErr_Occurred()) return -1;
      // Reports the index of the first missing parameter: a triangle given LowEndpoint and
      // Midpoint by keyword but no HighEndpoint yields "exactly 3 positional arguments (2 given)".
      return count_error(s, i);
    }
    out->set(static_cast<int>(i), value);
    ++consumed;
  }
  // For Bisector(a, Memberships=b, OutputArray=c), k is 1 and one keyword was consumed, but the
  // mapping holds two, so the walk runs and reports multiple values for Memberships.
  if (kw->size() <= consumed) return 0;
  // Something in the mapping is not one of the remaining parameters: the
  // first offending entry, in the mapping's own order, names the error.
  return kw->walk([&](PyObject* key, PyObject* value) -> int {
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", s.name);
      return -1;
    }
    const int index = param_index(s, key);
    // The key names a parameter that no positional argument filled, so it is legitimate. The
    // unknown index -1 cannot pass, since k is signed and at least 0.
    if (index >= k) {
      out->set(index, value);
      return 0;
    }
    if (index >= 0) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", s.name, key);
    } else {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", s.name, key);
    }
    return -1;
  });
}

}  // namespace

// A null kwargs and an empty dict take different paths but give the same result, including the
// count in the error message.
int bind(const Signature& s, PyObject* args, PyObject* kwargs, Bound* out) noexcept {
  PyObject* const* items = &PyTuple_GET_ITEM(args, 0);
  const Py_ssize_t k = PyTuple_GET_SIZE(args);
  if (!kwargs) return bind_items(s, items, k, nullptr, out);
  const KwDict kw{kwargs};
  return bind_items(s, items, k, &kw, out);
}

}  // namespace ql
