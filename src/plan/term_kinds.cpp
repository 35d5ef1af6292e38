/*
 * Lets Python read the tables of term kinds and connectives, check a term's parameters, and
 * compute single degrees and connective values. A term's arguments take one path: read_kind and
 * read_parameters turn them into C values, check_term asks shapes::check about them, and message
 * turns the fault found into the text of a ValueError. Only parameters that passed go on to be
 * returned as floats or prepared for shapes::degree. The table functions build new tuples and
 * dicts on each call and keep nothing between calls. Failures travel as null or false with a
 * Python exception set, since the functions that Python calls are noexcept.
 */
#include "plan/term_kinds.hpp"

#include <cfenv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "capi/numpy_api.hpp"
#include "capi/ref.hpp"
#include "numeric/norms.hpp"
#include "numeric/shapes.hpp"

namespace ql::companion {

namespace {

namespace shapes = numeric::shapes;

// Python's repr of a float.
std::string repr(double v) {
  // The flag keeps a whole number recognisable as a float, so 2 prints as "2.0". The buffer
  // belongs to the caller and has to go back through PyMem_Free, hence the copy into a string
  // first.
  char* text = PyOS_double_to_string(v, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
  if (!text) return "?";
  std::string out(text);
  PyMem_Free(text);
  return out;
}

// The name a message uses for parameter i. Points alternate x and y, so i = 3 gives "y1" (3 % 2 is
// 1, 3 / 2 is 1), and coefficient 2 is "c2". The table's own names are read only for kinds with a
// fixed count.
std::string parameter_name(const shapes::KindInfo& info, std::ptrdiff_t i) {
  if (info.count == shapes::kPairs) {
    std::string name(1, i % 2 ? 'y' : 'x');
    return name.append(std::to_string(i / 2));
  }
  if (info.count == shapes::kSome) return std::string(1, 'c').append(std::to_string(i));
  return info.names[i];
}

const char* relation_text(shapes::Relation r) noexcept {
  switch (r) {
    case shapes::Relation::LessOrEqual: return "<=";
    case shapes::Relation::Less: return "<";
    case shapes::Relation::NotEqual: return "!=";
    default: return "?";
  }
}

std::string message(int kind, const double* p, const shapes::Check& c) {
  // This has to come before the table lookup below, because an unknown kind is no valid index into
  // kKindTable.
  if (c.fault == shapes::Fault::UnknownKind) return "unknown term kind " + std::to_string(kind);
  const shapes::KindInfo& info = shapes::kKindTable[kind];
  const std::string name = std::string(info.name) + "()";
  switch (c.fault) {
    // For this fault c.first is the number of parameters received, not the index of one, so it
    // must not be used to index p.
    case shapes::Fault::Count: {
      if (info.count == shapes::kSome) return name + " needs at least one coefficient, got none";
      if (info.count == shapes::kPairs) {
        return name + " needs at least two (x, y) points, as x0, y0, x1, y1, ...; got " + std::to_string(c.first) +
               " numbers";
      }
      std::string names;
      for (int i = 0; i < info.count; ++i) names += (i ? ", " : "") + std::string(info.names[i]);
      return name + " takes " + std::to_string(info.count) + (info.count == 1 ? " parameter (" : " parameters (") +
             names + "), not " + std::to_string(c.first);
    }
    case shapes::Fault::NotFinite:
      return name + " argument '" + parameter_name(info, c.first) + "' must be finite, not " + repr(p[c.first]);
    case shapes::Fault::Positive:
      return name + " argument '" + parameter_name(info, c.first) + "' must be positive, not " + repr(p[c.first]);
    // Both parameters hold the same value here, so one of them is enough to print.
    case shapes::Fault::Distinct:
      return name + " needs " + parameter_name(info, c.first) + " != " + parameter_name(info, c.second) + ", got " +
             repr(p[c.first]) + " twice";
    case shapes::Fault::Increasing:
      return name + " needs x strictly increasing, got " + repr(p[c.first]) + " then " + repr(p[c.second]);
    case shapes::Fault::Order:
      return name + " needs " + parameter_name(info, c.first) + " " + relation_text(c.relation) + " " +
             parameter_name(info, c.second) + ", got " + repr(p[c.first]) + " and " + repr(p[c.second]);
    default: return name + ": invalid parameters";
  }
}

// The parameters of `params` (a sequence of real numbers, or an array) as
// doubles; false with an exception.
bool read_parameters(PyObject* params, std::vector<double>* out) noexcept {
  // A list or tuple comes back as itself with a new reference, and other iterables are copied into
  // a list. The items read below are borrowed from it, so `sequence` has to stay in scope for the
  // whole loop.
  Owned sequence = Owned::steal(PySequence_Fast(params, "term parameters must be a sequence of numbers"));
  if (!sequence) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence.get());
  try {
    out->resize(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), i);
    // bool is a subclass of int, so without this test True would be taken as 1.0.
    if (PyBool_Check(item)) {
      PyErr_Format(PyExc_TypeError, "term parameter %zd must be a real number, not bool", i);
      return false;
    }
    const double v = PyFloat_AsDouble(item);
    // -1.0 is both a valid parameter and the error value of PyFloat_AsDouble; only a pending
    // exception tells them apart. A TypeError is reworded to name the position, while others, such
    // as the OverflowError of a huge int, pass through unchanged.
    if (v == -1.0 && PyErr_Occurred()) {
      if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Format(PyExc_TypeError, "term parameter %zd must be a real number, not %.100s", i,
                     Py_TYPE(item)->tp_name);
      }
      return false;
    }
    (*out)[static_cast<std::size_t>(i)] = v;
  }
  return true;
}

