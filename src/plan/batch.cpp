#include "plan/batch.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "cQuorinLogic/controller.h"
#include "pool/blocks.hpp"
#include "pool/owned_array.hpp"
#include "core/native_kinds.hpp"
#include "core/rule_plan.hpp"
#include "core/set_layouts.hpp"
#include "capi/numpy_api.hpp"
#include "capi/ref.hpp"
#include "numeric/firing.hpp"

namespace ql::companion {

namespace {

// What every worker reads for every row, on cache lines of its own (on the
// heap, away from the stack that the calling thread writes as a worker).
struct alignas(64) Shared {
  const RulePlan* plan;
  const double* inputs;  // C-contiguous, rows x columns
  std::ptrdiff_t columns;
  double* results;
  double* strengths;  // rows x rules, or null
  npy_bool* fired;    // per row: did any rule fire; or null
};

// What one worker writes, on cache lines of its own.  Its scratch holds
// four running outputs and the rows' work.
struct alignas(64) Work {
  double* scratch;
  std::ptrdiff_t first_unfired;  // the first row this worker found where no rule fired, or -1
};

// The rows [begin, end), four at a time and the rest one by one: the same
// results either way.
void run_block(const Shared& s, Work& w, std::ptrdiff_t begin, std::ptrdiff_t end) noexcept {
  constexpr int kLanes = RulePlan::kLanes;
  const RulePlan& plan = *s.plan;
  const std::ptrdiff_t rules = plan.rules();
  const double* lane_inputs[kLanes];
  double* lane_strengths[kLanes];
  bool fired[kLanes];
  double* work = w.scratch + kLanes * plan.samples();
  auto note = [&](std::ptrdiff_t row, bool any) {
    if (s.fired) s.fired[row] = any;
    if (!any && w.first_unfired < 0) w.first_unfired = row;
  };
  std::ptrdiff_t i = begin;
  for (; i + kLanes <= end; i += kLanes) {
    for (int k = 0; k < kLanes; ++k) {
      lane_inputs[k] = s.inputs + (i + k) * s.columns;
      lane_strengths[k] = s.strengths ? s.strengths + (i + k) * rules : nullptr;
    }
    plan.evaluate_lanes(lane_inputs, w.scratch, work, lane_strengths, s.results + i, fired);
    for (int k = 0; k < kLanes; ++k) note(i + k, fired[k]);
  }
  for (; i < end; ++i) {
    s.results[i] = plan.evaluate(s.inputs + i * s.columns, w.scratch, work,
                                 s.strengths ? s.strengths + i * rules : nullptr, &fired[0]);
    note(i, fired[0]);
  }
}

PyArrayObject* as_array(PyObject* o) noexcept { return reinterpret_cast<PyArrayObject*>(o); }

bool is_controller(PyObject* o) noexcept { return PyObject_TypeCheck(o, own_kinds().controller); }

}  // namespace

PyObject* rule_form(PyObject*, PyObject* controller) noexcept {
  if (!is_controller(controller)) {
    PyErr_SetString(PyExc_SystemError, "quorinlogic._native.rule_form: argument not checked");
    return nullptr;
  }
  // Read under the interpreter lock with no interpreter code in between.
  PyObject* rules = reinterpret_cast<QLControllerObject*>(controller)->Rules;
  bool tuple_form = false, bare_form = false;
  Py_ssize_t width = 0;
  if (PyList_Check(rules)) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rules); ++i) {
      PyObject* rule = PyList_GET_ITEM(rules, i);
      if (!PyTuple_Check(rule) || PyTuple_GET_SIZE(rule) < 1) continue;
      PyObject* antecedents = PyTuple_GET_ITEM(rule, 0);
      if (!PyTuple_Check(antecedents)) {
        bare_form = true;
        continue;
      }
      tuple_form = true;
      if (!PyTuple_CheckExact(antecedents)) width = -1;
      else if (width >= 0 && PyTuple_GET_SIZE(antecedents) > width) width = PyTuple_GET_SIZE(antecedents);
    }
  }
  const char* form = tuple_form ? (bare_form ? "mixed" : "tuple") : (bare_form ? "bare" : "none");
  return Py_BuildValue("(sn)", form, width);
}

PyObject* owned_rows(PyObject*, PyObject* inputs) noexcept { return owned_float64(inputs, 0, 0).release(); }

