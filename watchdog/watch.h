#pragma once
// The watchdog's process state and the tick as it meets the platform: finding the app,
// reading its files, stopping and opening it.

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/process.h"
#include "platform/workspace.h"
#include "watchdog/config.h"
#include "watchdog/relaunch.h"
#include "watchdog/tick.h"

namespace ostrel::watchdog {

// While the app is away, a tick can know that it is still away without reading the process
// table: the last reading found no app, and no process can have started it since, for the
// executables it could run from have not been opened (see platform::ExecutableWatch). The
// table is still read every kTicksPerReadingWhileAway ticks, which also bounds how late an
// exec already under way when the watch began is noticed.
inline constexpr int kTicksPerReadingWhileAway = 15;

struct AwayState {
    platform::ExecutableWatch executables;
    std::optional<std::string> identifier;  // the bundle's identifier at the last reading
    bool known = false;                     // the last reading found no app, the watch in place
    int ticksSinceReading = 0;
};

struct Watchdog {
    Config config;
    WatchState watch;
    RelaunchState relaunch;
    AwayState away;
};

// The one state of this process; touched only on the main loop.
Watchdog& processState();

inline constexpr size_t kProcessTableSize = 8192;

// On this host both the list of running applications and the process-table search read every
// process, the costly part of a tick. A tick reads the table at most once, and only when a
// question needs it; the reader is a parameter so that the readings can be counted.
using ProcessTableReader = std::vector<platform::ProcessImage> (*)();

struct ProcessScan {
    ProcessTableReader read = platform::processImages;
    std::optional<std::vector<platform::ProcessImage>> table;  // filled on first use
    std::function<void()> beforeReading;                       // if set, run just before it
};

const std::vector<platform::ProcessImage>& scannedTable(ProcessScan& scan);

// `lastPid` is asked first, so a healthy app is found without reading the table.
std::optional<platform::RunningApplication> findListedApp(const Config& config, std::optional<pid_t> lastPid,
                                                          ProcessScan& scan);
std::optional<pid_t> findAppProcess(const Config& config, std::optional<pid_t> lastPid, ProcessScan& scan);
// The same, each with a reading of its own.
std::optional<platform::RunningApplication> findListedApp(const Config& config, std::optional<pid_t> lastPid = {});
std::optional<pid_t> findAppProcess(const Config& config, std::optional<pid_t> lastPid);

// What the tick needs to know about the app and its files, read now (or, while the app is
// away, known from the last reading as above).
Observation observe(Watchdog& dog, ProcessTableReader readTable = platform::processImages);

// One tick: observe, decide, act.
void tick(Watchdog& dog);

// Requests an open in the background unless the relaunch state forbids it.
void openApp(Watchdog& dog, const std::string& reason);

}  // namespace ostrel::watchdog
