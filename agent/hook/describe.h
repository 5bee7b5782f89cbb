#pragma once
// Tool activity in a few words: what the phone shows while a tool runs or asks leave.
// Pure functions of their arguments.

#include <string>
#include <string_view>
#include <vector>

#include "agent/json/lookup.h"

namespace ostrel::hook {

// The last component of a path, on the text alone ("/" for a path of only "/").
std::string fileNameOf(std::string_view path);

// "Running a Command", "Editing main.c", …: the step shown while a tool runs.
std::string activityLabel(std::string_view toolName, json::Object toolInput);

struct PermissionSummary {
    std::string title;
    std::string message;
};

// The title and message of a permission request for a tool.
PermissionSummary permissionSummary(std::string_view toolName, json::Object toolInput);

// The file names a patch updates, adds or deletes, in order.
std::vector<std::string> patchFileNames(std::string_view patch);

}  // namespace ostrel::hook
