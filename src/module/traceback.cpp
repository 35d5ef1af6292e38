#include "module/traceback.hpp"

#include <frameobject.h>

#include <string_view>

#include "module/globals.hpp"
#include "capi/ref.hpp"

namespace ql {

namespace {

// The path from its last "src/" component on.
const char* project_relative(const char* path) noexcept {
  const char* best = path;
  for (const char* p = path; *p; ++p) {
    if ((p == path || p[-1] == '/') && std::string_view(p).starts_with("src/")) best = p;
  }
  return best;
}

}  // namespace

void add_traceback(const char* qualname, Where where) noexcept {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  // The entry is a frame of an empty code object whose first line is the
  // failing line: a fresh frame reports its code's first line.
  Owned code = Owned::steal(reinterpret_cast<PyObject*>(
      PyCode_NewEmpty(project_relative(where.file), qualname, where.line)));
  Owned globals = state.shared.module_dict ? Owned::borrow(state.shared.module_dict) : Owned::steal(PyDict_New());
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
