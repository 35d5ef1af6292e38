/*
 * Decides whether a controller can be evaluated natively, and reads it up to the shape of its rule
 * list. The checks run in turn and stop at the first that does not fit, leaving the reason in *why
 * and *base possibly half filled. What the antecedents and consequents hold is not examined here.
 */
#include "core/native_rules.hpp"

#include "capi/genuine_numpy.hpp"
#include "core/native_kinds.hpp"

namespace ql {

namespace {

// Compares the C function behind the object, not its name, so a Python wrapper around the same
// function does not match.
bool own_defuzzifier(PyObject* object, NativeDefuzzifier* which) noexcept {
  if (!PyCFunction_CheckExact(object)) return false;
  const NativeKinds& kinds = own_kinds();
  const PyCFunction entry = PyCFunction_GET_FUNCTION(object);
  if (entry == kinds.centroid) *which = NativeDefuzzifier::Centroid;
  else if (entry == kinds.bisector) *which = NativeDefuzzifier::Bisector;
  else if (entry == kinds.smallest_of_maxima) *which = NativeDefuzzifier::SmallestOfMaxima;
  else return false;
  return true;
}

}  // namespace

Outcome read_rule_base(QLControllerObject* c, RuleBase* base, const char** why) noexcept {
  *why = nullptr;
  const NativeKinds& kinds = own_kinds();
  if (c->ops->EvaluateAll != kinds.evaluate_all || c->ops->EvaluateRule != kinds.evaluate_rule) {
    *why = "its type replaces the rule evaluation";
    return Outcome::NotEligible;
  }
  if (!own_defuzzifier(c->Deffuzification, &base->defuzzifier)) {
    *why = "its Deffuzification is not one of Centroid, Bisector and SmallestOfMaxima";
    return Outcome::NotEligible;
  }
  unsigned needed = genuine::zeros | genuine::array | genuine::double_;
  // Only SmallestOfMaxima uses argmax, so a rebound argmax does not bar the other two.
  if (base->defuzzifier == NativeDefuzzifier::SmallestOfMaxima) needed |= genuine::argmax;
  if (!genuine::numpy_is_genuine(needed)) {
    *why = "cQuorinLogic.np or a NumPy function it calls is not NumPy's own";
    return Outcome::NotEligible;
  }
  // Bisector needs a sample to return, argmax an element to find.
  if (!plain_array(c->OutputRange, &base->output) || base->output.size < 1) {
    *why = "its OutputRange is not a plain non-empty float64 ndarray";
    return Outcome::NotEligible;
  }
  if (!PyList_CheckExact(c->Rules)) {
    *why = "it has no rule list";
    return Outcome::NotEligible;
  }
  // Borrowed: base holds no reference, so the list must outlive its use.
  base->rules = c->Rules;
  base->count = PyList_GET_SIZE(c->Rules);
  base->antecedents = 0;
  base->width = 0;
  base->any_tuple = base->any_bare = base->tuple_subclass = false;
  for (Py_ssize_t r = 0; r < base->count; ++r) {
    PyObject* rule = PyList_GET_ITEM(base->rules, r);
    if (!PyTuple_CheckExact(rule) || PyTuple_GET_SIZE(rule) != 2) {
      *why = "a rule is not a pair";
      return Outcome::NotEligible;
    }
    PyObject* sets = PyTuple_GET_ITEM(rule, 0);
    if (PyTuple_CheckExact(sets)) {
      const Py_ssize_t length = PyTuple_GET_SIZE(sets);
      // Antecedents (A, B), (C,) and a bare D give a total of 4 and a width of 2.
      base->antecedents += length;
      if (length > base->width) base->width = length;
      base->any_tuple = true;
    } else {
      ++base->antecedents;
      // Only recorded here, not refused; such a rule sets neither flag that form() reads.
      if (PyTuple_Check(sets)) base->tuple_subclass = true;
      else base->any_bare = true;
    }
  }
  return Outcome::Evaluated;
}

}  // namespace ql
