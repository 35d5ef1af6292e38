#include "capi/process_state.hpp"

namespace ql {

ProcessState state;

}  // namespace ql
