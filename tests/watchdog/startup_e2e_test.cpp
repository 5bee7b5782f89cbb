// Start-up as the program runs it: the passive states, --print-app-program, the "watching"
// line, and what is printed against what is logged.

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/print_case.h"
#include "tests/watchdog/watched_app.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

// The program file is written whether or not the plist names it. With `withExecutable` false the
// bundle thus differs only in the missing CFBundleExecutable key, and a test can tell "no key"
// from "no file".
void writeBundle(const std::string& bundle, bool withExecutable) {
    writeFile(bundle + "/Contents/Info.plist",
              std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                          "<string>test.ostrel.watchdog.startup</string>") +
                  (withExecutable ? "<key>CFBundleExecutable</key><string>Ostrel</string>" : "") + "</dict></plist>");
    writeFile(bundle + "/Contents/MacOS/Ostrel", "");
}

// Reads standard output of a running child until a line feed arrives or time runs out.
std::string firstLine(const Started& child, double seconds) {
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd fd{child.outFd, POLLIN, 0};
        // Waiting at most 100 ms at a time lets the loop look at the deadline again even when the
        // child prints nothing.
        if (poll(&fd, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = read(child.outFd, buf, sizeof buf);
        // End of output or a read error ends the wait early; the caller gets whatever had arrived,
        // possibly without a line feed.
        if (n <= 0) break;
        // A read takes all that is ready, up to 4096 bytes, so text after the first line feed is
        // kept too and makes the caller's exact comparison fail.
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// Both `args` and `line` go through expand(), since the temporary paths are known only once the
// test runs.
struct PassiveCase {
    std::string name;
    std::string copyAt;  // where the watchdog's copy runs from, under the temporary folder
    std::vector<std::string> args;
    std::string line;  // "$E" stands for the copy's path, "$T" for the temporary folder
};
using ostrel::test::PrintTo;  // the cases print as their name

class Passive : public testing::TestWithParam<PassiveCase> {};

// Each search starts again from the beginning, so the loops end only if `exe` holds no "$E" and
// `dir` no "$T". With `dir` /tmp/a, "$T/Folder" becomes "/tmp/a/Folder".
std::string expand(std::string text, const std::string& dir, const std::string& exe) {
    for (size_t at; (at = text.find("$E")) != std::string::npos;) text.replace(at, 2, exe);
    for (size_t at; (at = text.find("$T")) != std::string::npos;) text.replace(at, 2, dir);
    return text;
}

TEST_P(Passive, PrintsOneLineAndStaysAliveDoingNothing) {
    const PassiveCase& c = GetParam();
    TempDir dir;
    writeBundle(dir / "Build/Ostrel.app", true);
    // The folder really exists, so the case that passes it to --app is turned down for its missing
    // .app extension, not for a missing path.
    fs::create_directories(dir / "Folder");
    std::string exe = dir / c.copyAt;
    fs::create_directories(fs::path(exe).parent_path());
    fs::copy_file(watchdogPath(), exe);
    RunOptions options;
    for (const auto& arg : c.args) options.args.push_back(expand(arg, dir.path, exe));
    // This folder is named but never created, so finding it at the end means the watchdog wrote
    // there.
    options.env["HOME"] = dir / "home";
    Started child = startProgram(exe, options);
    std::string line = firstLine(child, 10);
    // Time for a second line to be printed, or for the process to end, before either is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // With WNOHANG, waitpid gives 0 while the child still runs; a child that had ended would give
    // its pid instead.
    bool alive = waitpid(child.pid, nullptr, WNOHANG) == 0;
    kill(child.pid, SIGKILL);
    // firstLine() has already taken the first line from the pipe, so `result.out` holds only what
    // came later.
    RunResult result = finishProgram(child, "", 10);
    EXPECT_EQ(line, expand(c.line, dir.path, exe) + "\n");
    EXPECT_TRUE(alive);
    EXPECT_EQ(result.out, "");  // nothing more after the one line
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(dir / "home"));  // no log, no support folder
}

// The process must stay alive even where its line says "stopping". In the last two cases the
// bundle lies under Build, not in the Applications folder of HOME; neither a bare --app nor
// --print-app-program gets past that check.
INSTANTIATE_TEST_SUITE_P(
    States, Passive,
    testing::Values(
        PassiveCase{"outside_any_bundle",
                    "loose/OstrelWatchdog",
                    {},
                    "OstrelWatchdog: no app to watch (running from $E); stopping"},
        PassiveCase{"app_option_without_app_extension",
                    "loose/OstrelWatchdog",
                    {"--app", "$T/Folder"},
                    "OstrelWatchdog: no app to watch (running from $E); stopping"},
        PassiveCase{"uninstalled_copy",
                    "Build/Ostrel.app/Contents/MacOS/OstrelWatchdog",
                    {"--app"},
                    "OstrelWatchdog: $T/Build/Ostrel.app is not the installed copy; staying out of the way"},
        PassiveCase{"uninstalled_copy_asked_for_its_program",
                    "Build/Ostrel.app/Contents/MacOS/OstrelWatchdog",
                    {"--print-app-program"},
                    "OstrelWatchdog: $T/Build/Ostrel.app is not the installed copy; staying out of the way"}));

TEST(Startup, PrintAppProgramPrintsThePathOrNoneAndExits) {
    TempDir dir;
    writeBundle(dir / "home/Applications/Ostrel.app", true);
    writeBundle(dir / "NoExe.app", false);
    std::string installed = dir / "home/Applications/Ostrel.app/Contents/MacOS/OstrelWatchdog";
    // The copy needs the Contents/MacOS folder that writeBundle() has made.
    fs::copy_file(watchdogPath(), installed);

    RunOptions options;
    options.env["HOME"] = dir / "home";
    options.timeoutSeconds = 20;
    options.args = {"--print-app-program"};
    RunResult own = runProgram(installed, options);  // the installed copy watches its own bundle
    EXPECT_EQ(own.status, 0);
    EXPECT_EQ(own.out, dir / "home/Applications/Ostrel.app/Contents/MacOS/Ostrel\n");

    // This bundle does have a file at Contents/MacOS/Ostrel, so "none" comes from the plist
    // lacking the key. It is still an answer, with status 0 and nothing on standard error.
    options.args = {"--app", dir / "NoExe.app", "--print-app-program"};
    RunResult none = runProgram(watchdogPath(), options);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "none\n");
    EXPECT_EQ(none.err, "");
}

// `value` is the text handed to the watchdog, `shown` the seconds its "watching" line must give.
struct FreezeCase {
    std::string name;
    std::string value;
    std::string shown;
};

class WatchingLine : public testing::TestWithParam<FreezeCase> {};

TEST_P(WatchingLine, ShowsTheFreezeAfterInWholeSeconds) {
    WatchedApp w;
    w.startWatchdog({}, GetParam().value);
    ASSERT_TRUE(w.waitForLog("watching ", 1, 10));
    w.stopWatchdog();
    auto lines = w.logLines("watching ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_GT(logStamp(lines[0]), 0);
    // The message starts at position 21, behind the time stamp, and is compared to the end of the
    // line.
    EXPECT_EQ(lines[0].substr(21), "watching " + w.bundle + " (freeze after " + GetParam().shown + " s)");
}

// A fraction is cut, not rounded: 2.9 shows as 2. Text that is not wholly a finite number, even "
// 30" with its leading space, gives 20.
INSTANTIATE_TEST_SUITE_P(Values, WatchingLine,
                         testing::Values(FreezeCase{"fraction", "2.9", "2"}, FreezeCase{"word", "abc", "20"},
                                         FreezeCase{"leading_space", " 30", "20"}, FreezeCase{"thirty", "30", "30"},
                                         FreezeCase{"infinite", "inf", "20"}, FreezeCase{"not_a_number", "nan", "20"}));

TEST(Startup, PrintedLinesMatchTheLog) {
    WatchedApp w;
    w.startWatchdog({});
    ASSERT_TRUE(w.waitForApp(15).has_value());
    // The app's process can be seen before its "opening" line is in the log, so both are awaited
    // before the kill.
    ASSERT_TRUE(w.waitForLog("opening ", 1, 5));
    kill(w.watchdog->pid, SIGKILL);
    RunResult result = finishProgram(*w.watchdog, "", 10);
    // The process has already been collected, so `w` must not keep a handle to it.
    w.watchdog.reset();
    // The whole texts are compared, time stamps included, so each line has to be the same in both
    // places.
    EXPECT_EQ(result.out, w.logText());
    EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace ostrel::test
