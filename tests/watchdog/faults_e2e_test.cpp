// Faults met in use, each through the built programs with the setup that shows it: a process
// limit, a program replaced while it runs, several watchdogs on one bundle, a script or a
// link as the bundle's program, another user's copy, a relative HOME, and the stand-in app
// short of threads.
// With --freeze-after 6.6 the launch grace is 10 s; the app's heartbeat comes every 5 s.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/print_case.h"
#include "tests/support/user_database.h"
#include "tests/watchdog/watched_app.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOpening = "opening Ostrel.app: it is not running";

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The most copies of the app seen at once over `seconds`, looking every 10 ms.
size_t mostCopies(WatchedApp& w, double seconds) {
    size_t most = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        most = std::max(most, w.appPids().size());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return most;
}

// A user id of this test's own, so that a process limit counts only its processes; the
// folder and everything in it become that user's.
uid_t ownUser(const WatchedApp& w) {
    uid_t user = 200000 + static_cast<uid_t>(getpid());
    for (const auto& entry : fs::recursive_directory_iterator(w.dir.path)) lchown(entry.path().c_str(), user, user);
    lchown(w.dir.path.c_str(), user, user);
    return user;
}

std::vector<std::string> asUser(uid_t user) {
    std::string id = std::to_string(user);
    return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

void waitForHeartbeat(const WatchedApp& w) {
    struct stat info {};
    for (int i = 0; i < 200 && stat(w.heartbeat.c_str(), &info) != 0; ++i) pause(0.05);
}

void ageFile(const std::string& path, double seconds) {
    writeFile(path, "");
    auto then = fs::file_time_type::clock::now() -
                std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double>(seconds));
    fs::last_write_time(path, then);
}

struct FaultCase {
    std::string name;
    bool needsRoot = false;  // another user, a process limit, a mount namespace
    std::function<void(WatchedApp&)> run;
};
using ostrel::test::PrintTo;  // the cases print as their name

class Fault : public testing::TestWithParam<FaultCase> {};

TEST_P(Fault, ShowsTheRightBehaviour) {
    const FaultCase& c = GetParam();
    if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "taking on another user needs root";
    WatchedApp w;
    c.run(w);
}

// No thread can be started: the open fails like any other, is counted, and the watchdog goes on.
void noThreadForTheOpen(WatchedApp& w) {
    w.launcher = {"/usr/bin/prlimit", "--nproc=1"};
    auto user = asUser(ownUser(w));
    w.launcher.insert(w.launcher.end(), user.begin(), user.end());
    w.startWatchdog({});
    ASSERT_TRUE(w.waitForLog("could not open it (1 of 5): ", 1, 10)) << w.logText();
    pause(2.5);  // another tick
    EXPECT_TRUE(alive(w.watchdog->pid)) << w.logText();
    EXPECT_EQ(w.logLines("opening ").size(), 1u) << w.logText();
    EXPECT_TRUE(w.appPids().empty());
}

