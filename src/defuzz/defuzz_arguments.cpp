#include "defuzz/defuzz_arguments.hpp"

#include "module/traceback.hpp"

namespace ql {

int take_defuzz_arguments(PyObject* const* bound, NoneIs none, const char* qualname,
                          DefuzzArguments* out) noexcept {
  if (check_array_arg(bound[0], none, "Memberships") < 0) return -1;
  if (check_array_arg(bound[1], none, "OutputArray") < 0) return -1;
  // The computations run no interpreter code while they read the views.
  if (out->memberships.accept_unpinned(bound[0], Access::Read) < 0) return QL_FAIL_STATUS(qualname);
  if (out->output.accept_unpinned(bound[1], Access::Read) < 0) return QL_FAIL_STATUS(qualname);
  return 0;
}

int require_output_length(const DefuzzArguments& a, Py_ssize_t needed, const char* function,
                          const char* qualname) noexcept {
  if (a.output.size() >= needed) return 0;
  PyErr_Format(PyExc_ValueError, "%s() needs OutputArray to have at least %zd elements (Memberships has %zd), got %zd",
               function, needed, a.memberships.size(), a.output.size());
  return QL_FAIL_STATUS(qualname);
}

}  // namespace ql
