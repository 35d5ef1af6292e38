// Controller: the rule base of one output variable, and the call that runs
// it through the instance's operation table.
#include "engine/controller.hpp"

#include "engine/fast_evaluation.hpp"

#include "module/array_view.hpp"
#include "module/checks.hpp"
#include "module/collected_type.hpp"
#include "module/entry_points.hpp"
#include "module/globals.hpp"
#include "module/qualified_names.hpp"

namespace ql {


namespace {

using Fields = ObjectFields<QLControllerObject, &QLControllerObject::Rules, &QLControllerObject::OutputRange,
                            &QLControllerObject::Deffuzification>;

QLControllerObject* as_controller(PyObject* self) { return Fields::as(self); }

// True when instances of the type can carry attributes of their own. controller_add_rule uses the
// answer to decide whether an AddRule lookup is needed at all.
bool has_instance_dict(PyTypeObject* type) {
#ifdef Py_TPFLAGS_MANAGED_DICT
  // A managed dict is flagged on the type and has no ordinary offset to rely on, so the flag is
  // asked first. Older Python headers lack the macro, hence the guard.
  if (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) return true;
#endif
  return type->tp_dictoffset != 0;
}

// Every step that can fail comes before the first field is touched, so a failing __init__ leaves
// the controller as it was. Calling __init__ again starts over with an empty rule list.
int init_body(PyObject* self, PyObject* const* bound) noexcept {
  PyObject* output_range = bound[0];
  if (check_array_arg(output_range, NoneIs::Allowed, "OutputRange") < 0) return -1;
  {
    // The view serves only to check the element type and is dropped at the end of this block; the
    // controller keeps the object itself.
    ArrayView validated;
    if (validated.accept(output_range, Access::Read, kDoubleT) < 0) return fail_status(qualname::controller_init);
  }
  Owned rules = Owned::steal(PyList_New(0));
  if (!rules) return fail_status(qualname::controller_init);
  QLControllerObject* c = as_controller(self);
  // Old values are released only once all three fields hold the new ones,
  // since releasing can run arbitrary code.
  PyObject* old_range = c->OutputRange;
  PyObject* old_rules = c->Rules;
  PyObject* old_defuzz = c->Deffuzification;
  // The new references are taken before the old ones are dropped, so passing the object that a
  // field already holds cannot free it in between.
  c->OutputRange = Py_NewRef(output_range);
  c->Rules = rules.release();
  c->Deffuzification = Py_NewRef(bound[1]);
  Py_XDECREF(old_range);
  Py_XDECREF(old_rules);
  Py_XDECREF(old_defuzz);
  return 0;
}

// Skips the dispatch because a Python caller has already resolved the attribute. If an override
// calls super().AddRule(rule), looking AddRule up again here would find the override and recurse
// without end.
PyObject* add_rule_method(PyObject* self, PyObject* in_rule) noexcept {
  if (check_arg_type(in_rule, &PyTuple_Type, NoneIs::Allowed, "InRule", Subtypes::Refused) < 0) return nullptr;
  PyObject* result = controller_add_rule(as_controller(self), in_rule, 1);
  if (!result) return fail(qualname::add_rule);
  return result;
}

// Tries the native evaluation first and falls back on real calls: EvaluateAll from the operation
// table gives the membership array, and the stored defuzzifier reduces it.
PyObject* call_body(PyObject* self, PyObject* const* bound) noexcept {
  QLControllerObject* c = as_controller(self);
  PyObject* result = nullptr;
  switch (evaluate_natively(c, bound[0], &result)) {
    case Outcome::Evaluated: return result;
    case Outcome::Failed: return fail(qualname::controller_call);
    case Outcome::NotEligible: break;
  }
  Owned output = Owned::steal(c->ops->EvaluateAll(c, bound[0]));
  if (!output) return fail(qualname::controller_call);
  // Read after the evaluation, which may have re-initialised the controller;
  // held so that the defuzzifier can do the same safely.
  Owned defuzzify = Owned::borrow(c->Deffuzification);
  Owned output_range = Owned::borrow(c->OutputRange);
  // The defuzzifier's result is returned as it comes, with no conversion to float.
  Owned defuzzified = call(defuzzify.get(), output.get(), output_range.get());
  if (!defuzzified) return fail(qualname::controller_call);
  return defuzzified.release();
}

// Fields start as None instead of null, so a controller made without __init__ still holds valid
// objects, and adding a rule to it ends in the AttributeError below. The constructor arguments are
// left to tp_init.
PyObject* controller_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  QLControllerObject* c = as_controller(self);
  c->ops = &state.controller_ops;
  c->Rules = Py_NewRef(Py_None);
  c->OutputRange = Py_NewRef(Py_None);
  c->Deffuzification = Py_NewRef(Py_None);
  return self;
}

PyMethodDef controller_methods[] = {
    {"AddRule", add_rule_method, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Turns (antecedents, output function) into (antecedents, consequent) and appends it to Rules. The
// output function runs once, here: ((A, B), f) is stored as ((A, B), f(OutputRange)). With
// skip_dispatch zero, an overriding AddRule found on the instance is called instead and its result
// returned.
PyObject* controller_add_rule(QLControllerObject* self, PyObject* in_rule, int skip_dispatch) noexcept {
  if (!skip_dispatch && has_instance_dict(Py_TYPE(self))) {
    Owned found = Owned::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(self), state.names.AddRule));
    if (!found) return fail(qualname::add_rule);
    // Compares the C function behind the attribute, since each lookup of a builtin method makes a
    // new bound object whose identity says nothing.
    const bool is_builtin = PyCFunction_CheckExact(found.get()) &&
                            PyCFunction_GET_FUNCTION(found.get()) == reinterpret_cast<PyCFunction>(add_rule_method);
    if (!is_builtin) {
      Owned result = call(found.get(), in_rule);
      if (!result) return fail(qualname::add_rule);
      return result.release();
    }
  }
  Owned antecedents, output_function;
  if (unpack_pair(in_rule, &antecedents, &output_function) < 0) return fail(qualname::add_rule);
  // Held across the call, because the output function may re-initialise the controller and so drop
  // the field's own reference.
  Owned output_range = Owned::borrow(self->OutputRange);
  Owned consequent = call(output_function.get(), output_range.get());
  if (!consequent) return fail(qualname::add_rule);
  Owned rule = Owned::steal(PyTuple_Pack(2, antecedents.get(), consequent.get()));
  if (!rule) return fail(qualname::add_rule);
  // Read after the output function ran: it may have re-initialised us.
  if (self->Rules == Py_None) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", "append");
    return fail(qualname::add_rule);
  }
  Owned rules = Owned::borrow(self->Rules);
  if (PyList_Append(rules.get(), rule.get()) < 0) return fail(qualname::add_rule);
  Py_RETURN_NONE;
}

// The instances point at this one shared table, so it must be filled before any controller is
// evaluated.
void fill_controller_ops() noexcept {
  state.controller_ops.AddRule = controller_add_rule;
  state.controller_ops.EvaluateRule = controller_evaluate_rule;
  state.controller_ops.EvaluateAll = controller_evaluate_all;
}

// Dealloc, traverse and clear all come from the Fields list above; an object field added to the
// struct must be added there too, or the collector will not see it.
PyTypeObject ControllerType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "cQuorinLogic.Controller",
    .tp_basicsize = sizeof(QLControllerObject),
    .tp_itemsize = 0,
    .tp_dealloc = Fields::dealloc,
    .tp_call = call_entry<sig::controller_call, qualname::controller_call, call_body>,
    .tp_flags = kTypeFlags,
    .tp_doc = nullptr,
    .tp_traverse = Fields::traverse,
    .tp_clear = Fields::clear,
    .tp_methods = controller_methods,
    .tp_init = init_entry<sig::controller_init, qualname::controller_init, init_body>,
    .tp_new = controller_new,
};

}  // namespace ql
