/*
 * Stores the registered kinds and the ready mark in the process state.
 */
#include "core/native_kinds.hpp"

namespace ql {

void register_kinds(const NativeKinds& kinds) noexcept { state.kinds = kinds; }

void mark_module_ready() noexcept { state.module_ready = true; }

}  // namespace ql
