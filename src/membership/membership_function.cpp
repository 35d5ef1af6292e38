// MembershipFunction: wraps any scalar callable with np.vectorize; also the
// creation, destruction and cycle support of the whole family.
#include "membership/membership_types.hpp"

#include "module/checks.hpp"
#include "module/entry_points.hpp"
#include "module/globals.hpp"

namespace ql {

namespace {

inline constexpr char kInit[] = "cQuorinLogic.MembershipFunction.__init__";
inline constexpr char kCall[] = "cQuorinLogic.MembershipFunction.__call__";

MembershipFunctionObject* as_mf(PyObject* self) { return reinterpret_cast<MembershipFunctionObject*>(self); }

int init_body(PyObject* self, PyObject* const* bound) noexcept {
  Owned vectorize = np_attr(names.vectorize);
  if (!vectorize) return QL_FAIL_STATUS(kInit);
  Owned wrapper = call(vectorize.get(), bound[0]);
  if (!wrapper) return QL_FAIL_STATUS(kInit);
  Py_SETREF(as_mf(self)->VectorizedFunction, wrapper.release());
  return 0;
}

PyObject* call_body(PyObject* self, PyObject* const* bound) noexcept {
  PyObject* input = bound[0];
  if (check_array_arg(input, NoneIs::Allowed, "Input") < 0) return nullptr;
  Owned array = np_attr(names.array);
  if (!array) return QL_FAIL(kCall);
  // The wrapped callable may re-initialise this very instance.
  Owned wrapper = Owned::borrow(as_mf(self)->VectorizedFunction);
  Owned values = call(wrapper.get(), input);
  if (!values) return QL_FAIL(kCall);
  Owned result = call(array.get(), values.get());
  if (!result) return QL_FAIL(kCall);
  return result.release();
}

PyObject* mf_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) noexcept {
  return vectorcall_entry<sig::membership_call, kCall, call_body>(self, args, nargsf, kwnames);
}

}  // namespace

PyObject* membership_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
  if (type->tp_flags & Py_TPFLAGS_IS_ABSTRACT) {
    // Let the base object refuse it with the interpreter's own message.
    Owned empty = Owned::steal(PyTuple_New(0));
    if (!empty) return nullptr;
    return PyBaseObject_Type.tp_new(type, empty.get(), nullptr);
  }
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  MembershipFunctionObject* mf = as_mf(self);
  mf->VectorizedFunction = Py_NewRef(Py_None);
  if (PyType_IsSubtype(type, &TriangleType)) {
    mf->vectorcall = triangle_vectorcall;
  } else if (PyType_IsSubtype(type, &DecreasingRampType)) {
    mf->vectorcall = decreasing_ramp_vectorcall;
  } else if (PyType_IsSubtype(type, &IncreasingRampType)) {
    mf->vectorcall = increasing_ramp_vectorcall;
  } else {
    mf->vectorcall = mf_vectorcall;
  }
  return self;
}

void membership_dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  if (type->tp_finalize && !PyObject_GC_IsFinalized(self)) {
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // resurrected
  }
  PyObject_GC_UnTrack(self);
  Py_CLEAR(as_mf(self)->VectorizedFunction);
  type->tp_free(self);
}

int membership_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(as_mf(self)->VectorizedFunction);
  return 0;
}

int membership_clear(PyObject* self) noexcept {
  PyObject* old = as_mf(self)->VectorizedFunction;
  as_mf(self)->VectorizedFunction = Py_NewRef(Py_None);
  Py_XDECREF(old);
  return 0;
}

PyTypeObject membership_type(const char* name, Py_ssize_t basicsize, ternaryfunc call, initproc init) noexcept {
  return PyTypeObject{
      .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
      .tp_name = name,
      .tp_basicsize = basicsize,
      .tp_itemsize = 0,
      .tp_dealloc = membership_dealloc,
      .tp_vectorcall_offset = offsetof(MembershipFunctionObject, vectorcall),
      .tp_call = call,
      .tp_flags = QL_TYPE_FLAGS,
      .tp_doc = nullptr,
      .tp_traverse = membership_traverse,
      .tp_clear = membership_clear,
      .tp_init = init,
      .tp_new = membership_new,
  };
}

PyTypeObject MembershipFunctionType =
    membership_type("cQuorinLogic.MembershipFunction", sizeof(MembershipFunctionObject),
                    call_entry<sig::membership_call, kCall, call_body>, init_entry<sig::membership_init, kInit, init_body>);

}  // namespace ql
