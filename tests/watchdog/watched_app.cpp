#include "tests/watchdog/watched_app.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/process.h"

namespace ostrel::test {

namespace fs = std::filesystem;

std::string watchdogPath() { return std::string(OSTREL_MACOS_DIR) + "/OstrelWatchdog"; }
std::string standInAppPath() { return std::string(OSTREL_MACOS_DIR) + "/Ostrel"; }

namespace {

template <typename Pred>
bool waitUntil(Pred pred, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts and a wait of 0 seconds tests once.
    return pred();
}

// Tells apart several WatchedApp objects in one process; the pid in the identifier tells apart the
// processes.
int sequence = 0;

// The first words of a process's command line, read here rather than through the platform
// layer under test.
std::vector<std::string> commandWords(pid_t pid) {
    // The kernel separates the words with NUL bytes. A process that has already gone gives an
    // empty list, which matches no program.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; words.size() < 3 && std::getline(in, word, '\0');) words.push_back(word);
    return words;
}

}  // namespace

std::vector<pid_t> runningCopies(const std::string& program) {
    std::vector<pid_t> found;
    for (pid_t pid : platform::allProcessIds()) {
        auto words = commandWords(pid);
        if (platform::executablePath(pid) == program || std::find(words.begin(), words.end(), program) != words.end())
            found.push_back(pid);
    }
    // A script's shell forks for each command it runs, and until the exec the child looks
    // like the script: it is part of its copy, not another one.
    std::vector<pid_t> copies;
    for (pid_t pid : found) {
        auto entry = platform::processEntry(pid);
        if (!entry || std::find(found.begin(), found.end(), entry->parentPid) == found.end()) copies.push_back(pid);
    }
    return copies;
}

namespace {

// A process of its own session that outlives this test if it is killed, and then ends the
// watchdog and every copy of the app and removes the folder. It reads the watchdog's pid from
// the pipe; a 0 means the test cleaned up itself.
pid_t startGuardian(const std::string& folder, const std::string& appProgram, int& writeFd) {
    int fds[2];
    // Close-on-exec keeps the write end out of the programs started later. If a watchdog held it,
    // the guardian would see no end of file when the test dies.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid != 0) {
        close(fds[0]);
        writeFd = fds[1];
        return pid;
    }
    // The child must drop its own write end too, or its read below would wait forever.
    close(fds[1]);
    setsid();
    int null = open("/dev/null", O_RDWR);  // let go of the test runner's output pipes
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    std::vector<pid_t> watchdogs;
    pid_t next = 0;
    // A read returns 0 once the test has gone, and that ends the loop. Every pid received until
    // then is remembered.
    while (read(fds[0], &next, sizeof next) == static_cast<ssize_t>(sizeof next)) {
        if (next == 0) _exit(0);
        watchdogs.push_back(next);
    }
    // Watchdogs go first so that they cannot reopen the app; the rounds below then take about a
    // second to catch copies that start late.
    for (pid_t dog : watchdogs) kill(dog, SIGKILL);
    for (int round = 0; round < 20; ++round) {
        for (pid_t app : runningCopies(appProgram)) kill(app, SIGKILL);
        usleep(50000);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    // Leaves without running the exit handlers and destructors that the fork copied from the test.
    _exit(0);
}

}  // namespace

WatchedApp::WatchedApp() {
    // The watchdog opens the app detached; as subreaper this test adopts it and can reap it
    // once it is killed.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    home = dir / "home";
    bundle = dir / "Apps/Ostrel.app";
    appProgram = bundle + "/Contents/MacOS/Ostrel";
    // With pid 4211, the second object gets "test.ostrel.watchdog.4211.2".
    identifier = "test.ostrel.watchdog." + std::to_string(getpid()) + "." + std::to_string(++sequence);
    std::string support = home + "/Library/Application Support/Ostrel";
    heartbeat = support + "/heartbeat";
    quitMarker = support + "/quit-on-purpose";
    log = dir / "watchdog.log";
    writeFile(bundle + "/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>" +
                  identifier +
                  "</string>"
                  "<key>CFBundleExecutable</key><string>Ostrel</string></dict></plist>\n");
    // A copy, not a link: the kernel reports a process's executable with links resolved.
    fs::create_directories(bundle + "/Contents/MacOS");
    fs::copy_file(standInAppPath(), appProgram);
    fs::create_directories(support);
    // Forked after the paths are final, because the child works on its own copy of them.
    guardian = startGuardian(dir.path, appProgram, guardianFd);
}

WatchedApp::~WatchedApp() {
    stopWatchdog();
    // A request in flight when the watchdog died may still start one more copy.
    std::vector<pid_t> killed;
    for (int quiet = 0; quiet < 5;) {
        auto pids = appPids();
        for (pid_t pid : pids) {
            // An opened copy leads a session of its own: its group holds what it started.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            killed.push_back(pid);
        }
        quiet = pids.empty() ? quiet + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Adopted copies are reaped here; for any other, waitpid fails at once.
    for (pid_t pid : killed) waitpid(pid, nullptr, 0);
    if (guardianFd >= 0) {
        pid_t done = 0;
        (void)!write(guardianFd, &done, sizeof done);
        close(guardianFd);
    }
    if (guardian > 0) waitpid(guardian, nullptr, 0);
}

namespace {

Started startOneWatchdog(const WatchedApp& w, const std::vector<std::string>& extraArgs,
                         const std::string& freezeAfter) {
    RunOptions options;
    options.args = {"--app", w.bundle, "--freeze-after", freezeAfter};
    if (!w.defaultFiles)
        options.args.insert(options.args.end(),
                            {"--heartbeat", w.heartbeat, "--quit-marker", w.quitMarker, "--log", w.log});
    options.args.insert(options.args.end(), extraArgs.begin(), extraArgs.end());
    for (const auto& [name, value] : w.env) options.env[name] = value;
    // Set after the test's own environment, so an entry there cannot replace the temporary home.
    options.env["HOME"] = w.home;
    options.cwd = w.dir.path;
    std::vector<std::string> words = w.launcher;
    if (!w.outputRedirect.empty()) {
        // The shell replaces itself with the watchdog, which keeps its pid.
        words.insert(words.end(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + w.outputRedirect});
    }
    if (words.empty()) return startProgram(watchdogPath(), options);
    words.push_back(watchdogPath());
    // The first word becomes the program and the rest go before the watchdog's arguments. With
    // only a redirection, the shell gets the watchdog's path as $0 and "--app" and what follows as
    // "$@".
    options.args.insert(options.args.begin(), words.begin() + 1, words.end());
    return startProgram(words[0], options);
}

}  // namespace

void WatchedApp::startWatchdog(const std::vector<std::string>& extraArgs, const std::string& freezeAfter) {
    watchdog = startOneWatchdog(*this, extraArgs, freezeAfter);
    if (guardianFd >= 0) (void)!write(guardianFd, &watchdog->pid, sizeof watchdog->pid);
}

void WatchedApp::startMoreWatchdogs(int count, const std::vector<std::string>& extraArgs,
                                    const std::string& freezeAfter) {
    for (int i = 0; i < count; ++i) {
        moreWatchdogs.push_back(startOneWatchdog(*this, extraArgs, freezeAfter));
        if (guardianFd >= 0) (void)!write(guardianFd, &moreWatchdogs.back().pid, sizeof(pid_t));
    }
}

// Can be called repeatedly: with no watchdog left it returns an empty result, which lets the
// destructor call it after a test already has. SIGKILL also ends a watchdog that is suspended.
RunResult WatchedApp::stopWatchdog() {
    for (Started& other : moreWatchdogs) {
        kill(other.pid, SIGKILL);
        finishProgram(other, "", 10);
    }
    moreWatchdogs.clear();
    if (!watchdog) return {};
    kill(watchdog->pid, SIGKILL);
    RunResult result = finishProgram(*watchdog, "", 10);
    watchdog.reset();
    return result;
}

std::vector<pid_t> WatchedApp::appPids() {
    // Reaps ended copies without blocking and discards their status. A test that wants to know how
    // a copy ended must call waitpid before it calls this again.
    for (pid_t pid : appPidsSeen) waitpid(pid, nullptr, WNOHANG);
    std::vector<pid_t> found = runningCopies(appProgram);
    for (pid_t pid : found)
        if (std::find(appPidsSeen.begin(), appPidsSeen.end(), pid) == appPidsSeen.end()) appPidsSeen.push_back(pid);
    return found;
}

std::optional<pid_t> WatchedApp::waitForApp(double seconds, pid_t other) {
    std::optional<pid_t> found;
    waitUntil(
        [&] {
            auto pids = appPids();
            // Around a restart the old copy may still be the only one, hence the comparison; the
            // default 0 is no copy's pid.
            if (pids.size() == 1 && pids[0] != other) found = pids[0];
            return found.has_value();
        },
        seconds);
    return found;
}

bool WatchedApp::waitForNoApp(double seconds) {
    return waitUntil([&] { return appPids().empty(); }, seconds);
}

std::string WatchedApp::logText() const { return readFile(log); }

std::vector<std::string> WatchedApp::logLines(const std::string& text) const {
    std::vector<std::string> lines;
    std::istringstream in(logText());
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) lines.push_back(line);
    return lines;
}

bool WatchedApp::waitForLog(const std::string& text, size_t count, double seconds) const {
    return waitUntil([&] { return logLines(text).size() >= count; }, seconds);
}

// Reads the first 20 characters as UTC, whatever the local time zone: "1970-01-01T00:01:05Z" gives
// 65. A line without such a stamp gives -1. Fractions are not kept, so the difference of two
// stamps can be off by nearly a second.
long long logStamp(const std::string& line) {
    std::tm utc{};
    std::istringstream in(line.substr(0, 20));
    in >> std::get_time(&utc, "%Y-%m-%dT%H:%M:%SZ");
    if (in.fail()) return -1;
    return static_cast<long long>(timegm(&utc));
}

}  // namespace ostrel::test
