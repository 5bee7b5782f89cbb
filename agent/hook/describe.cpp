#include "agent/hook/describe.h"

// Placeholder until the describers land: keeps the build and the translation linking.
namespace ostrel::hook {

std::string shortenText(std::string_view text, int) { return std::string(text); }
std::string fileNameOf(std::string_view path) { return std::string(path); }
std::string activityLabel(std::string_view toolName, json::Object) { return "Using " + std::string(toolName); }
PermissionSummary permissionSummary(std::string_view toolName, json::Object) {
    return {"Use " + std::string(toolName), ""};
}
std::vector<std::string> patchFileNames(std::string_view) { return {}; }

}  // namespace ostrel::hook
