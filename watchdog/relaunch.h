#pragma once
// Opening the watched app: one request at a time, a doubling pause after each failure, and no
// more requests after five failures in a row.

#include <cstdint>
#include <optional>
#include <string>

#include "watchdog/clock.h"

namespace ostrel::watchdog {

struct RelaunchState {
    bool openInFlight = false;
    int64_t failedOpens = 0;  // consecutive failed requests
    Moment nextOpenAllowed = kDistantPast;
};

inline constexpr int64_t kMaxFailedOpens = 5;
inline constexpr double kFirstPause = 60;  // seconds; doubled after every further failure

// Decides whether to make a request now. When it does, the request is marked in flight and the
// "opening" line to log is returned.
std::optional<std::string> beginOpen(RelaunchState& state, const std::string& appPath, const std::string& reason,
                                     Moment now);

// Records the outcome of the request in flight (`error` tells why it did not open); returns
// the line to log for a failure.
std::optional<std::string> finishOpen(RelaunchState& state, bool opened, const std::string& error, Moment now);

}  // namespace ostrel::watchdog
