// MembershipFunction: wraps any scalar callable with np.vectorize; also the
// creation, destruction and cycle support of the whole family.
#include "membership/membership_types.hpp"

#include "module/checks.hpp"
#include "module/collected_type.hpp"
#include "module/entry_points.hpp"
#include "module/globals.hpp"
#include "module/qualified_names.hpp"

namespace ql {

namespace {

using Fields = ObjectFields<MembershipFunctionObject, &MembershipFunctionObject::VectorizedFunction>;

// Makes the wrapper completely before touching the instance, so a failed repeat of __init__ leaves
// the earlier wrapper in use.
int init_body(PyObject* self, PyObject* const* bound) noexcept {
  Owned vectorize = np_attr(state.names.vectorize);
  if (!vectorize) return fail_status(qualname::membership_init);
  Owned wrapper = call(vectorize.get(), bound[0]);
  if (!wrapper) return fail_status(qualname::membership_init);
  // The field gets the new wrapper before the old one is released, because that release can run
  // code that looks at this instance.
  Py_SETREF(Fields::as(self)->VectorizedFunction, wrapper.release());
  return 0;
}

// Passes the input through the stored wrapper and the outcome through np.array. None is let
// through to the callable here, while the native sets refuse it. An instance whose __init__ never
// ran still holds None as its wrapper, so the call fails with an exception.
PyObject* call_body(PyObject* self, PyObject* const* bound) noexcept {
  PyObject* input = bound[0];
  if (check_array_arg(input, NoneIs::Allowed, "Input") < 0) return nullptr;
  Owned array = np_attr(state.names.array);
  if (!array) return fail(qualname::membership_call);
  // The wrapped callable may re-initialise this very instance.
  Owned wrapper = Owned::borrow(Fields::as(self)->VectorizedFunction);
  Owned values = call(wrapper.get(), input);
  if (!values) return fail(qualname::membership_call);
  Owned result = call(array.get(), values.get());
  if (!result) return fail(qualname::membership_call);
  return result.release();
}

// Shared by the whole family, so the arguments are ignored here and left to each type's __init__.
// The field starts as None, not null, which lets call_body borrow it even before initialisation.
// tp_alloc zero-fills the rest of the instance.
PyObject* membership_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
  if (type->tp_flags & Py_TPFLAGS_IS_ABSTRACT) {
    // Let the base object refuse it with the interpreter's own message.
    Owned empty = Owned::steal(PyTuple_New(0));
    if (!empty) return nullptr;
    return PyBaseObject_Type.tp_new(type, empty.get(), nullptr);
  }
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  Fields::as(self)->VectorizedFunction = Py_NewRef(Py_None);
  return self;
}

}  // namespace

// Creation, traversal, clearing and deallocation reach every instance as a
// MembershipFunctionObject, so each layout passed in must begin with that one. Any further object
// reference in a derived layout would need its own traverse and clear. tp_base stays unset and is
// filled in before PyType_Ready.
PyTypeObject membership_type(const char* name, Py_ssize_t basicsize, ternaryfunc call, initproc init) noexcept {
  return PyTypeObject{
      .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
      .tp_name = name,
      .tp_basicsize = basicsize,
      .tp_itemsize = 0,
      .tp_dealloc = Fields::dealloc,
      .tp_call = call,
      .tp_flags = kTypeFlags,
      .tp_doc = nullptr,
      .tp_traverse = Fields::traverse,
      .tp_clear = Fields::clear,
      .tp_init = init,
      .tp_new = membership_new,
  };
}

PyTypeObject MembershipFunctionType =
    membership_type("cQuorinLogic.MembershipFunction", sizeof(MembershipFunctionObject),
                    call_entry<sig::membership_call, qualname::membership_call, call_body>,
                    init_entry<sig::membership_init, qualname::membership_init, init_body>);

}  // namespace ql
