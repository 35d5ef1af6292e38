// SmallestOfMaxima: the sample at the first position of the largest
// membership, found by NumPy's argmax.
#include "defuzz/defuzz_arguments.hpp"
#include "defuzz/defuzzifiers.hpp"
#include "module/binding.hpp"
#include "module/entry_points.hpp"
#include "module/globals.hpp"

namespace ql {

namespace {

inline constexpr char kQual[] = "cQuorinLogic.SmallestOfMaxima";

PyObject* body(PyObject*, PyObject* const* bound) noexcept {
  DefuzzArguments a;
  if (take_defuzz_arguments(bound, NoneIs::Allowed, kQual, &a) < 0) return nullptr;
  // No element is read through the views; argmax and the item access work
  // on the objects themselves.
  Owned argmax = np_attr(names.argmax);
  if (!argmax) return QL_FAIL(kQual);
  Owned index = call(argmax.get(), bound[0]);
  if (!index) return QL_FAIL(kQual);
  Owned item = Owned::steal(PyObject_GetItem(bound[1], index.get()));
  if (!item) return QL_FAIL(kQual);
  double result;
  if (to_double(item.get(), &result) < 0) return QL_FAIL(kQual);
  return PyFloat_FromDouble(result);
}

}  // namespace

PyObject* SmallestOfMaxima(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return fastcall_entry<sig::smallest_of_maxima, kQual, body>(module, args, nargs, kwnames);
}

}  // namespace ql
