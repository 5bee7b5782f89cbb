#pragma once
// The watchdog's process state and the tick as it meets the platform: finding the app,
// reading its files, stopping and opening it.

#include <optional>
#include <string>
#include <sys/types.h>

#include "platform/workspace.h"
#include "watchdog/config.h"
#include "watchdog/relaunch.h"
#include "watchdog/tick.h"

namespace ostrel::watchdog {

struct Watchdog {
    Config config;
    WatchState watch;
    RelaunchState relaunch;
};

// The one state of this process; touched only on the main loop.
Watchdog& processState();

inline constexpr size_t kProcessTableSize = 8192;

// `lastPid` is asked first: on this host the list of running applications is a scan of every
// process, so a healthy app is found without one.
std::optional<platform::RunningApplication> findListedApp(const Config& config, std::optional<pid_t> lastPid = {});
std::optional<pid_t> findAppProcess(const Config& config, std::optional<pid_t> lastPid);
std::optional<std::string> executablePathOf(pid_t pid);

// What the tick needs to know about the app and its files, read now.
Observation observe(const Watchdog& dog);

// One tick: observe, decide, act.
void tick(Watchdog& dog);

// Requests an open in the background unless the relaunch state forbids it.
void openApp(Watchdog& dog, const std::string& reason);

}  // namespace ostrel::watchdog
