#include "watchdog/tick.h"

#include <algorithm>
#include <cstdint>

namespace ostrel::watchdog {

namespace {

// Whole seconds toward zero, for the log lines; values beyond 64 bits are held at its ends.
long long wholeSeconds(double seconds) {
    if (seconds >= 9.2e18) return INT64_MAX;
    if (seconds <= -9.2e18) return INT64_MIN;
    return static_cast<long long>(seconds);
}

}  // namespace

TickDecision decideTick(WatchState& state, const TickSettings& settings, Moment now, const Observation& seen) {
    TickDecision decision;

    double gap = now - state.lastTick;
    if (gap > kSleepGap) {
        state.wokeAt = now;
        decision.logLines.push_back("back after " + std::to_string(wholeSeconds(gap)) +
                                    " s asleep: the heartbeat gets a fresh start");
    }
    state.lastTick = now;

    bool listed = seen.listed.has_value();
    std::optional<pid_t> pid = listed ? std::optional<pid_t>(seen.listed->pid) : seen.unlistedPid;

    if (!pid) {
        state.lastPid.reset();
        state.unlistedReported = false;
        state.appSeenSince.reset();
        if (!seen.quitMarkerExists) decision.openApp = true;
        return decision;
    }

    if (!listed && !state.unlistedReported)
        decision.logLines.push_back("macOS does not list " + settings.appName + " just now, but it is running (pid " +
                                    std::to_string(*pid) + "): left alone");
    state.unlistedReported = !listed;
    state.lastPid = pid;
    if (!state.appSeenSince) state.appSeenSince = now;

    // Launch grace, from the later of the launch and the first sighting.
    Moment launchDate = kDistantPast;
    if (listed && seen.listed->launchDate) launchDate = momentOf(*seen.listed->launchDate);
    double timeUp = now - std::max(launchDate, *state.appSeenSince);
    if (!(timeUp > settings.launchGrace)) return decision;

    // A wake counts as a heartbeat, so every wake gives a whole freeze window.
    Moment heartbeat = seen.heartbeatDate.value_or(kDistantPast);
    double age = now - std::max(state.wokeAt, heartbeat);
    if (!(age > settings.freezeAfter)) return decision;

    decision.logLines.push_back("no heartbeat for " + std::to_string(wholeSeconds(age)) +
                                " s: stopping the frozen app");
    if (listed) decision.forceTerminate = seen.listed;
    else decision.killPid = pid;
    state.appSeenSince.reset();
    return decision;
}

}  // namespace ostrel::watchdog
