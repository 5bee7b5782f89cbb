#pragma once
#include <cstdint>

namespace ostrel::common {

// The calling agent's process id: the first ancestor that is not a shell wrapper,
// skipping at most four wrappers.
int32_t findAgentPid();

}  // namespace ostrel::common
