#pragma once
// What a native shortcut says about a call: it computed the result, the call
// is not eligible (nothing observable has happened and the caller takes the
// path that makes every call), or it failed with an exception set.
namespace ql {

enum class Outcome { Evaluated, NotEligible, Failed };

}  // namespace ql
