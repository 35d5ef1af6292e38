// quorinlogic._batch: native evaluation of a cQuorinLogic.Controller over
// many inputs, on worker threads without the interpreter lock.  It reads
// controllers through cQuorinLogic's public header, recognises
// cQuorinLogic's own objects by what it fetched from that module at import,
// and shares the rule evaluation with it (one source, linked into both).
#define QL_NUMPY_IMPORT_HERE
#include "module/numpy_api.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "cQuorinLogic/controller.h"
#include "engine/native_kinds.hpp"
#include "engine/rule_plan.hpp"
#include "module/genuine_numpy.hpp"
#include "module/ref.hpp"

namespace {

using ql::Owned;
using ql::RulePlan;

ql::NativeKinds kinds;
PyTypeObject* controller_type = nullptr;

// Rows are handed out in blocks from a shared counter, so that a worker on
// a busy core takes fewer of them instead of holding up the batch.  Each
// row's result is the same whichever worker computes it.
inline constexpr std::ptrdiff_t kBlockRows = 1024;

// What one worker needs.  On cache lines of its own, like everything a
// worker writes.  Its scratch holds four running outputs and four rows of
// strengths.
struct alignas(64) Work {
  const RulePlan* plan;
  const char* inputs;
  std::ptrdiff_t row_stride, column_stride, width;
  double* results;
  double* strengths;  // rows x rules, or null
  double* scratch;    // this worker's own
  std::atomic<std::ptrdiff_t>* next_row;
  std::ptrdiff_t rows;
  std::ptrdiff_t first_unfired;  // the first row this worker found where no rule fired, or -1
};

void run(Work& w) noexcept {
  constexpr int kLanes = RulePlan::kLanes;
  const RulePlan& plan = *w.plan;
  const std::ptrdiff_t rules = plan.rules();
  double values[kLanes][64];
  const double* lane_inputs[kLanes];
  double* lane_strengths[kLanes];
  double* own_strengths = w.scratch + kLanes * plan.samples();
  for (int k = 0; k < kLanes; ++k) lane_inputs[k] = values[k];
  w.first_unfired = -1;
  auto note_unfired = [&](std::ptrdiff_t row, const double* strengths) {
    if (w.first_unfired >= 0) return;
    for (std::ptrdiff_t r = 0; r < rules; ++r) {
      if (strengths[r] != 0.0) return;
    }
    w.first_unfired = row;
  };
  auto load = [&](std::ptrdiff_t row, double* into) {
    const char* at = w.inputs + row * w.row_stride;
    for (std::ptrdiff_t j = 0; j < w.width; ++j) std::memcpy(&into[j], at + j * w.column_stride, sizeof(double));
  };
  for (;;) {
    const std::ptrdiff_t begin = w.next_row->fetch_add(kBlockRows, std::memory_order_relaxed);
    if (begin >= w.rows) break;
    const std::ptrdiff_t end = begin + kBlockRows < w.rows ? begin + kBlockRows : w.rows;
    std::ptrdiff_t i = begin;
    // Rows four at a time, the rest one by one: the same results either way.
    for (; i + kLanes <= end; i += kLanes) {
      for (int k = 0; k < kLanes; ++k) {
        load(i + k, values[k]);
        lane_strengths[k] = w.strengths ? w.strengths + (i + k) * rules : own_strengths + k * rules;
      }
      plan.evaluate_lanes(lane_inputs, w.width, w.scratch, lane_strengths, w.results + i);
      for (int k = 0; k < kLanes; ++k) note_unfired(i + k, lane_strengths[k]);
    }
    for (; i < end; ++i) {
      load(i, values[0]);
      double* strengths = w.strengths ? w.strengths + i * rules : own_strengths;
      w.results[i] = plan.evaluate(values[0], w.width, w.scratch, strengths);
      note_unfired(i, strengths);
    }
  }
}

// One worker on this thread and the others on threads of their own; a
// thread that cannot be started leaves its share to the others.
void run_all(std::vector<Work>& chunks) noexcept {
  std::vector<std::thread> pool;
  try {
    pool.reserve(chunks.size());
    for (std::size_t t = 1; t < chunks.size(); ++t) pool.emplace_back(run, std::ref(chunks[t]));
  } catch (...) {
  }
  run(chunks[0]);
  for (std::thread& th : pool) th.join();
}

// Arguments: (controller, inputs, bare, threads, want_strengths).  inputs is
// a 2-D float64 array, one row per input (one column in the bare form).
// Returns (results, strengths or None, first row where no rule fired or -1),
// or a str saying why the controller is not evaluated natively.
PyObject* evaluate_rows(PyObject*, PyObject* args) noexcept {
  PyObject *controller, *inputs;
  int bare, want_strengths;
  Py_ssize_t threads;
  if (!PyArg_ParseTuple(args, "OOpnp", &controller, &inputs, &bare, &threads, &want_strengths)) return nullptr;
  if (!PyObject_TypeCheck(controller, controller_type) || !PyArray_Check(inputs) ||
      PyArray_NDIM(reinterpret_cast<PyArrayObject*>(inputs)) != 2 ||
      PyArray_TYPE(reinterpret_cast<PyArrayObject*>(inputs)) != NPY_DOUBLE || threads < 1) {
    PyErr_SetString(PyExc_SystemError, "quorinlogic._batch.evaluate_rows: arguments not checked");
    return nullptr;
  }
  // On the heap, away from the stack that this thread writes as one of the
  // workers: the others read the plan for every row.
  std::unique_ptr<RulePlan> owned_plan(new (std::nothrow) RulePlan);
  if (!owned_plan) return PyErr_NoMemory();
  RulePlan& plan = *owned_plan;
  const char* why;
  // Copied: other threads may re-initialise the controller or add rules
  // while the rows are evaluated; the batch sees it as it was here.
  if (!plan.read(reinterpret_cast<QLControllerObject*>(controller), kinds, RulePlan::Arrays::Copied, &why)) {
    if (PyErr_Occurred()) return nullptr;
    return PyUnicode_FromString(why);
  }
  if (plan.form() == RulePlan::Form::Mixed) return PyUnicode_FromString("its rules mix the tuple and the bare form");
  // The rules may have changed form since the caller looked (another thread).
  if ((plan.form() == RulePlan::Form::Bare && !bare) || (plan.form() == RulePlan::Form::Tuple && bare)) {
    return PyUnicode_FromString("its rules are of the other form");
  }
  // Pinned for the batch, so that no other thread can resize it meanwhile.
  Py_buffer view;
  if (PyObject_GetBuffer(inputs, &view, PyBUF_STRIDES | PyBUF_FORMAT) < 0) return nullptr;
  struct Release {
    Py_buffer* v;
    ~Release() { PyBuffer_Release(v); }
  } release{&view};
  if (view.format && !(view.format[0] == 'd' || (view.format[0] == '<' && view.format[1] == 'd') ||
                       (view.format[0] == '=' && view.format[1] == 'd'))) {
    return PyUnicode_FromString("its inputs are not in native byte order");
  }
  const std::ptrdiff_t rows = view.shape[0], columns = view.shape[1];
  const std::ptrdiff_t width = bare ? 1 : (columns < plan.width() ? columns : plan.width());
  if (width > 64) return PyUnicode_FromString("its rules pair more than 64 inputs");
  npy_intp result_dims[1] = {rows};
  Owned results = Owned::steal(PyArray_SimpleNew(1, result_dims, NPY_DOUBLE));
  if (!results) return nullptr;
  Owned strengths;
  if (want_strengths) {
    npy_intp dims[2] = {rows, plan.rules()};
    strengths = Owned::steal(PyArray_SimpleNew(2, dims, NPY_DOUBLE));
    if (!strengths) return nullptr;
  }
  const std::ptrdiff_t blocks = (rows + kBlockRows - 1) / kBlockRows;
  const std::ptrdiff_t workers = threads < blocks ? threads : (blocks > 0 ? blocks : 1);
  // Each worker's scratch on cache lines of its own: they are written for
  // every row, and a line shared by two workers would bounce between cores.
  constexpr std::ptrdiff_t kLine = 64 / sizeof(double);
  const std::ptrdiff_t per_worker = (RulePlan::kLanes * (plan.samples() + plan.rules()) + kLine - 1) / kLine * kLine;
  void* block = PyMem_Malloc(static_cast<std::size_t>(workers * per_worker + kLine) * sizeof(double));
  if (!block) return PyErr_NoMemory();
  double* scratch = reinterpret_cast<double*>((reinterpret_cast<std::uintptr_t>(block) + 63) & ~std::uintptr_t{63});
  std::vector<Work> chunks;
  try {
    chunks.resize(static_cast<std::size_t>(workers));
  } catch (const std::bad_alloc&) {
    PyMem_Free(block);
    return PyErr_NoMemory();
  }
  std::atomic<std::ptrdiff_t> next_row{0};
  for (std::ptrdiff_t t = 0; t < workers; ++t) {
    chunks[t] = Work{&plan,
                     static_cast<const char*>(view.buf),
                     view.strides[0],
                     view.strides[1],
                     width,
                     static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(results.get()))),
                     strengths ? static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(strengths.get())))
                               : nullptr,
                     scratch + t * per_worker,
                     &next_row,
                     rows,
                     -1};
  }
  Py_BEGIN_ALLOW_THREADS
  run_all(chunks);
  Py_END_ALLOW_THREADS
  PyMem_Free(block);
  // Each worker takes its blocks in increasing order, so its first is its
  // smallest; the batch's is the smallest of those.
  std::ptrdiff_t first_unfired = -1;
  for (const Work& w : chunks) {
    if (w.first_unfired >= 0 && (first_unfired < 0 || w.first_unfired < first_unfired)) {
      first_unfired = w.first_unfired;
    }
  }
  return Py_BuildValue("(OOn)", results.get(), strengths ? strengths.get() : Py_None, first_unfired);
}

