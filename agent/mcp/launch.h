#pragma once
// Starting the Ostrel app that holds this program, when its preferences allow it.

#include <optional>
#include <string>

#include <simdjson.h>

namespace ostrel::mcp {

inline constexpr int kStartChecks = 60;
inline constexpr unsigned kStartCheckPauseMicroseconds = 250000;

// The app bundle to start for an executable at this path (links resolved): the folder
// three levels up when it is a ".app" whose Info.plist names a bundle identifier and whose
// user defaults allow agents (OstrelAllowAIApps or OstrelAgentsCanUseMac). Nothing otherwise.
std::optional<std::string> startableAppBundle(const std::string& executablePath);

// True once the app has been started and has answered a check; false when it may not be
// started, could not be, or did not answer within the checks. `programPath` stands in
// for this program's executable when the system cannot tell it. A readable `stopFd`
// (the session is ending) ends the checks with false.
bool ensureAppRunning(const std::string& programPath, simdjson::dom::parser& parser, int stopFd = -1);

}  // namespace ostrel::mcp