bool read_kind(PyObject* object, int* kind) noexcept {
  // The exact check turns away bool and other subclasses of int as well as floats.
  if (!PyLong_CheckExact(object)) {
    PyErr_Format(PyExc_TypeError, "term kind must be an int, not %.100s", Py_TYPE(object)->tp_name);
    return false;
  }
  // An int too large for a long ends here with its OverflowError. A plain -1 sets no exception and
  // goes on to the range check, which reports it as an unknown kind.
  const long k = PyLong_AsLong(object);
  if (k == -1 && PyErr_Occurred()) return false;
  // The range is tested on the long, before the narrowing to int, so that a large value cannot
  // wrap round to a valid kind. Callers rely on this when they index the tables.
  if (k < 0 || k >= shapes::kKinds) {
    PyErr_Format(PyExc_ValueError, "unknown term kind %ld", k);
    return false;
  }
  *kind = static_cast<int>(k);
  return true;
}

}  // namespace

bool check_term(int kind, const double* p, std::ptrdiff_t count, const char* where) noexcept {
  const shapes::Check c = shapes::check(kind, p, count);
  if (c.fault == shapes::Fault::None) return true;
  try {
    // `where` is joined on with no separator, so a caller has to include its own, such as a
    // trailing ": ". Building the text may throw, and an exception leaving this noexcept function
    // would end the process.
    const std::string text = (where ? std::string(where) : std::string()) + message(kind, p, c);
    PyErr_SetString(PyExc_ValueError, text.c_str());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  }
  return false;
}

namespace {

// A tuple of `count` Python objects, each made by `make(i)`.
template <class Make>
PyObject* tuple_of(int count, Make make) noexcept {
  // `make` must return a new reference, or null with an exception set. The tuple takes over each
  // reference, so when a later item fails, dropping the tuple releases those already stored; slots
  // still empty are allowed at that point.
  Owned out = Owned::steal(PyTuple_New(count));
  if (!out) return nullptr;
  for (int i = 0; i < count; ++i) {
    PyObject* item = make(i);
    if (!item) return nullptr;
    PyTuple_SET_ITEM(out.get(), i, item);
  }
  return out.release();
}

const char* constraint_text(shapes::Relation r) noexcept {
  return r == shapes::Relation::Positive ? "positive" : relation_text(r);
}

// A format's (name, order) of a kind, the order in full (None for points or
// coefficients, which keep theirs); None where the format has no name.
PyObject* format_name(const shapes::KindInfo& info, const shapes::FormatName& f) noexcept {
  if (!f.name) Py_RETURN_NONE;
  if (info.count < 0) return Py_BuildValue("(sO)", f.name, Py_None);
  // An order of all zeros in the table stands for the parameters' own order. With three parameters
  // {0, 0, 0} becomes (0, 1, 2), while {2, 0, 1} is passed on as it is.
  bool same = true;
  for (int i = 0; i < info.count; ++i) same = same && f.order[i] == 0;
  Owned order = Owned::steal(tuple_of(info.count, [&](int i) { return PyLong_FromLong(same ? i : f.order[i]); }));
  if (!order) return nullptr;
  return Py_BuildValue("(sO)", f.name, order.get());
}

PyObject* kind_row(const shapes::KindInfo& info) noexcept {
  Owned names = Owned::steal(
      tuple_of(info.count < 0 ? 0 : info.count, [&](int i) { return PyUnicode_FromString(info.names[i]); }));
  // The row has room for three constraints, and the first None ends the list, so entries after a
  // gap would not be seen.
  int constraints = 0;
  while (constraints < 3 && info.constraints[constraints].relation != shapes::Relation::None) ++constraints;
  Owned constrained = Owned::steal(tuple_of(constraints, [&](int i) {
    const shapes::Constraint& c = info.constraints[i];
    // This relation concerns one parameter, so None takes the place of the second index.
    if (c.relation == shapes::Relation::Positive) return Py_BuildValue("(siO)", "positive", c.first, Py_None);
    return Py_BuildValue("(sii)", constraint_text(c.relation), c.first, c.second);
  }));
  Owned fis = Owned::steal(format_name(info, info.fis)), fuzzylite = Owned::steal(format_name(info, info.fuzzylite));
  // A format without a name gives Python's None, which is not a null pointer; null here means that
  // building a value failed.
  if (!names || !constrained || !fis || !fuzzylite) return nullptr;
  Owned unbounded = Owned::steal(tuple_of(info.count < 0 ? 0 : info.count, [&](int i) {
    // Bit i belongs to parameter i: a mask of 5 with three parameters gives (True, False, True).
    return PyBool_FromLong((info.unbounded >> i) & 1u);
  }));
  if (!unbounded) return nullptr;
  // The format string must match the arguments pair by pair, as nothing checks them against each
  // other. "O" takes a reference of its own, so the Owned values can release theirs on return.
  return Py_BuildValue("{sssisOsOsOsOsOsOsOsO}", "name", info.name, "count", info.count, "parameters", names.get(),
                       "constraints", constrained.get(), "unbounded", unbounded.get(), "learnable",
                       info.learnable ? Py_True : Py_False, "monotonic", info.monotonic ? Py_True : Py_False,
                       "fis", fis.get(), "fis_by_fuzzylite", info.fis_by_fuzzylite ? Py_True : Py_False,
                       "fuzzylite", fuzzylite.get());
}

}  // namespace

