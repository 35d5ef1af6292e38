// SmallestOfMaxima: the sample at the first position of the largest
// membership, found by NumPy's argmax.
#include "capi/genuine_numpy.hpp"
#include "defuzz/defuzz_arguments.hpp"
#include "defuzz/defuzzifiers.hpp"
#include "module/entry_points.hpp"
#include "module/globals.hpp"
#include "module/qualified_names.hpp"

namespace ql {

namespace {

PyObject* body(PyObject*, PyObject* const* bound) noexcept {
  DefuzzArguments a;
  if (take_defuzz_arguments(bound, NoneIs::Allowed, genuine::argmax, qualname::smallest_of_maxima, &a) < 0) return nullptr;
  // No element is read through the views; argmax and the item access work
  // on the objects themselves.
  Owned argmax = np_attr(state.names.argmax);
  if (!argmax) return fail(qualname::smallest_of_maxima);
  Owned index = call(argmax.get(), bound[0]);
  if (!index) return fail(qualname::smallest_of_maxima);
  Owned item = Owned::steal(PyObject_GetItem(bound[1], index.get()));
  if (!item) return fail(qualname::smallest_of_maxima);
  double result;
  if (to_double(item.get(), &result) < 0) return fail(qualname::smallest_of_maxima);
  return PyFloat_FromDouble(result);
}

}  // namespace

PyObject* SmallestOfMaxima(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  return call_entry<sig::smallest_of_maxima, qualname::smallest_of_maxima, body>(module, args, kwargs);
}

}  // namespace ql
