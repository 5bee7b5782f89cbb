/*
 * Gates open requests through a shared RelaunchState: beginOpen sets the in-flight flag, and
 * finishOpen must follow on success and failure alike, or every later request is refused.
 */
#include "watchdog/relaunch.h"

#include <cmath>

#include "platform/paths.h"

namespace ostrel::watchdog {

std::optional<std::string> beginOpen(RelaunchState& state, const std::string& appPath, const std::string& reason,
                                     Moment now) {
    if (state.openInFlight) return std::nullopt;
    if (platform::pathExtension(appPath) != "app") return std::nullopt;
    if (state.failedOpens >= kMaxFailedOpens) return std::nullopt;
    if (now < state.nextOpenAllowed) return std::nullopt;
    state.openInFlight = true;
    return "opening " + platform::lastPathComponent(appPath) + ": " + reason;
}

std::optional<std::string> finishOpen(RelaunchState& state, bool opened, const std::string& error, Moment now) {
    state.openInFlight = false;
    if (opened) {
        state.failedOpens = 0;
        return std::nullopt;
    }
    state.failedOpens += 1;
    // The count is already raised, so the exponent starts at 0: 60 s after the first failure, 120
    // s after the second, 480 s after the fourth.
    state.nextOpenAllowed = now + std::ldexp(kFirstPause, static_cast<int>(state.failedOpens - 1));
    return "could not open it (" + std::to_string(state.failedOpens) + " of " + std::to_string(kMaxFailedOpens) +
           "): " + error;
}

}  // namespace ostrel::watchdog
