#pragma once
// The project the agent works in.

#include <string>
#include <string_view>

namespace ostrel::hook {

// The short name of the project that holds the working folder ("" for "").
std::string projectName(std::string_view workingFolder);

}  // namespace ostrel::hook
