#pragma once
// The agent's surroundings: the project it works in, and whether its transcript has
// been written to since a moment.

#include <chrono>
#include <string>
#include <string_view>

#include "agent/json/lookup.h"

namespace ostrel::hook {

// The short name of the project that holds the working folder ("" for "").
std::string projectName(std::string_view workingFolder);

// Whether the hook input's "transcript_path" was modified more than 15 s after since.
bool transcriptMovedOn(json::Object hookInput, std::chrono::system_clock::time_point since);

}  // namespace ostrel::hook
