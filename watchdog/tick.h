#pragma once
// One watch tick: what to log, whether to ask for an open, whether to stop the app. The
// decisions are a function of the watch state, the clock reading and what was observed.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/workspace.h"
#include "watchdog/clock.h"

namespace ostrel::watchdog {

struct WatchState {
    Moment lastTick = kDistantPast;      // set to the start-up time at start-up
    Moment wokeAt = kDistantPast;        // when the last sleep gap was noticed
    std::optional<Moment> appSeenSince;  // when the current app process was first seen
    std::optional<pid_t> lastPid;        // the app's process in the previous tick
    bool unlistedReported = false;       // "does not list" written for this episode
};

struct TickSettings {
    std::string appName;  // last path component of the bundle, for the log lines
    double freezeAfter = 20;
    double launchGrace = 30;
};

struct Observation {
    std::optional<platform::RunningApplication> listed;  // the system's list of running apps
    std::optional<pid_t> unlistedPid;                    // the process table; read only when not listed
    bool quitMarkerExists = false;                       // read only when the app is not running
    std::optional<Moment> heartbeatDate;                 // none when the file cannot be read
};

struct TickDecision {
    std::vector<std::string> logLines;
    bool openApp = false;                                        // with the reason "it is not running"
    std::optional<platform::RunningApplication> forceTerminate;  // a listed frozen app
    std::optional<pid_t> killPid;                                // an unlisted frozen app: SIGKILL
};

inline constexpr double kSleepGap = 6;    // seconds between ticks beyond which the Mac slept
inline constexpr double kTickPeriod = 2;  // seconds

TickDecision decideTick(WatchState& state, const TickSettings& settings, Moment now, const Observation& seen);

}  // namespace ostrel::watchdog
