#pragma once
// The slots that every type of the module shares: its flags, and
// destruction, traversal and clearing over one list of object fields, so
// that the three always walk the same fields in the same order.
#include <Python.h>

namespace ql {

// May be subclassed and takes part in cycle collection.  No vectorcall: the
// instances are called through tp_call, with the tuple-and-dict convention
// whose keyword messages the binder words itself.
inline constexpr unsigned long kTypeFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;

template <class Object, PyObject* Object::*... Fields>
struct ObjectFields {
  static Object* as(PyObject* self) noexcept { return reinterpret_cast<Object*>(self); }

  static int traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    int status = 0;
    ((status = status ? status : visit_one(as(self)->*Fields, visit, arg)), ...);
    return status;
  }

  // Each field becomes None; the old value is released only after it is
  // detached, since releasing can run arbitrary code.
  static int clear(PyObject* self) noexcept {
    (set_none(&(as(self)->*Fields)), ...);
    return 0;
  }

  static void dealloc(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    if (type->tp_finalize && !PyObject_GC_IsFinalized(self)) {
      if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // resurrected
    }
    PyObject_GC_UnTrack(self);
    // A long chain (a controller whose defuzzifier is a controller, and so
    // on) is freed iteratively instead of by native recursion.
    Py_TRASHCAN_BEGIN(self, dealloc)
    (clear_one(&(as(self)->*Fields)), ...);
    type->tp_free(self);
    Py_TRASHCAN_END
  }

 private:
  static int visit_one(PyObject* field, visitproc visit, void* arg) noexcept {
    return field ? visit(field, arg) : 0;
  }
  static void clear_one(PyObject** field) noexcept { Py_CLEAR(*field); }
  static void set_none(PyObject** field) noexcept {
    PyObject* old = *field;
    *field = Py_NewRef(Py_None);
    Py_XDECREF(old);
  }
};

}  // namespace ql
