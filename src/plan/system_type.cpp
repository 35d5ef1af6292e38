// quorinlogic._native.SystemPlan: a System's compiled plan as a Python
// object, and the degrees of one term over an array.
#include "plan/system_type.hpp"

#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "pool/blocks.hpp"
#include "pool/owned_array.hpp"
#include "plan/plan_fields.hpp"
#include "plan/system_plan.hpp"
#include "plan/term_kinds.hpp"
#include "capi/numpy_api.hpp"
#include "capi/ref.hpp"
#include "numeric/shapes.hpp"


namespace ql::companion {

namespace {

// Builds a plan object from plain fields and runs it from Python. Construction prepares the term
// parameters, validates the plan, classifies it and only then allocates the object, which owns the
// plan, the name tuples and the no-fire flags until it is freed. A batch copies its rows, applies
// the NaN policy, splits the rows among workers that each have their own scratch, and can then
// apply the no-fire policy to the flags they wrote. A single call does this for one dict on the
// calling thread. A second type, made for subclassing, keeps a reference to a plan and forwards
// keyword calls to it.
struct PlanObject {
  PyObject_HEAD
  SystemPlan* plan;
  // plan_new checks that the two tuples' lengths equal the plan's input and output counts, so the
  // code below indexes them without bounds checks.
  PyObject* input_names;   // tuple of str
  PyObject* output_names;  // tuple of str
  // Read by evaluate and call; aggregated and located do not consult it.
  bool nan_raises;
  // Held by pointer because tp_alloc hands out zeroed memory and runs no C++ constructor. A
  // nonzero entry makes an unfired output an error.
  std::vector<std::int64_t>* no_fire_raises;  // per output
};

PyArrayObject* as_array(PyObject* o) noexcept { return reinterpret_cast<PyArrayObject*>(o); }

// The terms' parameters as the shapes use them (numeric::shapes::prepare).
// False, with an exception, when the table is inconsistent or memory runs
// out.
bool prepare_terms(SystemPlan* p) noexcept {
  const std::size_t T = p->term_kind.size();
  // The size test comes first: it guarantees at least one offset, which front() and back() need.
  // Terms with 3, 4 and 2 parameters need the offsets 0, 3, 7, 9 and nine parameters.
  if (p->term_offsets.size() != T + 1 || p->term_offsets.front() != 0 ||
      static_cast<std::size_t>(p->term_offsets.back()) != p->term_params.size()) {
    PyErr_SetString(PyExc_ValueError, "SystemPlan: inconsistent term table");
    return false;
  }
  std::vector<double> params;
  std::vector<std::int64_t> offsets{0};
  std::fexcept_t flags;
  // The floating-point flags are saved here and put back after the loop, so that flags raised by
  // the preparation arithmetic do not show up in the caller's environment.
  std::fegetexceptflag(&flags, FE_ALL_EXCEPT);
  try {
    for (std::size_t t = 0; t < T; ++t) {
      const std::int64_t first = p->term_offsets[t], count = p->term_offsets[t + 1] - first;
      // The kind is tested as a 64-bit value, before the narrowing to int below; otherwise 2^32
      // would wrap to kind 0 and pass.
      if (count < 0 || p->term_kind[t] < 0 || p->term_kind[t] >= numeric::shapes::kKinds) {
        PyErr_SetString(PyExc_ValueError, "SystemPlan: inconsistent term table");
        return false;
      }
      const int kind = static_cast<int>(p->term_kind[t]);
      // No exception is set on this path here, so check_term must have set one when it returns
      // false.
      if (!check_term(kind, p->term_params.data() + first, count, "SystemPlan: ")) return false;
      // The prepared parameters may differ in number from the raw ones, so the offsets are rebuilt
      // as the table grows: prepared counts of 4 and 6 would give 0, 4, 10.
      const std::size_t at = params.size();
      params.resize(at + static_cast<std::size_t>(numeric::shapes::prepared_count(kind, count)));
      // The destination pointer is taken after the resize, which may move the storage.
      numeric::shapes::prepare(kind, p->term_params.data() + first, count, params.data() + at);
      offsets.push_back(static_cast<std::int64_t>(params.size()));
    }
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
  std::fesetexceptflag(&flags, FE_ALL_EXCEPT);
  // The raw tables are replaced only once every term is prepared, because the loop reads them
  // throughout.
  p->term_params = std::move(params);
  p->term_offsets = std::move(offsets);
  return true;
}

// Every step that can fail comes before the fields are filled, with the object's own allocation
// last, so plan_dealloc never meets a half-built object. Until then the unique_ptrs and the
// arrival free everything on an early return.
PyObject* plan_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  std::unique_ptr<PlanArrival> arrival(new (std::nothrow) PlanArrival);
  if (!arrival) return PyErr_NoMemory();
  if (!read_plan_fields(args, kwargs, arrival.get())) return nullptr;
  PlanArrival& a = *arrival;
  SystemPlan& p = a.plan;
  if (PyTuple_GET_SIZE(a.input_names.get()) != a.inputs || PyTuple_GET_SIZE(a.output_names.get()) != a.outputs ||
      a.no_fire_raises.size() != static_cast<std::size_t>(a.outputs)) {
    PyErr_SetString(PyExc_ValueError, "SystemPlan: inconsistent names");
    return nullptr;
  }
  // This runs before valid(), which therefore checks the prepared parameters and their offsets,
  // not the ones that arrived.
  if (!prepare_terms(&p)) return nullptr;
  // The sizes must be in the plan before valid(), which checks the indices and offsets against
  // them.
  p.inputs = static_cast<std::ptrdiff_t>(a.inputs);
  p.outputs = static_cast<std::ptrdiff_t>(a.outputs);
  p.clamp = a.clamp;
  p.accumulators = static_cast<std::ptrdiff_t>(a.accumulators);
  const char* why;
  if (!p.valid(&why)) {
    PyErr_Format(PyExc_ValueError, "SystemPlan: inconsistent %s", why);
    return nullptr;
  }
  // The plan is moved from here on, so p must not be read again.
  std::unique_ptr<SystemPlan> plan(new (std::nothrow) SystemPlan(std::move(p)));
  std::unique_ptr<std::vector<std::int64_t>> no_fire_raises(
      new (std::nothrow) std::vector<std::int64_t>(std::move(a.no_fire_raises)));
  // classify() runs on the plan that is kept, after the move, because the planned entries it leads
  // to hold raw pointers. Its false is reported as memory running out, like the two failed
  // allocations.
  if (!plan || !no_fire_raises || !plan->classify()) return PyErr_NoMemory();
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  PlanObject* o = reinterpret_cast<PlanObject*>(self);
  // Ownership passes to the object from here on, and none of these assignments can fail.
  o->plan = plan.release();
  o->input_names = a.input_names.release();
  o->output_names = a.output_names.release();
  o->nan_raises = a.nan_raises;
  o->no_fire_raises = no_fire_raises.release();
  return self;
}

// There is no garbage collector bookkeeping because the type is not tracked: the only Python
// objects it holds are the two name tuples.
void plan_dealloc(PyObject* self) noexcept {
  PlanObject* o = reinterpret_cast<PlanObject*>(self);
  delete o->plan;
  delete o->no_fire_raises;
  Py_XDECREF(o->input_names);
  Py_XDECREF(o->output_names);
  Py_TYPE(self)->tp_free(self);
}

// The cast is unchecked. Callers must know the type already, either because self came through the
// method table or because PyObject_TypeCheck passed.
SystemPlan& plan_of(PyObject* self) noexcept { return *reinterpret_cast<PlanObject*>(self)->plan; }

// The rows of a batch as a new C-contiguous (N, inputs) float64 array:
// from an (N, inputs) array, or from a tuple of one column per input (any
// strides, as np.broadcast_arrays gives them), copied in one pass.
Owned owned_rows(PyObject* rows_in, std::ptrdiff_t inputs) noexcept {
  if (!PyTuple_Check(rows_in)) {
    Owned rows = owned_float64(rows_in, 2, 2);
    // The width is compared only when the conversion succeeded; a failed one is returned as it is,
    // empty.
    if (rows && PyArray_DIM(as_array(rows.get()), 1) != inputs) {
      PyErr_SetString(PyExc_SystemError, "SystemPlan.evaluate: arguments not checked");
      return {};
    }
    return rows;
  }
  if (PyTuple_GET_SIZE(rows_in) != inputs) {
    PyErr_SetString(PyExc_SystemError, "SystemPlan.evaluate: arguments not checked");
    return {};
  }
  std::vector<Owned> columns;
  try {
    // Reserving up front means the push_back calls below never allocate, so they cannot throw out
    // of this noexcept function.
    columns.reserve(static_cast<std::size_t>(inputs));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return {};
  }
  // -1 means that no column has been seen. It stays so for a system without inputs, and the array
  // then gets 0 rows.
  npy_intp n = -1;
  for (std::ptrdiff_t j = 0; j < inputs; ++j) {
    // This may be the caller's own array with its strides or a converted copy; holding the
    // reference keeps its data alive until the copy below.
    columns.push_back(Owned::steal(PyArray_FROMANY(PyTuple_GET_ITEM(rows_in, j), NPY_DOUBLE, 1, 1, NPY_ARRAY_ALIGNED)));
    if (!columns.back()) return {};
    const npy_intp length = PyArray_DIM(as_array(columns.back().get()), 0);
    if (n >= 0 && length != n) {
      PyErr_SetString(PyExc_SystemError, "SystemPlan.evaluate: columns of different lengths");
      return {};
    }
    n = length;
  }
  npy_intp dims[2] = {n < 0 ? 0 : n, inputs};
  Owned rows = Owned::steal(PyArray_SimpleNew(2, dims, NPY_DOUBLE));
  if (!rows) return {};
  double* to = static_cast<double*>(PyArray_DATA(as_array(rows.get())));
  for (std::ptrdiff_t j = 0; j < inputs; ++j) {
    PyArrayObject* c = as_array(columns[j].get());
    const char* from = static_cast<const char*>(PyArray_DATA(c));
    const npy_intp stride = PyArray_STRIDE(c, 0);
    // The stride is in bytes and may be 0 for a broadcast column. Columns [1, 2] and [5, 5] with
    // stride 0 become 1, 5, 2, 5: value i of column j lands at i * inputs + j.
    for (npy_intp i = 0; i < dims[0]; ++i) std::memcpy(&to[i * inputs + j], from + i * stride, sizeof(double));
  }
  return rows;
}

// " in row N" where a batch has more than one row, as the single call
// names no row.
PyObject* row_words(std::ptrdiff_t n, std::ptrdiff_t row) noexcept {
  // Rows count from zero: row 3 of 10 gives " in row 3". The result is a new reference, or null
  // with an exception set.
  return n == 1 ? PyUnicode_FromString("") : PyUnicode_FromFormat(" in row %zd", row);
}

// The system's policy for a NaN input, "raise": ValueError naming the
// first NaN of the first row that holds one, before any row is evaluated.
bool nan_policy(const PlanObject* o, const double* x, std::ptrdiff_t n, std::ptrdiff_t inputs) noexcept {
  if (!o->nan_raises) return true;
  for (std::ptrdiff_t r = 0; r < n; ++r) {
    for (std::ptrdiff_t i = 0; i < inputs; ++i) {
      // Only a NaN differs from itself, so ordinary values and infinities pass on.
      if (x[r * inputs + i] == x[r * inputs + i]) continue;
      Owned where = Owned::steal(row_words(n, r));
      // When the words could not be made, their own exception is left standing and false still
      // reports the failure.
      if (where) {
        PyErr_Format(PyExc_ValueError, "input %R is NaN%U", PyTuple_GET_ITEM(o->input_names, i), where.get());
      }
      return false;
    }
  }
  return true;
}

// And for an output that no rule fires, "raise": ValueError naming the
// first such output (in order) and its first row.
bool no_fire_policy(const PlanObject* o, const bool* fired, std::ptrdiff_t n, std::ptrdiff_t outputs) noexcept {
  // Outputs are the outer loop, so output 0 unfired in row 9 is reported before output 1 unfired
  // in row 2.
  for (std::ptrdiff_t k = 0; k < outputs; ++k) {
    if (!(*o->no_fire_raises)[k]) continue;
    for (std::ptrdiff_t r = 0; r < n; ++r) {
      if (fired[r * outputs + k]) continue;
      Owned where = Owned::steal(row_words(n, r));
      if (where) {
        PyErr_Format(PyExc_ValueError, "no rule fires for output %R%U", PyTuple_GET_ITEM(o->output_names, k),
                     where.get());
      }
      return false;
    }
  }
  return true;
}

// evaluate(rows, threads, want_strengths, no_fire_policy=False) ->
// (outputs (N, O), strengths (N, R) or None, fired (N, O)).  rows: (N,
// inputs) float64 or a tuple of one column per input, copied first.  The
// system's NaN policy applies always, its no-fire policy where asked.
PyObject* plan_evaluate(PyObject* self, PyObject* args) noexcept {
  PyObject* rows_in;
  Py_ssize_t threads;
  PyObject *want_strengths_in, *no_fire_in = Py_False;
  int want_strengths, no_fire;
  // The flags are read only after parsing succeeded. An omitted fourth argument keeps Py_False, so
  // it goes through the same reader.
  if (!PyArg_ParseTuple(args, "OnO|O", &rows_in, &threads, &want_strengths_in, &no_fire_in) ||
      !read_flag(want_strengths_in, "SystemPlan.evaluate", &want_strengths) ||
      !read_flag(no_fire_in, "SystemPlan.evaluate", &no_fire)) {
    return nullptr;
  }
  const PlanObject* o = reinterpret_cast<PlanObject*>(self);
  const SystemPlan& p = plan_of(self);
  // A copy that no other code holds: read without the interpreter lock.
  Owned rows = owned_rows(rows_in, p.inputs);
  if (!rows) return nullptr;
  if (threads < 1) {
    PyErr_SetString(PyExc_SystemError, "SystemPlan.evaluate: arguments not checked");
    return nullptr;
  }
  const std::ptrdiff_t n = PyArray_DIM(as_array(rows.get()), 0);
  // A refused batch stops here, before any result array or scratch is allocated.
  if (!nan_policy(o, static_cast<const double*>(PyArray_DATA(as_array(rows.get()))), n, p.inputs)) return nullptr;
  npy_intp out_dims[2] = {n, p.outputs};
  Owned outputs = Owned::steal(PyArray_SimpleNew(2, out_dims, NPY_DOUBLE));
  Owned fired = Owned::steal(PyArray_SimpleNew(2, out_dims, NPY_BOOL));
  if (!outputs || !fired) return nullptr;
  Owned strengths;
  if (want_strengths) {
    npy_intp dims[2] = {n, p.rules()};
    strengths = Owned::steal(PyArray_SimpleNew(2, dims, NPY_DOUBLE));
    if (!strengths) return nullptr;
  }
  const std::ptrdiff_t workers = workers_for(n, threads);
  constexpr int kLanes = SystemPlan::kLanes;
  // The rules' room is rounded up to 8 doubles, 10 rules taking 16. scratch_size() is a multiple
  // of 8 too, so the lanes' scratches start whole 64-byte lines apart.
  const std::ptrdiff_t per_row = p.scratch_size() + (p.rules() + 7) / 8 * 8;
  WorkerScratch scratch;
  // A worker needs either one tile's scratch or four rows' scratch, depending on which path the
  // plan takes below.
  if (!scratch.allocate(workers, p.columnar ? p.tile_scratch_size() : kLanes * per_row)) return nullptr;
  // The raw data pointers are taken before the workers start, so that the block function touches
  // no Python object.
  const double* in = static_cast<const double*>(PyArray_DATA(as_array(rows.get())));
  double* out = static_cast<double*>(PyArray_DATA(as_array(outputs.get())));
  bool* fire = reinterpret_cast<bool*>(PyArray_DATA(as_array(fired.get())));
  // The flags are written straight into NumPy's bool array through a bool pointer, which needs
  // both types to have the same size.
  static_assert(sizeof(npy_bool) == sizeof(bool));
  // Null tells the evaluation that no strengths are wanted. Each offset below is guarded by the
  // same test, so nothing is added to a null pointer.
  double* strength = strengths ? static_cast<double*>(PyArray_DATA(as_array(strengths.get()))) : nullptr;
  // Each worker writes only the result rows from begin to end and uses only its own scratch, so
  // the blocks need no locking among themselves.
  const bool finished = for_blocks(n, workers, [&](std::ptrdiff_t worker, std::ptrdiff_t begin, std::ptrdiff_t end) {
    double* own = scratch.of(worker);
    if (p.columnar) {
      const std::ptrdiff_t tile = p.tile_rows();
      for (std::ptrdiff_t i = begin; i < end; i += tile) {
        // The last tile may be short: with a tile of 64, a block of 150 rows runs as 64, 64 and
        // 22.
        const std::ptrdiff_t rows = end - i < tile ? end - i : tile;
        p.evaluate_tile(in + i * p.inputs, rows, own, out + i * p.outputs,
                        strength ? strength + i * p.rules() : nullptr, fire + i * p.outputs);
      }
      return;
    }
    std::ptrdiff_t i = begin;
    // Full groups of four go through the lanes and the rest row by row: of 10 rows, 0 to 3 and 4
    // to 7 go together, then 8 and 9 singly. Those reuse the first lane's scratch.
    for (; i + kLanes <= end; i += kLanes) {
      const double* x[kLanes];
      double *lane_scratch[kLanes], *lane_out[kLanes], *lane_strengths[kLanes];
      bool* lane_fired[kLanes];
      for (int k = 0; k < kLanes; ++k) {
        x[k] = in + (i + k) * p.inputs;
        lane_scratch[k] = own + k * per_row;
        lane_out[k] = out + (i + k) * p.outputs;
        lane_strengths[k] = strength ? strength + (i + k) * p.rules() : nullptr;
        lane_fired[k] = fire + (i + k) * p.outputs;
      }
      p.evaluate_lanes(x, lane_scratch, lane_out, lane_strengths, lane_fired);
    }
    for (; i < end; ++i) {
      p.evaluate(in + i * p.inputs, own, out + i * p.outputs, strength ? strength + i * p.rules() : nullptr,
                 fire + i * p.outputs);
    }
  });
  // The no-fire policy needs the completed flags, so it comes after the evaluation, and a
  // violation discards the whole batch's results.
  if (!finished || (no_fire && !no_fire_policy(o, fire, n, p.outputs))) return nullptr;
  // The "O" format takes new references, so the Owned handles can drop theirs on return.
  return Py_BuildValue("(OOO)", outputs.get(), strengths ? strengths.get() : Py_None, fired.get());
}

// call(values) -> {output: float}: one row from a dict of exactly the
// inputs, evaluated on this thread.  NotImplemented when the dict's keys
// are not exactly the inputs (the caller words that error).
PyObject* plan_call(PyObject* self, PyObject* values) noexcept {
  const PlanObject* o = reinterpret_cast<PlanObject*>(self);
  const SystemPlan& p = *o->plan;
  // Equal sizes plus a successful lookup of every name below prove that the keys match, given
  // distinct names. For inputs a and b, the dict {a, c} passes this test but fails when b is
  // looked up.
  if (!PyDict_Check(values) || PyDict_GET_SIZE(values) != p.inputs) Py_RETURN_NOTIMPLEMENTED;
  constexpr std::ptrdiff_t kInline = 2048;
  double inline_scratch[kInline];
  std::vector<double> heap;
  // One buffer holds the inputs, the outputs and the scratch in that order: with 3 inputs and 2
  // outputs, out starts at 3 and the scratch at 5. Up to 2048 doubles stay on the stack, which
  // spares small systems a heap allocation.
  const std::ptrdiff_t need = 2 * p.inputs + p.outputs + p.scratch_size();
  double* x = inline_scratch;
  if (need > kInline) {
    try {
      heap.resize(static_cast<std::size_t>(need));
    } catch (const std::bad_alloc&) {
      return PyErr_NoMemory();
    }
    x = heap.data();
  }
  double* out = x + p.inputs;
  double* scratch = out + p.outputs;
  bool fired_inline[64];
  std::unique_ptr<bool[]> fired_heap;
  bool* fired = fired_inline;
  if (p.outputs > 64) {
    fired_heap.reset(new (std::nothrow) bool[static_cast<std::size_t>(p.outputs)]);
    if (!fired_heap) return PyErr_NoMemory();
    fired = fired_heap.get();
  }
  for (std::ptrdiff_t i = 0; i < p.inputs; ++i) {
    PyObject* name = PyTuple_GET_ITEM(o->input_names, i);
    PyObject* value = PyDict_GetItemWithError(values, name);
    if (!value) {
      // A null without an exception means a missing key; one with an exception is a failed lookup
      // and is passed on.
      if (PyErr_Occurred()) return nullptr;
      Py_RETURN_NOTIMPLEMENTED;
    }
    // The dict lends its value only. Converting it can run Python code that changes the dict, so a
    // reference is held meanwhile.
    Owned held = Owned::borrow(value);
    if (PyBool_Check(value) || PyUnicode_Check(value) || PyBytes_Check(value)) {
      // float() would read "5" or True; a value must be a number.
      PyErr_Format(PyExc_TypeError, "input %R must be a real number, not %.100s", name, Py_TYPE(value)->tp_name);
      return nullptr;
    }
    const double v = PyFloat_CheckExact(value) ? PyFloat_AS_DOUBLE(value) : PyFloat_AsDouble(value);
    // -1.0 is both a valid input and the error result, so the exception state decides. Only a
    // TypeError is reworded; others, such as the overflow of a huge int, pass through unchanged.
    if (v == -1.0 && PyErr_Occurred()) {
      if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Format(PyExc_TypeError, "input %R must be a real number, not %.100s", name, Py_TYPE(value)->tp_name);
      }
      return nullptr;
    }
    if (v != v && o->nan_raises) {
      PyErr_Format(PyExc_ValueError, "input %R is NaN", name);
      return nullptr;
    }
    x[i] = v;
  }
  p.evaluate(x, scratch, out, nullptr, fired);
  // The no-fire policy always applies here, whereas evaluate applies it only on request.
  for (std::ptrdiff_t k = 0; k < p.outputs; ++k) {
    if (!fired[k] && (*o->no_fire_raises)[k]) {
      PyErr_Format(PyExc_ValueError, "no rule fires for output %R", PyTuple_GET_ITEM(o->output_names, k));
      return nullptr;
    }
  }
  Owned result = Owned::steal(PyDict_New());
  if (!result) return nullptr;
  for (std::ptrdiff_t k = 0; k < p.outputs; ++k) {
    Owned v = Owned::steal(PyFloat_FromDouble(out[k]));
    if (!v || PyDict_SetItem(result.get(), PyTuple_GET_ITEM(o->output_names, k), v.get()) < 0) return nullptr;
  }
  return result.release();
}

// One row of `inputs` floats, as a new array (system.py checked it).
Owned one_row(PyObject* row_in, const SystemPlan& p, const char* method) noexcept {
  // Exactly one dimension is asked for, so axis 0 is the input count. An empty result comes with
  // an exception set.
  Owned row = owned_float64(row_in, 1, 1);
  if (row && PyArray_DIM(as_array(row.get()), 0) != p.inputs) {
    PyErr_Format(PyExc_SystemError, "SystemPlan.%s: arguments not checked", method);
    return {};
  }
  return row;
}

// aggregated(row) -> (per output, its aggregated samples; strengths): one
// row of `inputs` floats, for plots and explanations.
PyObject* plan_aggregated(PyObject* self, PyObject* row_in) noexcept {
  const SystemPlan& p = plan_of(self);
  Owned row = one_row(row_in, p, "aggregated");
  if (!row) return nullptr;
  std::vector<double> scratch, out;
  std::unique_ptr<bool[]> fired(new (std::nothrow) bool[static_cast<std::size_t>(p.outputs) + 1]);
  npy_intp rule_count[1] = {p.rules()};
  Owned strengths = Owned::steal(PyArray_SimpleNew(1, rule_count, NPY_DOUBLE));
  // A failed array creation has already set its exception; only the non-throwing new needs one set
  // here.
  if (!fired || !strengths) return fired ? nullptr : PyErr_NoMemory();
  try {
    scratch.resize(static_cast<std::size_t>(p.scratch_size()));
    out.resize(static_cast<std::size_t>(p.outputs));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  // False means a NaN input settled the row before its samples were aggregated, so the loop below
  // hands out NaN in place of the scratch contents.
  const bool computed = p.aggregate(static_cast<const double*>(PyArray_DATA(as_array(row.get()))), scratch.data(),
                                    out.data(), static_cast<double*>(PyArray_DATA(as_array(strengths.get()))),
                                    fired.get());
  Owned arrays = Owned::steal(PyTuple_New(p.outputs));
  if (!arrays) return nullptr;
  const double* aggregated = scratch.data() + p.aggregated_at();
  for (std::ptrdiff_t o = 0; o < p.outputs; ++o) {
    // Offsets 0, 101, 103 give arrays of 101 and 2 values. For a Takagi-Sugeno output the two are
    // its working values, not points of a curve.
    npy_intp n[1] = {static_cast<npy_intp>(p.sample_offsets[o + 1] - p.sample_offsets[o])};
    PyObject* a = PyArray_SimpleNew(1, n, NPY_DOUBLE);
    if (!a) return nullptr;
    double* to = static_cast<double*>(PyArray_DATA(as_array(a)));
    for (npy_intp i = 0; i < n[0]; ++i) to[i] = computed ? aggregated[p.sample_offsets[o] + i] : std::nan("");
    // This takes over the reference to the new array, and nothing after its creation can fail, so
    // a plain pointer is enough.
    PyTuple_SET_ITEM(arrays.get(), o, a);
  }
  return PyTuple_Pack(2, arrays.get(), strengths.get());
}

// located(row) -> (outputs, fired, strengths, heights, values): one row's
// outputs, whether a rule fired for each, the rules' strengths, and each
// consequent's height and value (see SystemPlan::locate), for
// explanations.
PyObject* plan_located(PyObject* self, PyObject* row_in) noexcept {
  const SystemPlan& p = plan_of(self);
  Owned row = one_row(row_in, p, "located");
  if (!row) return nullptr;
  // The lengths of the results: one per output, one per rule and one per consequent.
  npy_intp counts[3] = {p.outputs, p.rules(), static_cast<npy_intp>(p.consequent_output.size())};
  Owned out = Owned::steal(PyArray_SimpleNew(1, &counts[0], NPY_DOUBLE));
  Owned strengths = Owned::steal(PyArray_SimpleNew(1, &counts[1], NPY_DOUBLE));
  Owned heights = Owned::steal(PyArray_SimpleNew(1, &counts[2], NPY_DOUBLE));
  Owned values = Owned::steal(PyArray_SimpleNew(1, &counts[2], NPY_DOUBLE));
  Owned fired = Owned::steal(PyArray_SimpleNew(1, &counts[0], NPY_BOOL));
  if (!out || !strengths || !heights || !values || !fired) return nullptr;
  std::vector<double> scratch;
  try {
    scratch.resize(static_cast<std::size_t>(p.scratch_size()));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  const auto data = [](const Owned& a) { return static_cast<double*>(PyArray_DATA(as_array(a.get()))); };
  p.evaluate(static_cast<const double*>(PyArray_DATA(as_array(row.get()))), scratch.data(), data(out),
             data(strengths), static_cast<bool*>(PyArray_DATA(as_array(fired.get()))));
  // This must follow evaluate() directly, with the same scratch: it reads the clamped inputs left
  // at the scratch's start, along with the strengths and outputs just written.
  p.locate(scratch.data(), data(strengths), data(out), data(heights), data(values));
  return PyTuple_Pack(5, out.get(), fired.get(), strengths.get(), heights.get(), values.get());
}

PyMethodDef plan_methods[] = {
    {"call", plan_call, METH_O, nullptr},
    {"aggregated", plan_aggregated, METH_O, nullptr},
    {"located", plan_located, METH_O, nullptr},
    {"evaluate", plan_evaluate, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Without the base type flag Python code cannot subclass it, so a type check that passes implies
// exactly this object layout.
PyTypeObject SystemPlanType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "quorinlogic._native.SystemPlan",
    .tp_basicsize = sizeof(PlanObject),
    .tp_itemsize = 0,
    .tp_dealloc = plan_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "The compiled plan of a quorinlogic.System (made by System, not by hand).",
    .tp_methods = plan_methods,
    .tp_new = plan_new,
};

// The pointer is borrowed from the object, so the caller must keep the object alive while using
// the plan.
const SystemPlan* system_plan_in(PyObject* object) noexcept {
  if (!PyObject_TypeCheck(object, &SystemPlanType)) {
    PyErr_SetString(PyExc_TypeError, "not a quorinlogic._native.SystemPlan");
    return nullptr;
  }
  return &plan_of(object);
}

// Gives code outside this file's unnamed namespace the same checked copy; its errors still name
// SystemPlan.evaluate.
Owned batch_rows(PyObject* rows, std::ptrdiff_t inputs) noexcept { return owned_rows(rows, inputs); }

namespace {

// The native base of quorinlogic.System: its call goes straight to the
// compiled plan (set by the Python side in `_native_plan`), compiling it
// first through the Python method `_compiled` when there is none.
struct SystemBaseObject {
  PyObject_HEAD
  PyObject* native_plan;  // a SystemPlan, or null
};

PyObject* system_call(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  if (PyTuple_GET_SIZE(args) != 0) {
    PyErr_SetString(PyExc_TypeError, "System() takes the input values by keyword, one per input");
    return nullptr;
  }
  // Python passes null when there are no keywords. An empty dict stands in, so a system without
  // inputs can still be called.
  Owned values = kwargs ? Owned::borrow(kwargs) : Owned::steal(PyDict_New());
  if (!values) return nullptr;
  SystemBaseObject* o = reinterpret_cast<SystemBaseObject*>(self);
  if (!o->native_plan) {
    // The method's return value is dropped; what counts is the plan it leaves in the field, which
    // is therefore read again and checked.
    Owned compiled = Owned::steal(PyObject_CallMethod(self, "_compiled", nullptr));
    if (!compiled) return nullptr;
    if (!o->native_plan || !PyObject_TypeCheck(o->native_plan, &SystemPlanType)) {
      PyErr_SetString(PyExc_SystemError, "System._compiled() set no plan");
      return nullptr;
    }
  }
  // Converting an input can run Python code that replaces _native_plan, so this reference keeps
  // the plan alive until the call ends.
  Owned plan = Owned::borrow(o->native_plan);
  PyObject* result = plan_call(plan.get(), values.get());
  // Both a result and a null with its exception go straight back; only NotImplemented continues
  // below.
  if (result != Py_NotImplemented) return result;
  Py_DECREF(result);
  // The keys are not exactly the inputs: the Python side words the error.
  Owned error = Owned::steal(PyObject_CallMethod(self, "_row_values", "Os", values.get(), "System"));
  // _row_values is expected to raise. If it returns normally, an exception is set here, because
  // returning null without one breaks the calling convention.
  if (error) PyErr_SetString(PyExc_SystemError, "System: the inputs were refused natively but not by name");
  return nullptr;
}

// Untracking comes first, so that a collection set off while the plan is released does not visit
// an object being torn down.
void system_dealloc(PyObject* self) noexcept {
  PyObject_GC_UnTrack(self);
  Py_CLEAR(reinterpret_cast<SystemBaseObject*>(self)->native_plan);
  Py_TYPE(self)->tp_free(self);
}

int system_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(reinterpret_cast<SystemBaseObject*>(self)->native_plan);
  return 0;
}

// Leaves the field null, which system_call reads as not compiled yet.
int system_clear(PyObject* self) noexcept {
  Py_CLEAR(reinterpret_cast<SystemBaseObject*>(self)->native_plan);
  return 0;
}

PyObject* get_native_plan(PyObject* self, void*) noexcept {
  PyObject* plan = reinterpret_cast<SystemBaseObject*>(self)->native_plan;
  return Py_NewRef(plan ? plan : Py_None);
}

// The call trusts what it finds here, so only a plan (or None, to compile
// anew) is taken.
int set_native_plan(PyObject* self, PyObject* value, void*) noexcept {
  // A null value means that the attribute is being deleted, which is refused; assigning None is
  // the way to drop a plan.
  if (!value || (value != Py_None && !PyObject_TypeCheck(value, &SystemPlanType))) {
    PyErr_SetString(PyExc_TypeError, "System._native_plan must be a quorinlogic._native.SystemPlan or None");
    return -1;
  }
  SystemBaseObject* o = reinterpret_cast<SystemBaseObject*>(self);
  // The new value is in place before the old reference is released, so code run by that release
  // never finds a dangling plan.
  Py_XSETREF(o->native_plan, value == Py_None ? nullptr : Py_NewRef(value));
  return 0;
}

PyGetSetDef system_getset[] = {
    {"_native_plan", get_native_plan, set_native_plan, "The compiled plan, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Subclassing is allowed, and instances are tracked by the garbage collector through the traverse
// and clear functions. PyType_GenericNew zeroes the memory, so a new instance starts without a
// plan and its first call compiles one.
PyTypeObject SystemBaseType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "quorinlogic._native.SystemBase",
    .tp_basicsize = sizeof(SystemBaseObject),
    .tp_itemsize = 0,
    .tp_dealloc = system_dealloc,
    .tp_call = system_call,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "The native base of quorinlogic.System (its call).",
    .tp_traverse = system_traverse,
    .tp_clear = system_clear,
    .tp_getset = system_getset,
    .tp_new = PyType_GenericNew,
};

}  // namespace ql::companion
