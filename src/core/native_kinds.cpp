#include "core/native_kinds.hpp"

#include "defuzz/defuzzifiers.hpp"
#include "engine/controller.hpp"
#include "membership/membership_types.hpp"

namespace ql {

namespace {

template <class F>
PyCFunction entry(F f) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

}  // namespace

const NativeKinds detail::native_kinds{
    &ControllerType,   &MembershipFunctionType, &TriangleType,         &DecreasingRampType,       &IncreasingRampType,
    entry(Centroid),   entry(Bisector),       entry(SmallestOfMaxima),   controller_evaluate_all,
    controller_evaluate_rule,
};

}  // namespace ql
