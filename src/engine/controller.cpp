// Controller: the rule base of one output variable, and the call that runs
// it through the instance's operation table.
#include "engine/controller.hpp"

#include "membership/membership_types.hpp"
#include "module/array_view.hpp"
#include "module/checks.hpp"
#include "module/entry_points.hpp"
#include "module/globals.hpp"

namespace ql {

QLControllerOps controller_ops{};

namespace {

inline constexpr char kInit[] = "cQuorinLogic.Controller.__init__";
inline constexpr char kAddRule[] = "cQuorinLogic.Controller.AddRule";
inline constexpr char kCall[] = "cQuorinLogic.Controller.__call__";

QLControllerObject* as_controller(PyObject* self) { return reinterpret_cast<QLControllerObject*>(self); }

bool has_instance_dict(PyTypeObject* type) {
#ifdef Py_TPFLAGS_MANAGED_DICT
  if (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) return true;
#endif
  return type->tp_dictoffset != 0;
}

int init_body(PyObject* self, PyObject* const* bound) noexcept {
  PyObject* output_range = bound[0];
  if (check_array_arg(output_range, NoneIs::Allowed, "OutputRange") < 0) return -1;
  {
    ArrayView validated;
    if (validated.accept(output_range, Access::Read, kDoubleT) < 0) return QL_FAIL_STATUS(kInit);
  }
  Owned rules = Owned::steal(PyList_New(0));
  if (!rules) return QL_FAIL_STATUS(kInit);
  QLControllerObject* c = as_controller(self);
  // Old values are released only once all three fields hold the new ones,
  // since releasing can run arbitrary code.
  PyObject* old_range = c->OutputRange;
  PyObject* old_rules = c->Rules;
  PyObject* old_defuzz = c->Deffuzification;
  c->OutputRange = Py_NewRef(output_range);
  c->Rules = rules.release();
  c->Deffuzification = Py_NewRef(bound[1]);
  Py_XDECREF(old_range);
  Py_XDECREF(old_rules);
  Py_XDECREF(old_defuzz);
  return 0;
}

PyObject* add_rule_method(PyObject* self, PyObject* in_rule) noexcept {
  if (check_arg_type(in_rule, &PyTuple_Type, NoneIs::Allowed, "InRule", Subtypes::Refused) < 0) return nullptr;
  PyObject* result = controller_add_rule(as_controller(self), in_rule, 1);
  if (!result) return QL_FAIL(kAddRule);
  return result;
}

PyObject* call_body(PyObject* self, PyObject* const* bound) noexcept {
  QLControllerObject* c = as_controller(self);
  Owned output = Owned::steal(c->ops->EvaluateAll(c, bound[0]));
  if (!output) return QL_FAIL(kCall);
  // Read after the evaluation, which may have re-initialised the controller;
  // held so that the defuzzifier can do the same safely.
  Owned defuzzify = Owned::borrow(c->Deffuzification);
  Owned output_range = Owned::borrow(c->OutputRange);
  Owned result = call(defuzzify.get(), output.get(), output_range.get());
  if (!result) return QL_FAIL(kCall);
  return result.release();
}

PyObject* controller_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) noexcept {
  return vectorcall_entry<sig::controller_call, kCall, call_body>(self, args, nargsf, kwnames);
}

PyObject* controller_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  QLControllerObject* c = as_controller(self);
  c->ops = &controller_ops;
  c->Rules = Py_NewRef(Py_None);
  c->OutputRange = Py_NewRef(Py_None);
  c->Deffuzification = Py_NewRef(Py_None);
  c->vectorcall = controller_vectorcall;
  return self;
}

void controller_dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  if (type->tp_finalize && !PyObject_GC_IsFinalized(self)) {
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // resurrected
  }
  PyObject_GC_UnTrack(self);
  QLControllerObject* c = as_controller(self);
  Py_CLEAR(c->Rules);
  Py_CLEAR(c->OutputRange);
  Py_CLEAR(c->Deffuzification);
  type->tp_free(self);
}

int controller_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  QLControllerObject* c = as_controller(self);
  Py_VISIT(c->Rules);
  Py_VISIT(c->OutputRange);
  Py_VISIT(c->Deffuzification);
  return 0;
}

void set_none(PyObject** field) {
  PyObject* old = *field;
  *field = Py_NewRef(Py_None);
  Py_XDECREF(old);
}

int controller_clear(PyObject* self) noexcept {
  QLControllerObject* c = as_controller(self);
  set_none(&c->Rules);
  set_none(&c->OutputRange);
  set_none(&c->Deffuzification);
  return 0;
}

PyMethodDef controller_methods[] = {
    {"AddRule", add_rule_method, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* controller_add_rule(QLControllerObject* self, PyObject* in_rule, int skip_dispatch) noexcept {
  if (!skip_dispatch && has_instance_dict(Py_TYPE(self))) {
    Owned found = Owned::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(self), names.AddRule));
    if (!found) return QL_FAIL(kAddRule);
    const bool is_builtin = PyCFunction_CheckExact(found.get()) &&
                            PyCFunction_GET_FUNCTION(found.get()) == reinterpret_cast<PyCFunction>(add_rule_method);
    if (!is_builtin) {
      Owned result = call(found.get(), in_rule);
      if (!result) return QL_FAIL(kAddRule);
      return result.release();
    }
  }
  Owned antecedents, output_function;
  if (unpack_pair(in_rule, &antecedents, &output_function) < 0) return QL_FAIL(kAddRule);
  Owned output_range = Owned::borrow(self->OutputRange);
  Owned consequent = call(output_function.get(), output_range.get());
  if (!consequent) return QL_FAIL(kAddRule);
  Owned rule = Owned::steal(PyTuple_Pack(2, antecedents.get(), consequent.get()));
  if (!rule) return QL_FAIL(kAddRule);
  // Read after the output function ran: it may have re-initialised us.
  if (self->Rules == Py_None) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", "append");
    return QL_FAIL(kAddRule);
  }
  Owned rules = Owned::borrow(self->Rules);
  if (PyList_Append(rules.get(), rule.get()) < 0) return QL_FAIL(kAddRule);
  Py_RETURN_NONE;
}

void fill_controller_ops() noexcept {
  controller_ops.AddRule = controller_add_rule;
  controller_ops.EvaluateRule = controller_evaluate_rule;
  controller_ops.EvaluateAll = controller_evaluate_all;
}

PyTypeObject ControllerType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "cQuorinLogic.Controller",
    .tp_basicsize = sizeof(QLControllerObject),
    .tp_itemsize = 0,
    .tp_dealloc = controller_dealloc,
    .tp_vectorcall_offset = offsetof(QLControllerObject, vectorcall),
    .tp_call = call_entry<sig::controller_call, kCall, call_body>,
    .tp_flags = QL_TYPE_FLAGS,
    .tp_doc = nullptr,
    .tp_traverse = controller_traverse,
    .tp_clear = controller_clear,
    .tp_methods = controller_methods,
    .tp_init = init_entry<sig::controller_init, kInit, init_body>,
    .tp_new = controller_new,
};

}  // namespace ql
