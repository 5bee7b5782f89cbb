/*
 * Finds out on a tick whether the app is running, then stops or opens it as the decision says.
 * observe first lets stillAway answer from the last reading; failing that, it looks for a listed
 * app and then for a bare process, both through one ProcessScan and so one table. A running app
 * has its heartbeat read, an absent one its quit marker. tick hands the observation to decideTick
 * and carries out the result, and openApp records the start and the end of an open in the relaunch
 * state.
 */
#include "watchdog/watch.h"

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bundle.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "watchdog/log.h"

namespace ostrel::watchdog {

namespace pf = ostrel::platform;

namespace {

std::optional<Moment> modificationDate(const std::string& path) {
    // Any failure of stat gives no date, not only a missing file. Seconds and nanoseconds become
    // one number: 5 s and 250,000,000 ns give 5.25.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

bool exists(const std::string& path) {
    // lstat does not follow links, so a symbolic link counts even when its target is gone.
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// The executables a process must run for either search to find the app: the one the app was
// started from, and the bundle's main executable as its Info.plist names it now.
std::vector<std::string> appExecutables(const Config& config) {
    std::vector<std::string> paths;
    if (config.appProgramPath) paths.push_back(*config.appProgramPath);
    // The bundle's path is added only when it differs, so an app started from its main executable
    // gives one path, not two.
    if (!config.pretendUnlisted)
        if (auto main = pf::bundleExecutablePath(config.appPath); main && main != config.appProgramPath)
            paths.push_back(*main);
    return paths;
}

std::optional<std::string> listedIdentifier(const Config& config) {
    // Under pretendUnlisted there is no identifier, so switching it on for a bundle that has one
    // counts as a change in stillAway.
    return config.pretendUnlisted ? std::nullopt : pf::bundleIdentifier(config.appPath);
}

bool stillAway(Watchdog& dog) {
    AwayState& away = dog.away;
    // The present tick is counted too. After a reading, fourteen ticks can be answered here,
    // taking the count from 0 to 14; then 14 + 1 >= 15 sends the next one to the table.
    if (!away.known || away.ticksSinceReading + 1 >= kTicksPerReadingWhileAway) return false;
    if (listedIdentifier(dog.config) != away.identifier) return false;
    // The paths are worked out anew, not kept from the last reading, so a changed Info.plist
    // reaches this check.
    if (!pf::executablesUnopened(away.executables, appExecutables(dog.config))) return false;
    ++away.ticksSinceReading;
    return true;
}

}  // namespace

Watchdog& processState() {
    static Watchdog dog;
    return dog;
}

const std::vector<pf::ProcessImage>& scannedTable(ProcessScan& scan) {
    if (!scan.table) {
        // The hook runs on the first call only. Later calls give the same table, and the reference
        // holds only while the scan lives.
        if (scan.beforeReading) scan.beforeReading();
        scan.table = scan.read();
    }
    return *scan.table;
}

std::optional<pf::RunningApplication> findListedApp(const Config& config, std::optional<pid_t> lastPid,
                                                    ProcessScan& scan) {
    if (config.pretendUnlisted) return std::nullopt;
    // The applications of the watched bundle's identifier that run from the watched bundle:
    // asked of the bundle itself, so that only its own program is looked for.
    if (!pf::bundleIdentifier(config.appPath)) return std::nullopt;
    auto matches = [](const pf::RunningApplication& app) { return !app.bundlePath.empty() && !app.terminated; };
    if (lastPid)
        if (auto app = pf::runningApplicationOf(*lastPid, config.appPath); app && matches(*app)) return app;
    for (const auto& app : pf::runningApplicationsOfBundle(config.appPath, scannedTable(scan)))
        if (matches(app)) return app;
    return std::nullopt;
}

std::optional<pid_t> findAppProcess(const Config& config, std::optional<pid_t> lastPid, ProcessScan& scan) {
    if (!config.appProgram) return std::nullopt;
    pid_t self = getpid();
    // The remembered pid has its executable looked up again, so one that has passed to another
    // program falls through to the table.
    if (lastPid && *lastPid != self && pf::startedAs({*lastPid, pf::executablePath(*lastPid)}, *config.appProgram))
        return lastPid;
    const auto& table = scannedTable(scan);
    size_t count = std::min(table.size(), kProcessTableSize);
    for (size_t i = 0; i < count; ++i) {
        const pf::ProcessImage& process = table[i];
        // kill takes zero and negative numbers as groups of processes, so such entries are never
        // returned. The watchdog's own process is passed over here as it is above.
        if (process.pid < 1 || process.pid == self) continue;
        if (pf::startedAs(process, *config.appProgram)) return process.pid;
    }
    return std::nullopt;
}

std::optional<pf::RunningApplication> findListedApp(const Config& config, std::optional<pid_t> lastPid) {
    ProcessScan scan;
    return findListedApp(config, lastPid, scan);
}

std::optional<pid_t> findAppProcess(const Config& config, std::optional<pid_t> lastPid) {
    ProcessScan scan;
    return findAppProcess(config, lastPid, scan);
}

Observation observe(Watchdog& dog, ProcessTableReader readTable) {
    Observation seen;
    if (!stillAway(dog)) {
        // The watch is put in place just before the table is read, so that an exec during the
        // reading is not missed; a tick that finds the app without the table needs none.
        AwayState& away = dog.away;
        bool watching = false;
        ProcessScan scan{readTable, std::nullopt, [&] {
                             away.identifier = listedIdentifier(dog.config);
                             watching = pf::watchExecutables(away.executables, appExecutables(dog.config));
                         }};
        seen.listed = findListedApp(dog.config, dog.watch.lastPid, scan);
        if (!seen.listed) seen.unlistedPid = findAppProcess(dog.config, dog.watch.lastPid, scan);
        // Finding nothing can be relied on later only if the watch took hold before the reading.
        // If neither search needed the table, scan.table is empty and the next tick searches
        // again.
        away.known = watching && scan.table && !seen.listed && !seen.unlistedPid;
        away.ticksSinceReading = 0;
    }
    bool running = seen.listed || seen.unlistedPid;
    if (running) seen.heartbeatDate = modificationDate(dog.config.heartbeatPath);
    else seen.quitMarkerExists = exists(dog.config.quitMarkerPath);
    return seen;
}

void tick(Watchdog& dog) {
    // Taken before the observation, so a heartbeat written during the search can carry a date
    // slightly later than now.
    Moment now = wallClockNow();
    Observation seen = observe(dog);
    TickSettings settings{pf::lastPathComponent(dog.config.appPath), dog.config.freezeAfter, dog.config.launchGrace};
    TickDecision decision = decideTick(dog.watch, settings, now, seen);
    // Logging comes first, then stopping, then opening, so the log already holds the decision's
    // lines when the app is touched.
    for (const auto& line : decision.logLines) logLine(dog.config.logPath, line);
    if (decision.forceTerminate) pf::forceTerminate(*decision.forceTerminate);
    if (decision.killPid) kill(*decision.killPid, SIGKILL);
    if (decision.openApp) openApp(dog, "it is not running");
}

void openApp(Watchdog& dog, const std::string& reason) {
    auto line = beginOpen(dog.relaunch, dog.config.appPath, reason, wallClockNow());
    if (!line) return;
    logLine(dog.config.logPath, *line);
    // The callback keeps a reference to dog and can run after this function has returned, so the
    // Watchdog must outlive the open; the static one from processState does.
    pf::openApplicationInBackground(dog.config.appPath, [&dog](bool opened, const std::string& error) {
        auto failure = finishOpen(dog.relaunch, opened, error, wallClockNow());
        if (failure) logLine(dog.config.logPath, *failure);
    });
}

}  // namespace ostrel::watchdog
