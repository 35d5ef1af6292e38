#pragma once
// The NumPy calls the operations make, each through the module-global `np`
// looked up anew, in the order the operations need them.
#include <Python.h>

#include "module/array_view.hpp"
#include "module/ref.hpp"

namespace ql {

// np.zeros(n, dtype=np.double): `zeros` is looked up before `double`.
Owned zeros_double(Py_ssize_t n) noexcept;
// np.zeros(n), NumPy's default element type.
Owned zeros_default(Py_ssize_t n) noexcept;

// A new array for the module to fill: the result of one of the calls above,
// which (since `np` can be rebound) must be an ndarray viewed writable as
// exactly `n` doubles before anything is written through it.
enum class ZerosDtype { Double, Default };
int make_result(Py_ssize_t n, ZerosDtype dtype, Owned* result, ArrayView* view) noexcept;

// np.array([value]): the one-element array an antecedent is called with.
Owned one_element_array(PyObject* value) noexcept;

}  // namespace ql
