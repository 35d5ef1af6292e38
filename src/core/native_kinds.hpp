#pragma once
// The registry of the module's own kinds: its three natively evaluated set
// types, its three defuzzifiers (by their native entries) and the built-in
// rule evaluation and aggregation of its operation table.  One registry in
// the process, in the module's library; both modules recognise kinds by
// these identities, never by a name.  The core knows none of the rooms that
// define them: the module's initialisation registers them.
#include <Python.h>

#include "capi/process_state.hpp"
#include "cQuorinLogic/controller.h"

namespace ql {

// The registry lives in the process state (capi/process_state.hpp); read
// on every call, so reached without a function call.
inline const NativeKinds& own_kinds() noexcept { return state.kinds; }

// Called by the module's initialisation, before its types are readied.
void register_kinds(const NativeKinds& kinds) noexcept;
// Called once the module's import has succeeded: the companion's entry
// point, in the same library, starts only then.
void mark_module_ready() noexcept;
inline bool module_ready() noexcept { return state.module_ready; }

// A PyCFunction entry from a function of keyword-taking signature.
template <class F>
PyCFunction native_entry(F f) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

}  // namespace ql
