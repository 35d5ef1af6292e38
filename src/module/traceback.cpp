#include "module/traceback.hpp"

#include <frameobject.h>

#include "module/globals.hpp"
#include "module/ref.hpp"

namespace ql {

void add_traceback(const char* qualname, const char* file, int line) noexcept {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  // The entry is a frame of an empty code object whose first line is the
  // failing line: a fresh frame reports its code's first line.
  Owned code = Owned::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(file, qualname, line)));
  Owned globals = g.module_dict ? Owned::borrow(g.module_dict) : Owned::steal(PyDict_New());
  PyFrameObject* frame = nullptr;
  if (code && globals) {
    frame = PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals.get(),
                        nullptr);
  }
  // A failure to build the entry must not replace the exception it is for.
  PyErr_Clear();
  PyErr_Restore(type, value, tb);
  if (frame) {
    PyTraceBack_Here(frame);
    Py_DECREF(frame);
  }
}

}  // namespace ql
