// The watchdog against the stand-in app: opening, leaving a healthy app alone, stopping a
// frozen one, the quit marker, the process-table search and a suspended watchdog.
// With --freeze-after 6.6 the launch grace is 10 s; the app's heartbeat comes every 5 s.

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "tests/watchdog/watched_app.h"

namespace ostrel::test {
namespace {

constexpr const char* kOpening = "opening Ostrel.app: it is not running";
constexpr const char* kFrozen = " s: stopping the frozen app";

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

TEST(WatchdogSoak, OpensTheAppAndLeavesAHealthyOneAlone) {
    WatchedApp w;
    w.startWatchdog({});
    auto pid = w.waitForApp(15);
    ASSERT_TRUE(pid.has_value()) << w.logText();
    EXPECT_EQ(w.logLines("watching " + w.bundle + " (freeze after 6 s)").size(), 1u) << w.logText();
    ASSERT_TRUE(w.waitForLog(kOpening, 1, 5));

    pause(16);  // past the grace and more than two freeze windows
    EXPECT_EQ(w.appPids(), std::vector<pid_t>{*pid});
    EXPECT_EQ(w.logLines(kOpening).size(), 1u) << w.logText();
    EXPECT_TRUE(w.logLines(kFrozen).empty()) << w.logText();
    EXPECT_TRUE(exists(w.heartbeat));
}

TEST(WatchdogSoak, FrozenAppIsStoppedAndOpenedAgain) {
    WatchedApp w;
    w.startWatchdog({});
    auto first = w.waitForApp(15);
    ASSERT_TRUE(first.has_value()) << w.logText();
    kill(*first, SIGSTOP);
    ASSERT_TRUE(w.waitForLog(kFrozen, 1, 30)) << w.logText();
    EXPECT_EQ(w.logLines("no heartbeat for ").size(), 1u);
    auto second = w.waitForApp(15, *first);
    ASSERT_TRUE(second.has_value()) << w.logText();
    EXPECT_EQ(w.logLines(kOpening).size(), 2u) << w.logText();
}

TEST(WatchdogSoak, QuitMarkerKeepsTheAppClosed) {
    WatchedApp w;
    writeFile(w.quitMarker, "left from last time");
    w.startWatchdog({});
    ASSERT_TRUE(w.waitForLog("watching ", 1, 10));
    EXPECT_FALSE(exists(w.quitMarker));  // deleted at start, before the "watching" line
    auto pid = w.waitForApp(15);
    ASSERT_TRUE(pid.has_value()) << w.logText();
    ASSERT_TRUE(w.waitForLog(kOpening, 1, 5));
    // The app blocks its signals for its own handling before its first heartbeat.
    for (int i = 0; i < 200 && !exists(w.heartbeat); ++i) pause(0.05);
    ASSERT_TRUE(exists(w.heartbeat));

    kill(*pid, SIGUSR1);  // the person quits the app
    ASSERT_TRUE(w.waitForNoApp(10));
    ASSERT_TRUE(exists(w.quitMarker));
    pause(7);  // three ticks or more
    EXPECT_TRUE(w.appPids().empty());
    EXPECT_EQ(w.logLines("opening ").size(), 1u) << w.logText();
}

TEST(WatchdogSoak, UnlistedAppIsFoundInTheProcessTableAndKilledWhenFrozen) {
    WatchedApp w;
    w.startWatchdog({"--pretend-unlisted"});
    auto first = w.waitForApp(15);
    ASSERT_TRUE(first.has_value()) << w.logText();
    std::string line =
        "macOS does not list Ostrel.app just now, but it is running (pid " + std::to_string(*first) + "): left alone";
    ASSERT_TRUE(w.waitForLog(line, 1, 10)) << w.logText();
    pause(5);  // more ticks of the same episode add no line
    EXPECT_EQ(w.logLines("does not list").size(), 1u) << w.logText();

    kill(*first, SIGSTOP);
    ASSERT_TRUE(w.waitForLog(kFrozen, 1, 30)) << w.logText();
    int status = 0;
    ASSERT_EQ(waitpid(*first, &status, 0), *first);  // adopted by this test, so it can tell how it ended
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    auto second = w.waitForApp(15, *first);
    ASSERT_TRUE(second.has_value()) << w.logText();
    ASSERT_TRUE(w.waitForLog("(pid " + std::to_string(*second) + "): left alone", 1, 10)) << w.logText();
    EXPECT_EQ(w.logLines("does not list").size(), 2u) << w.logText();
}

TEST(WatchdogSoak, FailedOpenIsCountedAndPausesTheNextAttempt) {
    WatchedApp w;
    std::filesystem::permissions(w.appProgram,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    w.startWatchdog({});
    ASSERT_TRUE(w.waitForLog("could not open it (1 of 5): ", 1, 15)) << w.logText();
    pause(6);  // three more ticks find the app not running, within the 60 s pause
    EXPECT_EQ(w.logLines("opening ").size(), 1u) << w.logText();
    EXPECT_EQ(w.logLines("could not open it").size(), 1u) << w.logText();
    EXPECT_TRUE(w.appPids().empty());
}

TEST(WatchdogSoak, SuspendedWatchdogGivesTheAppAFreshWindowWhenContinued) {
    WatchedApp w;
    w.startWatchdog({});
    auto pid = w.waitForApp(15);
    ASSERT_TRUE(pid.has_value()) << w.logText();
    pause(12);  // the launch grace is over: only the heartbeat protects the app now

    // The app stops too, so when the watchdog comes back its heartbeat is already too old.
    kill(*pid, SIGSTOP);
    kill(w.watchdog->pid, SIGSTOP);
    pause(8);
    kill(w.watchdog->pid, SIGCONT);

    ASSERT_TRUE(w.waitForLog(" s asleep: the heartbeat gets a fresh start", 1, 10)) << w.logText();
    auto back = w.logLines("back after ")[0];
    long long gap = std::stoll(back.substr(back.find("back after ") + 11));
    EXPECT_GE(gap, 8) << back;

    // Stopped only once a whole freeze window has passed since the wake.
    ASSERT_TRUE(w.waitForLog(kFrozen, 1, 20)) << w.logText();
    EXPECT_GE(logStamp(w.logLines(kFrozen)[0]) - logStamp(back), 6) << w.logText();
    EXPECT_TRUE(w.waitForApp(15, *pid).has_value()) << w.logText();
}

}  // namespace
}  // namespace ostrel::test