PyObject* evaluate_rows(PyObject*, PyObject* args) noexcept {
  PyObject *controller, *inputs;
  PyObject *bare_in, *want_strengths_in, *want_fired_in;
  int bare, want_strengths, want_fired;
  Py_ssize_t threads;
  constexpr const char* kName = "quorinlogic._native.evaluate_rows";
  if (!PyArg_ParseTuple(args, "OOOnOO", &controller, &inputs, &bare_in, &threads, &want_strengths_in,
                        &want_fired_in) ||
      !read_flag(bare_in, kName, &bare) || !read_flag(want_strengths_in, kName, &want_strengths) ||
      !read_flag(want_fired_in, kName, &want_fired)) {
    return nullptr;
  }
  // The rows come from owned_rows (through a reshape at most): an exact,
  // C-contiguous, aligned float64 array that only the caller holds.  Read
  // through its own fields; an exported buffer is never trusted.
  if (!is_controller(controller) || !PyArray_CheckExact(inputs) || PyArray_NDIM(as_array(inputs)) != 2 ||
      PyArray_TYPE(as_array(inputs)) != NPY_DOUBLE || !PyArray_ISNBO(PyArray_DESCR(as_array(inputs))->byteorder) ||
      !PyArray_IS_C_CONTIGUOUS(as_array(inputs)) || !PyArray_ISALIGNED(as_array(inputs)) || threads < 1) {
    PyErr_SetString(PyExc_SystemError, "quorinlogic._native.evaluate_rows: arguments not checked");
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
  switch (plan.read(reinterpret_cast<QLControllerObject*>(controller), &why)) {
    case Outcome::Failed: return nullptr;
    case Outcome::NotEligible: return PyUnicode_FromString(why);
    case Outcome::Evaluated: break;
  }
  if (plan.form() == RulePlan::Form::Mixed) return PyUnicode_FromString("its rules mix the tuple and the bare form");
  // The rules may have changed form since the caller looked (another thread).
  if ((plan.form() == RulePlan::Form::Bare && !bare) || (plan.form() == RulePlan::Form::Tuple && bare)) {
    return PyUnicode_FromString("its rules are of the other form");
  }
  const std::ptrdiff_t rows = PyArray_DIM(as_array(inputs), 0), columns = PyArray_DIM(as_array(inputs), 1);
  const std::ptrdiff_t width = bare ? 1 : numeric::paired(plan.width(), columns);
  if (bare && columns != 1) {
    PyErr_SetString(PyExc_SystemError, "quorinlogic._native.evaluate_rows: bare rows need one column");
    return nullptr;
  }
  npy_intp result_dims[1] = {rows};
  Owned results = Owned::steal(PyArray_SimpleNew(1, result_dims, NPY_DOUBLE));
  if (!results) return nullptr;
  Owned strengths;
  if (want_strengths) {
    npy_intp dims[2] = {rows, plan.rules()};
    strengths = Owned::steal(PyArray_SimpleNew(2, dims, NPY_DOUBLE));
    if (!strengths) return nullptr;
  }
  Owned fired;
  if (want_fired) {
    fired = Owned::steal(PyArray_SimpleNew(1, result_dims, NPY_BOOL));
    if (!fired) return nullptr;
  }
  const std::ptrdiff_t workers = workers_for(rows, threads);
  WorkerScratch scratch;
  plan.pair(width);
  if (!scratch.allocate(workers, RulePlan::kLanes * plan.samples() + plan.lane_work())) return nullptr;
  std::unique_ptr<Shared> shared(new (std::nothrow) Shared{
      &plan, static_cast<const double*>(PyArray_DATA(as_array(inputs))), columns,
      static_cast<double*>(PyArray_DATA(as_array(results.get()))),
      strengths ? static_cast<double*>(PyArray_DATA(as_array(strengths.get()))) : nullptr,
      fired ? static_cast<npy_bool*>(PyArray_DATA(as_array(fired.get()))) : nullptr});
  if (!shared) return PyErr_NoMemory();
  std::vector<Work> chunks;
  try {
    chunks.resize(static_cast<std::size_t>(workers));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  for (std::ptrdiff_t t = 0; t < workers; ++t) chunks[t] = Work{scratch.of(t), -1};
  const Shared& s = *shared;
  const bool finished = for_blocks(rows, workers, [&](std::ptrdiff_t worker, std::ptrdiff_t begin, std::ptrdiff_t end) {
    run_block(s, chunks[worker], begin, end);
  });
  if (!finished) return nullptr;
  // Each worker takes its blocks in increasing order, so its first is its
  // smallest; the batch's is the smallest of those.
  std::ptrdiff_t first_unfired = -1;
  for (const Work& w : chunks) {
    if (w.first_unfired >= 0 && (first_unfired < 0 || w.first_unfired < first_unfired)) {
      first_unfired = w.first_unfired;
    }
  }
  return Py_BuildValue("(OOOn)", results.get(), strengths ? strengths.get() : Py_None,
                       fired ? fired.get() : Py_None, first_unfired);
}

}  // namespace ql::companion

namespace ql::companion {

PyObject* object_state(PyObject*, PyObject* object) noexcept {
  const NativeKinds& kinds = own_kinds();
  PyTypeObject* type = Py_TYPE(object);
  if (type == kinds.controller) {
    const QLControllerObject* c = reinterpret_cast<const QLControllerObject*>(object);
    // A copy of the rule list: the caller walks it while code may run.
    Owned rules = PyList_Check(c->Rules) ? Owned::steal(PyList_GetSlice(c->Rules, 0, PyList_GET_SIZE(c->Rules)))
                                         : Owned::borrow(c->Rules);
    if (!rules) return nullptr;
    return Py_BuildValue("(OOO)", c->OutputRange, rules.get(), c->Deffuzification);
  }
  if (type == kinds.triangle) {
    const TriangleObject* t = reinterpret_cast<const TriangleObject*>(object);
    return Py_BuildValue("(ddd)", t->LowEndpoint, t->Midpoint, t->HighEndpoint);
  }
  if (type == kinds.decreasing_ramp || type == kinds.increasing_ramp) {
    const RampObject* r = reinterpret_cast<const RampObject*>(object);
    return Py_BuildValue("(dd)", r->LowEndpoint, r->HighEndpoint);
  }
  if (type == kinds.membership_function) {
    return Py_NewRef(reinterpret_cast<const MembershipFunctionObject*>(object)->VectorizedFunction);
  }
  PyErr_Format(PyExc_TypeError, "object_state: not one of cQuorinLogic's own objects: %.200s", type->tp_name);
  return nullptr;
}

}  // namespace ql::companion
