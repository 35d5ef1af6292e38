#pragma once
// Checks a buffer's element format (the struct-module syntax of the buffer
// protocol) for "exactly one C double".  Plain C++: no interpreter needed, so
// the rules can be unit-tested on formats that no array produces.
#include <optional>
#include <string>
#include <string_view>

namespace ql::format {

// Returns nothing when the format describes one double, else the message of
// the ValueError that refuses it.  `type_name` is the element type named in
// mismatch messages ("double", or "double_t" for a controller's output range).
std::optional<std::string> check_double(std::string_view format, std::string_view type_name);

}  // namespace ql::format
