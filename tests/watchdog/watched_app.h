#pragma once
// A watchdog under test and the copy of the stand-in app it watches, all under one temporary
// folder with its own home, so nothing of the real home or of other tests is touched.

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {

std::string watchdogPath();
std::string standInAppPath();

struct WatchedApp {
    TempDir dir;
    std::string home;
    std::string bundle;      // .../Apps/Ostrel.app
    std::string appProgram;  // its Contents/MacOS/Ostrel, a copy of the stand-in app
    std::string identifier;  // unique to this test run
    std::string heartbeat;   // where the app, opened without arguments, keeps its heartbeat
    std::string quitMarker;
    std::string log;
    // Shell redirection of the watchdog's standard output ("&-", ">/dev/full"); empty keeps
    // the test's pipe, which stopWatchdog drains.
    std::string outputRedirect;
    std::map<std::string, std::string> env;  // more environment for the watchdog and its app
    // Words run before the watchdog's own, each stage replacing itself with the next
    // (prlimit, setpriv), so that the watchdog keeps the pid the test started.
    std::vector<std::string> launcher;
    // Leaves out --heartbeat, --quit-marker and --log: the watchdog finds them in its home.
    bool defaultFiles = false;
    std::optional<Started> watchdog;
    std::vector<Started> moreWatchdogs;  // others on the same bundle
    std::vector<pid_t> appPidsSeen;
    pid_t guardian = -1;
    int guardianFd = -1;

    WatchedApp();
    ~WatchedApp();  // kills the watchdog and every copy of the app, and reaps them

    void startWatchdog(const std::vector<std::string>& extraArgs, const std::string& freezeAfter = "6.6");
    // `count` more watchdogs on the same bundle, started one right after the other.
    void startMoreWatchdogs(int count, const std::vector<std::string>& extraArgs,
                            const std::string& freezeAfter = "6.6");
    // Kills the watchdogs; what the first printed, when its output came to the test.
    RunResult stopWatchdog();

    // Running copies of the app (zombies excluded), ascending; reaps those that have ended.
    // A copy runs the app's program file or was started as its path (the first words of its
    // command line name it: a link's target run as the app, a script under its interpreter).
    std::vector<pid_t> appPids();
    // Waits for exactly one running copy that is not `other`; nothing on time-out.
    std::optional<pid_t> waitForApp(double seconds, pid_t other = 0);
    bool waitForNoApp(double seconds);

    std::string logText() const;
    // Lines of the log containing `text`.
    std::vector<std::string> logLines(const std::string& text) const;
    // Waits until the log holds at least `count` lines containing `text`.
    bool waitForLog(const std::string& text, size_t count, double seconds) const;
};

// Processes whose executable is `program` or whose first three command-line words name it,
// but for the children of such a process that have not yet run a program of their own.
std::vector<pid_t> runningCopies(const std::string& program);

// Seconds since 1970 of a log line's leading time stamp.
long long logStamp(const std::string& line);

}  // namespace ostrel::test
