/*
 * Turns the keyword arguments of SystemPlan() into a PlanArrival. Each row of kFields ties a
 * field's name to the text of its type and to a reader, and the readers are templates over a
 * pointer to a member, so one function body serves every field of a type. Most arrays go straight
 * into the plan inside the arrival, while counts, flags and names stay beside it. The readers
 * check types alone; whether the arrays agree with one another is for SystemPlan::valid().
 */
#include "plan/plan_fields.hpp"

#include "plan/keyword_fields.hpp"

namespace ql::companion {

namespace {

using fields::count;
using fields::doubles;
using fields::flag;
using fields::ints;
using fields::kCount;
using fields::kDoubles;
using fields::kFlag;
using fields::kInts;

// Takes an exact tuple of exact str objects; subclasses of either are refused and an empty tuple
// passes. It sets no exception itself. `out` is written only after the last element has passed, so
// a refused value leaves it as it was.
bool names(PyObject* v, Owned* out) noexcept {
  if (!PyTuple_CheckExact(v)) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(v); ++i) {
    if (!PyUnicode_CheckExact(PyTuple_GET_ITEM(v, i))) return false;
  }
  *out = Owned::borrow(v);
  return true;
}

// Stands in the table where the other rows have kCount, kDoubles, kFlag or kInts, because names()
// is a reader of this file and not one of those in fields.
constexpr const char kNames[] = "a tuple of str";

// Readers of one member of the plan or of the arrival.
template <std::vector<std::int64_t> SystemPlan::*M>
bool plan_ints(PyObject* v, PlanArrival* a) noexcept {
  return ints(v, &(a->plan.*M));
}
template <std::vector<double> SystemPlan::*M>
bool plan_doubles(PyObject* v, PlanArrival* a) noexcept {
  return doubles(v, &(a->plan.*M));
}
// The counts land in the arrival, not in the plan, though the plan has members of the same names:
// whoever takes the arrival has to carry them over before valid() or classify() reads them.
template <std::int64_t PlanArrival::*M>
bool arrival_count(PyObject* v, PlanArrival* a) noexcept {
  return count(v, &(a->*M));
}
template <bool PlanArrival::*M>
bool arrival_flag(PyObject* v, PlanArrival* a) noexcept {
  return flag(v, &(a->*M));
}
// The arrival holds its own reference to the tuple, so the names outlive the call's keyword
// arguments.
template <Owned PlanArrival::*M>
bool arrival_names(PyObject* v, PlanArrival* a) noexcept {
  return names(v, &(a->*M));
}

// One row a field; system.py passes each by this name.
const fields::Field<PlanArrival> kFields[] = {
    {"inputs", kCount, arrival_count<&PlanArrival::inputs>},
    {"low", kDoubles, plan_doubles<&SystemPlan::low>},
    {"high", kDoubles, plan_doubles<&SystemPlan::high>},
    {"clamp", kFlag, arrival_flag<&PlanArrival::clamp>},
    {"term_input", kInts, plan_ints<&SystemPlan::term_input>},
    {"term_kind", kInts, plan_ints<&SystemPlan::term_kind>},
    {"term_offsets", kInts, plan_ints<&SystemPlan::term_offsets>},
    {"term_params", kDoubles, plan_doubles<&SystemPlan::term_params>},
    {"ops", kInts, plan_ints<&SystemPlan::op>},
    {"args", kInts, plan_ints<&SystemPlan::arg>},
    {"rule_offsets", kInts, plan_ints<&SystemPlan::rule_offsets>},
    {"weights", kDoubles, plan_doubles<&SystemPlan::weight>},
    {"consequent_offsets", kInts, plan_ints<&SystemPlan::consequent_offsets>},
    {"consequent_output", kInts, plan_ints<&SystemPlan::consequent_output>},
    {"consequent_set", kInts, plan_ints<&SystemPlan::consequent_set>},
    {"consequent_implication", kInts, plan_ints<&SystemPlan::consequent_implication>},
    {"consequent_accumulator", kInts, plan_ints<&SystemPlan::consequent_accumulator>},
    {"accumulators", kCount, arrival_count<&PlanArrival::accumulators>},
    {"consequent_hedge_offsets", kInts, plan_ints<&SystemPlan::consequent_hedge_offsets>},
    {"consequent_hedges", kInts, plan_ints<&SystemPlan::consequent_hedges>},
    {"block_offsets", kInts, plan_ints<&SystemPlan::block_offsets>},
    {"block_conjunction", kInts, plan_ints<&SystemPlan::block_conjunction>},
    {"block_disjunction", kInts, plan_ints<&SystemPlan::block_disjunction>},
    {"block_activation", kInts, plan_ints<&SystemPlan::block_activation>},
    {"block_parameters", kDoubles, plan_doubles<&SystemPlan::block_parameters>},
    {"outputs", kCount, arrival_count<&PlanArrival::outputs>},
    {"sample_offsets", kInts, plan_ints<&SystemPlan::sample_offsets>},
    {"samples", kDoubles, plan_doubles<&SystemPlan::samples>},
    {"set_offsets", kInts, plan_ints<&SystemPlan::set_offsets>},
    {"set_values", kDoubles, plan_doubles<&SystemPlan::set_values>},
    {"set_kind", kInts, plan_ints<&SystemPlan::set_kind>},
    {"aggregation", kInts, plan_ints<&SystemPlan::aggregation>},
    {"defuzzifier", kInts, plan_ints<&SystemPlan::defuzzifier>},
    {"no_fire", kDoubles, plan_doubles<&SystemPlan::no_fire>},
    {"input_names", kNames, arrival_names<&PlanArrival::input_names>},
    {"output_names", kNames, arrival_names<&PlanArrival::output_names>},
    {"nan_raises", kFlag, arrival_flag<&PlanArrival::nan_raises>},
    {"no_fire_raises", kInts, [](PyObject* v, PlanArrival* a) noexcept { return ints(v, &a->no_fire_raises); }},
};

}  // namespace

// The name given here is the callable's, for messages. On false some members of `out` may already
// be filled, so the arrival is to be dropped as a whole.
bool read_plan_fields(PyObject* args, PyObject* kwargs, PlanArrival* out) noexcept {
  return fields::read("SystemPlan", args, kwargs, kFields, out);
}

}  // namespace ql::companion
