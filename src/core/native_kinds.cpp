#include "core/native_kinds.hpp"

namespace ql {

NativeKinds detail::native_kinds{};
bool detail::module_ready = false;

void register_kinds(const NativeKinds& kinds) noexcept { detail::native_kinds = kinds; }

void mark_module_ready() noexcept { detail::module_ready = true; }

}  // namespace ql