// "tuple", "bare", "none" or "mixed": the form of the controller's rules.
PyObject* rule_form(PyObject*, PyObject* controller) noexcept {
  if (!PyObject_TypeCheck(controller, controller_type)) {
    PyErr_SetString(PyExc_SystemError, "quorinlogic._batch.rule_form: argument not checked");
    return nullptr;
  }
  PyObject* rules = reinterpret_cast<QLControllerObject*>(controller)->Rules;
  if (!PyList_Check(rules)) return PyUnicode_FromString("none");
  bool tuple_form = false, bare_form = false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rules); ++i) {
    PyObject* rule = PyList_GET_ITEM(rules, i);
    if (!PyTuple_Check(rule) || PyTuple_GET_SIZE(rule) < 1) continue;
    (PyTuple_Check(PyTuple_GET_ITEM(rule, 0)) ? tuple_form : bare_form) = true;
  }
  return PyUnicode_FromString(tuple_form ? (bare_form ? "mixed" : "tuple") : (bare_form ? "bare" : "none"));
}

PyMethodDef functions[] = {
    {"evaluate_rows", evaluate_rows, METH_VARARGS, nullptr},
    {"rule_form", rule_form, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "quorinlogic._batch",
    "Native batch evaluation of cQuorinLogic controllers (use the quorinlogic package).", -1, functions,
    nullptr, nullptr, nullptr, nullptr,
};

PyCFunction native_entry(PyObject* module, const char* name) noexcept {
  Owned f = Owned::steal(PyObject_GetAttrString(module, name));
  if (!f || !PyCFunction_Check(f.get())) {
    if (!PyErr_Occurred()) PyErr_Format(PyExc_ImportError, "cQuorinLogic.%s is not the module's function", name);
    return nullptr;
  }
  return PyCFunction_GET_FUNCTION(f.get());
}

PyTypeObject* native_type(PyObject* module, const char* name) noexcept {
  Owned t = Owned::steal(PyObject_GetAttrString(module, name));
  if (!t || !PyType_Check(t.get())) {
    if (!PyErr_Occurred()) PyErr_Format(PyExc_ImportError, "cQuorinLogic.%s is not a type", name);
    return nullptr;
  }
  // Kept for the life of the process.
  return reinterpret_cast<PyTypeObject*>(t.release());
}

int capture_kinds() noexcept {
  Owned q = Owned::steal(PyImport_ImportModule("cQuorinLogic"));
  if (!q) return -1;
  if (!(controller_type = native_type(q.get(), "Controller"))) return -1;
  if (!(kinds.triangle = native_type(q.get(), "Triangle"))) return -1;
  if (!(kinds.decreasing_ramp = native_type(q.get(), "DecreasingRamp"))) return -1;
  if (!(kinds.increasing_ramp = native_type(q.get(), "IncreasingRamp"))) return -1;
  if (!(kinds.centroid = native_entry(q.get(), "Centroid"))) return -1;
  if (!(kinds.bisector = native_entry(q.get(), "Bisector"))) return -1;
  if (!(kinds.smallest_of_maxima = native_entry(q.get(), "SmallestOfMaxima"))) return -1;
  // The operation table of the Controller type, as a new instance has it.
  Owned no_arguments = Owned::steal(PyTuple_New(0));
  if (!no_arguments) return -1;
  Owned probe = Owned::steal(controller_type->tp_new(controller_type, no_arguments.get(), nullptr));
  if (!probe) return -1;
  const QLControllerObject* c = reinterpret_cast<const QLControllerObject*>(probe.get());
  kinds.evaluate_all = c->ops->EvaluateAll;
  kinds.evaluate_rule = c->ops->EvaluateRule;
  Owned numpy = Owned::steal(PyImport_ImportModule("numpy"));
  if (!numpy) return -1;
  return ql::genuine::capture(numpy.get(), PyModule_GetDict(q.get()));
}

}  // namespace

PyMODINIT_FUNC PyInit__batch(void) {
  if (PyArray_ImportNumPyAPI() < 0) return nullptr;
  if (capture_kinds() < 0) return nullptr;
  return PyModule_Create(&module_def);
}