// An update puts a new file in the program's place while the app runs: the running copy is
// still the app, and no second copy starts; also when the old file keeps a name elsewhere.
void replacedWhileRunning(WatchedApp& w, const std::vector<std::string>& args, bool secondName = false) {
    w.startWatchdog(args);
    auto pid = w.waitForApp(15);
    ASSERT_TRUE(pid.has_value()) << w.logText();
    waitForHeartbeat(w);
    if (secondName) fs::create_hard_link(w.appProgram, w.dir / "Ostrel in a package store");
    fs::copy_file(standInAppPath(), w.appProgram + ".new");
    fs::rename(w.appProgram + ".new", w.appProgram);
    ASSERT_TRUE(fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe").string().ends_with(" (deleted)"));
    EXPECT_EQ(mostCopies(w, 5), 1u) << w.logText();  // two ticks and more
    EXPECT_EQ(w.appPids(), std::vector<pid_t>{*pid});
    EXPECT_EQ(w.logLines("opening ").size(), 1u) << w.logText();
}

// Three watchdogs on one bundle, started together so that their ticks fall in the same
// moment: the app is opened once at the start and once after each of its deaths.
void severalWatchdogs(WatchedApp& w) {
    constexpr int kDeaths = 2;
    w.startWatchdog({});
    w.startMoreWatchdogs(2, {});
    auto pid = w.waitForApp(15);
    ASSERT_TRUE(pid.has_value()) << w.logText();
    size_t most = mostCopies(w, 2.5);
    for (int death = 1; death <= kDeaths; ++death) {
        kill(*pid, SIGKILL);
        auto next = w.waitForApp(15, *pid);
        ASSERT_TRUE(next.has_value()) << "no reopen after death " << death << "\n" << w.logText();
        pid = next;
        most = std::max(most, mostCopies(w, 2.5));
    }
    EXPECT_EQ(most, 1u) << w.logText();
}

// The app's program as a shell script that keeps the heartbeat, run by `interpreterLine`.
void makeScriptProgram(WatchedApp& w, const std::string& interpreterLine) {
    fs::remove(w.appProgram);
    writeFile(w.appProgram,
              interpreterLine +
                  "\nwhile :; do : > \"$HOME/Library/Application Support/Ostrel/heartbeat\"; sleep 1; done\n");
    fs::permissions(w.appProgram, fs::perms::owner_all);
}

// The program is a shell script: its process runs the shell, and is still the app. Through
// env, the shell env starts in the same process is the app as well, also for a watchdog that
// comes after the one that opened it (`restart`).
void scriptProgram(WatchedApp& w, const std::vector<std::string>& args, const std::string& interpreterLine,
                   bool restart = false) {
    makeScriptProgram(w, interpreterLine);
    w.startWatchdog(args);
    auto pid = w.waitForApp(15);
    ASSERT_TRUE(pid.has_value()) << w.logText();
    EXPECT_EQ(mostCopies(w, 5), 1u) << w.logText();
    if (restart) {
        w.stopWatchdog();
        w.startWatchdog(args);
        EXPECT_EQ(mostCopies(w, 3), 1u) << w.logText();  // its first tick and the next
    }
    EXPECT_EQ(w.appPids(), std::vector<pid_t>{*pid});
    EXPECT_EQ(w.logLines("opening ").size(), 1u) << w.logText();
}

// Another script runs with the app's path as its argument, under the same shell: the words
// before the path are not the app's "#!" line, so it is not the app. The app is opened at
// once, and the other script is left alone.
void scriptGivenTheAppsPath(WatchedApp& w) {
    makeScriptProgram(w, "#!/bin/sh -e");
    writeFile(w.dir / "checker.sh", "while read line; do :; done\n");  // no child of its own
    RunOptions options;
    options.args = {"checker.sh", w.appProgram};
    options.cwd = w.dir.path;
    Started checker = startProgram("/bin/sh", options);
    w.startWatchdog({});
    EXPECT_TRUE(w.waitForLog(kOpening, 1, 6)) << w.logText();
    pause(1);
    EXPECT_TRUE(alive(checker.pid)) << w.logText();
    EXPECT_TRUE(w.logLines("stopping").empty()) << w.logText();
    EXPECT_EQ(finishProgram(checker, "", 10).status, 0);  // its input closed, it ends by itself
}

// Another user runs the same bundle's program (the bundle is theirs, readable by all), and the
// heartbeat is an hour old: a watchdog run as root counts only root's processes. Its own app is
// opened at once, and the other user's copy is never stopped.
void anotherUsersCopy(WatchedApp& w) {
    uid_t user = ownUser(w);
    RunOptions options;
    auto as = asUser(user);
    options.args.assign(as.begin() + 1, as.end());
    options.args.insert(options.args.end(), {w.appProgram, "--socket", w.dir / "theirs.sock", "--heartbeat",
                                             w.dir / "their-heartbeat", "--quit-marker", w.dir / "their-quit"});
    Started theirs = startProgram(as[0], options);
    for (int i = 0; i < 200 && !fs::exists(w.dir / "their-heartbeat"); ++i) pause(0.05);
    ageFile(w.heartbeat, 3600);
    w.startWatchdog({});
    EXPECT_TRUE(w.waitForLog(kOpening, 1, 10)) << w.logText();
    auto ownCopies = [&] {
        size_t own = 0;
        for (pid_t pid : w.appPids()) {
            struct stat info {};
            if (stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == getuid()) ++own;
        }
        return own;
    };
    for (int i = 0; i < 100 && ownCopies() == 0; ++i) pause(0.05);
    EXPECT_EQ(ownCopies(), 1u) << w.logText();
    EXPECT_TRUE(alive(theirs.pid)) << w.logText();
    EXPECT_TRUE(w.logLines("stopping").empty()) << w.logText();
    kill(theirs.pid, SIGKILL);
    EXPECT_EQ(finishProgram(theirs, "", 10).status, 128 + SIGKILL);  // by this test, not by the watchdog
}

// The program is a link to a binary that also runs on its own, unrelated to the app, and the
// heartbeat is an hour old: that run is not the app, so the app is opened through the link,
// and the unrelated run is left alone (past the launch grace too, when `pastGrace`).
void linkToASharedBinary(WatchedApp& w, const std::vector<std::string>& args, bool pastGrace) {
    std::string shared = w.dir / "shared/Ostrel";
    fs::create_directories(fs::path(shared).parent_path());
    fs::copy_file(standInAppPath(), shared);
    fs::remove(w.appProgram);
    fs::create_symlink(shared, w.appProgram);
    RunOptions options;
    options.args = {"--socket",      w.dir / "other.sock", "--heartbeat", w.dir / "other-heartbeat",
                    "--quit-marker", w.dir / "other-quit"};
    Started unrelated = startProgram(shared, options);
    for (int i = 0; i < 200 && !fs::exists(w.dir / "other-heartbeat"); ++i) pause(0.05);
    ageFile(w.heartbeat, 3600);  // until the app is opened, nothing keeps it fresh
    w.startWatchdog(args);
    EXPECT_TRUE(w.waitForLog(kOpening, 1, 10)) << w.logText();
    auto app = w.waitForApp(10);
    EXPECT_TRUE(app.has_value()) << w.logText();
    if (pastGrace) pause(14);
    EXPECT_TRUE(alive(unrelated.pid)) << w.logText();
    EXPECT_TRUE(w.logLines("(pid " + std::to_string(unrelated.pid) + ")").empty()) << w.logText();
    kill(unrelated.pid, SIGKILL);
    RunResult ended = finishProgram(unrelated, "", 10);
    EXPECT_EQ(ended.status, 128 + SIGKILL);  // by this test, not by the watchdog
}

// HOME is a relative path, the watchdog's current folder is not the app's: both take the home
// from the user database instead, so the watchdog reads the heartbeat the app keeps. The user
// and its entry are the test's own, in a mount namespace of the watchdog's.
void relativeHome(WatchedApp& w) {
    std::string userHome = w.dir / "user";
    std::string support = userHome + "/Library/Application Support/Ostrel";
    fs::create_directories(support);
    uid_t user = ownUser(w);
    std::ifstream system("/etc/passwd");
    std::string entries((std::istreambuf_iterator<char>(system)), std::istreambuf_iterator<char>());
    std::string passwd = w.dir / "passwd";
    writeFile(passwd, entries + "ostrel-test:x:" + std::to_string(user) + ":" + std::to_string(user) + "::" + userHome +
                          ":/bin/sh\n");
    if (std::string why = privateUserDatabaseUnavailable(); !why.empty()) GTEST_SKIP() << why;
    w.launcher = withUserDatabase(passwd);
    auto as = asUser(user);
    w.launcher.insert(w.launcher.end(), as.begin(), as.end());
    w.defaultFiles = true;
    w.home = "home";  // relative: under the test's folder for the watchdog, under / for the app
    w.log = support + "/watchdog.log";
    w.heartbeat = support + "/heartbeat";
    w.startWatchdog({});
    ASSERT_TRUE(w.waitForLog(kOpening, 1, 10)) << w.logText();
    ASSERT_TRUE(w.waitForApp(10).has_value()) << w.logText();
    waitForHeartbeat(w);
    EXPECT_TRUE(fs::exists(w.heartbeat));
    EXPECT_FALSE(fs::exists(w.dir / "home/Library/Application Support/Ostrel/watchdog.log"));
}

// The stand-in app under a process limit, with many more connections that never write than
// it may have threads: they keep nobody else from an answer.
void appShortOfThreads(WatchedApp& w) {
    constexpr int kSilent = 60;
    std::string socketPath = w.dir / "app.sock";
    uid_t user = ownUser(w);
    std::vector<std::string> words = {"/usr/bin/prlimit", "--nproc=8"};
    auto as = asUser(user);
    words.insert(words.end(), as.begin(), as.end());
    words.insert(words.end(), {standInAppPath(), "--socket", socketPath, "--heartbeat", w.dir / "hb", "--quit-marker",
                               w.dir / "quit"});
    RunOptions options;
    options.args.assign(words.begin() + 1, words.end());
    Started app = startProgram(words[0], options);
    for (int i = 0; i < 200 && !fs::exists(w.dir / "hb"); ++i) pause(0.05);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    auto connectOne = [&] {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval wait{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    std::vector<int> silent;
    for (int i = 0; i < kSilent; ++i) silent.push_back(connectOne());
    pause(1);
    EXPECT_TRUE(alive(app.pid));
    int ping = connectOne();
    std::string request = "{\"kind\":\"ping\"}\n";
    ASSERT_EQ(write(ping, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    char answer[64] = {};
    ssize_t got = read(ping, answer, sizeof answer - 1);
    close(ping);
    for (int fd : silent) close(fd);
    EXPECT_EQ(std::string(answer, got > 0 ? size_t(got) : 0), "{\"ok\":true}\n");
    EXPECT_TRUE(alive(app.pid));
    kill(app.pid, SIGTERM);
    EXPECT_EQ(finishProgram(app, "", 10).status, 0);
}

const std::vector<std::string> kListed, kUnlisted = {"--pretend-unlisted"};

INSTANTIATE_TEST_SUITE_P(
    Faults, Fault,
    testing::Values(
        FaultCase{"no_thread_for_the_open", true, noThreadForTheOpen},
        FaultCase{"replaced_while_running", false, [](WatchedApp& w) { replacedWhileRunning(w, kListed); }},
        FaultCase{"replaced_while_running_unlisted", false, [](WatchedApp& w) { replacedWhileRunning(w, kUnlisted); }},
        FaultCase{"several_watchdogs", false, severalWatchdogs},
        FaultCase{"replaced_while_its_file_has_a_second_name", false,
                  [](WatchedApp& w) { replacedWhileRunning(w, kListed, true); }},
        FaultCase{"script_program", false, [](WatchedApp& w) { scriptProgram(w, kListed, "#!/bin/sh"); }},
        FaultCase{"script_program_unlisted", false, [](WatchedApp& w) { scriptProgram(w, kUnlisted, "#!/bin/sh"); }},
        FaultCase{"script_through_env", false,
                  [](WatchedApp& w) { scriptProgram(w, kListed, "#!/usr/bin/env sh", true); }},
        FaultCase{"script_through_env_unlisted", false,
                  [](WatchedApp& w) { scriptProgram(w, kUnlisted, "#!/usr/bin/env sh"); }},
        FaultCase{"script_given_the_apps_path", false, scriptGivenTheAppsPath},
        FaultCase{"another_users_copy", true, anotherUsersCopy},
        FaultCase{"link_to_a_shared_binary", false, [](WatchedApp& w) { linkToASharedBinary(w, kListed, false); }},
        FaultCase{"link_to_a_shared_binary_unlisted", false,
                  [](WatchedApp& w) { linkToASharedBinary(w, kUnlisted, false); }},
        FaultCase{"relative_home", true, relativeHome}, FaultCase{"app_short_of_threads", true, appShortOfThreads}),
    caseName);

// Waits out the launch grace.
INSTANTIATE_TEST_SUITE_P(Soak, Fault,
                         testing::Values(FaultCase{"link_to_a_shared_binary_past_the_grace", false,
                                                   [](WatchedApp& w) { linkToASharedBinary(w, kUnlisted, true); }}),
                         caseName);

// A quit marker left from an earlier run goes at start only when it is a file or an empty
// folder; a folder with something in it is logged and kept whole.
TEST(QuitMarker, OnlyAFileOrAnEmptyFolderIsRemoved) {
    struct Case {
        const char* name;
        // Makes the marker; gives the path of a file of the person's that must survive, if any.
        std::function<std::string(const std::string& marker, const std::string& dir)> make;
        bool removed;
    };
    const Case cases[] = {
        {"a file",
         [](const std::string& m, const std::string&) {
             writeFile(m, "left");
             return std::string();
         },
         true},
        {"an empty folder",
         [](const std::string& m, const std::string&) {
             fs::create_directory(m);
             return std::string();
         },
         true},
        {"a folder holding a file",
         [](const std::string& m, const std::string&) {
             writeFile(m + "/keep", "mine");
             return m + "/keep";
         },
         false},
        {"a link to a folder holding a file: the link goes",
         [](const std::string& m, const std::string& dir) {
             writeFile(dir + "/target/keep", "mine");
             fs::create_directory_symlink(dir + "/target", m);
             return dir + "/target/keep";
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchedApp w;
        std::string kept = c.make(w.quitMarker, w.dir.path);
        w.startWatchdog({});
        ASSERT_TRUE(w.waitForLog("watching ", 1, 10)) << w.logText();
        EXPECT_EQ(!fs::exists(fs::symlink_status(w.quitMarker)), c.removed);
        if (!kept.empty()) {
            EXPECT_EQ(readFile(kept), "mine");
        }
        std::string line = "the quit marker " + w.quitMarker + " is a folder with something in it: left as it is";
        EXPECT_EQ(w.logLines(line).size(), c.removed ? 0u : 1u) << w.logText();
        if (!c.removed) {
            EXPECT_LT(w.logText().find(line), w.logText().find("watching ")) << w.logText();
        }
    }
}

}  // namespace
}  // namespace ostrel::test