PyObject* kinds(PyObject*, PyObject*) noexcept {
  // A row's position in the tuple is its kind number, the one read_kind accepts.
  return tuple_of(shapes::kKinds, [](int k) { return kind_row(shapes::kKindTable[k]); });
}

PyObject* term_parameters(PyObject*, PyObject* args) noexcept {
  PyObject *kind_in, *params_in;
  if (!PyArg_ParseTuple(args, "OO:term_parameters", &kind_in, &params_in)) return nullptr;
  int kind;
  std::vector<double> params;
  // The kind is read first, so a call with both arguments wrong reports the kind.
  if (!read_kind(kind_in, &kind) || !read_parameters(params_in, &params)) return nullptr;
  if (!check_term(kind, params.data(), static_cast<std::ptrdiff_t>(params.size()), nullptr)) return nullptr;
  Owned out = Owned::steal(PyTuple_New(static_cast<Py_ssize_t>(params.size())));
  if (!out) return nullptr;
  for (std::size_t i = 0; i < params.size(); ++i) {
    PyObject* v = PyFloat_FromDouble(params[i]);
    if (!v) return nullptr;
    PyTuple_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), v);
  }
  return out.release();
}

namespace {

// Position i of the tuple is the index that connective() takes for that name. The tuple is held by
// a plain pointer here, so the failure path has to release it by hand.
PyObject* names_of(const char* const* names, int count) noexcept {
  PyObject* out = PyTuple_New(count);
  if (!out) return nullptr;
  for (int i = 0; i < count; ++i) {
    PyObject* name = PyUnicode_FromString(names[i]);
    if (!name) {
      Py_DECREF(out);
      return nullptr;
    }
    PyTuple_SET_ITEM(out, i, name);
  }
  return out;
}

}  // namespace

PyObject* connectives(PyObject*, PyObject*) noexcept {
  namespace norms = numeric::norms;
  Owned t = Owned::steal(names_of(norms::kTNormNames, norms::kTNorms));
  Owned s = Owned::steal(names_of(norms::kSNormNames, norms::kSNorms));
  Owned h = Owned::steal(names_of(norms::kHedgeNames, norms::kHedges));
  if (!t || !s || !h) return nullptr;
  return Py_BuildValue("{sOsOsO}", "tnorm", t.get(), "snorm", s.get(), "hedge", h.get());
}

PyObject* connective(PyObject*, PyObject* args) noexcept {
  const char* table;
  int index;
  PyObject *a_in, *b_in = nullptr;
  if (!PyArg_ParseTuple(args, "siO|O:connective", &table, &index, &a_in, &b_in)) return nullptr;
  // Plain numbers only: an array's conversion to a number is NumPy's to warn of.
  for (PyObject* v : {a_in, b_in}) {
    // Subclasses pass too, which lets in NumPy's float64 scalar, a subclass of float.
    if (v && !PyFloat_Check(v) && !PyLong_Check(v)) {
      PyErr_Format(PyExc_TypeError, "connective: the degrees must be numbers, not %.100s", Py_TYPE(v)->tp_name);
      return nullptr;
    }
  }
  // One check after both conversions is enough, for instance for an int too large for a double. A
  // missing b counts as 0.0.
  const double a = PyFloat_AsDouble(a_in), b = b_in ? PyFloat_AsDouble(b_in) : 0.0;
  if (PyErr_Occurred()) return nullptr;
  namespace norms = numeric::norms;
  int count;
  if (std::strcmp(table, "tnorm") == 0) count = norms::kTNorms;
  else if (std::strcmp(table, "snorm") == 0) count = norms::kSNorms;
  else if (std::strcmp(table, "hedge") == 0) count = norms::kHedges;
  else {
    PyErr_Format(PyExc_ValueError, "connective: unknown table %R; the tables are 'tnorm', 'snorm' and 'hedge'",
                 PyTuple_GET_ITEM(args, 0));
    return nullptr;
  }
  // The index is checked against the chosen table's own count before it reaches the norms
  // functions.
  if (index < 0 || index >= count) {
    PyErr_Format(PyExc_ValueError, "connective: no %s numbered %d", table, index);
    return nullptr;
  }
  // The table's name was matched in full above, so its first letter is enough to choose. A further
  // table would need a different initial or another test here.
  const double v = table[0] == 't' ? norms::tnorm(index, a, b) : table[0] == 's' ? norms::snorm(index, a, b)
                                                                                 : norms::hedge(index, a);
  return PyFloat_FromDouble(v);
}

PyObject* term_degrees(PyObject*, PyObject* args) noexcept {
  PyObject *kind_in, *params_in, *x_in;
  if (!PyArg_ParseTuple(args, "OOO:term_degrees", &kind_in, &params_in, &x_in)) return nullptr;
  int kind;
  std::vector<double> params;
  if (!read_kind(kind_in, &kind) || !read_parameters(params_in, &params)) return nullptr;
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(params.size());
  if (!check_term(kind, params.data(), count, nullptr)) return nullptr;
  // PyArray_FromAny takes over this reference, even when it fails, so it must not be released
  // here.
  PyArray_Descr* f64 = PyArray_DescrFromType(NPY_DOUBLE);
  if (!f64) return nullptr;
  // The two zeros set no limits on the number of dimensions. Contiguous, aligned doubles are what
  // allow the flat loop below to read through a plain pointer, whatever the layout of the input.
  Owned x = Owned::steal(PyArray_FromAny(x_in, f64, 0, 0,
                                         NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_ENSUREARRAY, nullptr));
  if (!x) return nullptr;
  PyArrayObject* xa = reinterpret_cast<PyArrayObject*>(x.get());
  // The new array has the input's shape and is also in C order, so element i of one matches
  // element i of the other. A single number gives an array of no dimensions, with one element.
  Owned out = Owned::steal(PyArray_SimpleNew(PyArray_NDIM(xa), PyArray_DIMS(xa), NPY_DOUBLE));
  if (!out) return nullptr;
  const double* in = static_cast<const double*>(PyArray_DATA(xa));
  double* to = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(out.get())));
  // The shapes raise floating-point flags on the way (a shoulder's infinite
  // slope, an exponential that overflows to a degree of 0 or 1); they are
  // left as they were, so that a caller inside a NumPy loop (np.vectorize)
  // is not warned about results that are exact.
  std::fexcept_t flags;
  std::fegetexceptflag(&flags, FE_ALL_EXCEPT);
  // The work that depends only on the parameters is done once, before the loop; shapes::degree
  // takes these prepared values and not the raw parameters.
  std::vector<double> prepared;
  try {
    prepared.resize(static_cast<std::size_t>(shapes::prepared_count(kind, count)));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  shapes::prepare(kind, params.data(), count, prepared.data());
  const std::ptrdiff_t prepared_count = static_cast<std::ptrdiff_t>(prepared.size());
  for (npy_intp i = 0; i < PyArray_SIZE(xa); ++i) to[i] = shapes::degree(kind, prepared.data(), prepared_count, in[i]);
  // This also clears flags that the loop raised and that were not set on entry. It has to come
  // after the last call to shapes::degree.
  std::fesetexceptflag(&flags, FE_ALL_EXCEPT);
  return out.release();
}

}  // namespace ql::companion
