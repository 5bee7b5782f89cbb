#include "platform/workspace.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <map>
#include <system_error>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/bundle.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/runloop.h"

namespace ostrel::platform {

namespace {

RunningApplication applicationEntry(const std::string& bundle, pid_t pid) {
    RunningApplication app;
    app.bundlePath = bundle;
    app.pid = pid;
    app.launchDate = processStartTime(pid);
    app.terminated = processIsZombie(pid);
    return app;
}

struct BundleFacts {
    std::optional<std::string> identifier;
    std::optional<std::optional<ProgramLaunch>> program;  // looked up when first needed
};

using BundleCache = std::map<std::string, BundleFacts>;

// The nearest folder named ".app" above a path, found in its text: the path a process was
// started as may pass through a link that leads out of the bundle.
std::optional<std::string> bundleAbove(const std::string& path) {
    if (!path.starts_with('/') || path.find(".app/") == std::string::npos) return std::nullopt;
    for (std::string current = absolutePath(path); current != "/";) {
        current = parentPath(current);
        if (pathExtension(current) == "app") return resolvedPath(current);
    }
    return std::nullopt;
}

std::optional<RunningApplication> applicationOf(const ProcessImage& process, const std::string& bundleIdentifier,
                                                BundleCache& bundles) {
    std::vector<std::string> starts;
    if (process.executable && process.executable->find(".app/") != std::string::npos)
        starts.push_back(*process.executable);
    else
        // A link's target or an interpreter outside any bundle: the bundle shows only in the
        // words it was started with, the program's or, after an interpreter, the script's.
        starts = processArguments(process.pid, 3);
    for (const std::string& start : starts) {
        auto bundle = bundleAbove(start);
        if (!bundle) continue;
        auto known = bundles.find(*bundle);
        if (known == bundles.end())
            known = bundles.emplace(*bundle, BundleFacts{platform::bundleIdentifier(*bundle), std::nullopt}).first;
        BundleFacts& facts = known->second;
        if (facts.identifier != bundleIdentifier) continue;
        // The executable is looked up only in bundles of the identifier asked for.
        if (!facts.program) facts.program = bundleProgramLaunch(*bundle);
        // Other programs inside the bundle (helpers, this watchdog) are not the application.
        if (*facts.program && startedAs(process, **facts.program)) return applicationEntry(*bundle, process.pid);
    }
    return std::nullopt;
}

struct BundleProgram {
    std::string bundle;
    ProgramLaunch program;
};

std::optional<BundleProgram> bundleProgram(const std::string& bundlePath) {
    if (!bundleIdentifier(bundlePath)) return std::nullopt;
    auto program = bundleProgramLaunch(bundlePath);
    if (!program) return std::nullopt;
    return BundleProgram{resolvedPath(bundlePath), std::move(*program)};
}

}  // namespace

std::optional<ProgramLaunch> bundleProgramLaunch(const std::string& bundlePath) {
    auto name = bundleInfoString(bundlePath, "CFBundleExecutable");
    if (!name || name->empty()) return std::nullopt;
    return programLaunch(bundlePath + "/Contents/MacOS/" + *name);
}

std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) {
    return runningApplications(bundleIdentifier, processImages());
}

std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier,
                                                    const std::vector<ProcessImage>& table) {
    std::vector<RunningApplication> apps;
    // One scan reads each bundle's Info.plist once, however many of its processes run.
    BundleCache bundles;
    for (const ProcessImage& process : table)
        if (auto app = applicationOf(process, bundleIdentifier, bundles)) apps.push_back(std::move(*app));
    return apps;
}

std::vector<RunningApplication> runningApplicationsOfBundle(const std::string& bundlePath,
                                                            const std::vector<ProcessImage>& table) {
    std::vector<RunningApplication> apps;
    auto wanted = bundleProgram(bundlePath);
    if (!wanted) return apps;
    for (const ProcessImage& process : table)
        if (startedAs(process, wanted->program)) apps.push_back(applicationEntry(wanted->bundle, process.pid));
    return apps;
}

std::optional<RunningApplication> runningApplicationOf(pid_t pid, const std::string& bundlePath) {
    if (pid <= 0) return std::nullopt;
    auto wanted = bundleProgram(bundlePath);
    if (!wanted || !startedAs(ProcessImage{pid, executablePath(pid)}, wanted->program)) return std::nullopt;
    return applicationEntry(wanted->bundle, pid);
}

void forceTerminate(const RunningApplication& app) {
    if (app.pid > 0) kill(app.pid, SIGKILL);
}

namespace {

bool cannotOpen(const std::string& bundlePath, const std::string& reason, std::string* error) {
    if (error) *error = "The application " + lastPathComponent(bundlePath) + " cannot be opened: " + reason + ".";
    return false;
}

// How long an opener waits for its turn before it opens without one: the lock is held only
// for the moments of one open, so a holder that keeps it longer has stopped (a suspended
// process); the check for a running copy still comes first.
constexpr double kLockWaitSeconds = 5;
// How long a started copy may take to show as the application (its exec is already done,
// only its command line is still being laid out).
constexpr double kShowWaitSeconds = 2;
constexpr useconds_t kPollMicroseconds = 2000;

// The openers' lock: on the bundle's own folder, the one file every opener of this bundle
// reaches whatever its home or its way to the bundle, and that opening creates nothing for.
// -1 when the folder cannot be opened or the turn does not come; the open goes on then.
int takeOpenersTurn(const std::string& bundlePath) {
    int fd = open(bundlePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    for (double waited = 0; waited < kLockWaitSeconds; waited += kPollMicroseconds / 1e6) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        usleep(kPollMicroseconds);
    }
    close(fd);
    return -1;
}

// Until the started process shows as the application, or has ended: only then does the next
// opener's check see it.
void waitUntilShown(pid_t pid, const ProgramLaunch& program) {
    for (double waited = 0; waited < kShowWaitSeconds; waited += kPollMicroseconds / 1e6) {
        if (startedAs(ProcessImage{pid, executablePath(pid)}, program) || kill(pid, 0) != 0 || processIsZombie(pid))
            return;
        usleep(kPollMicroseconds);
    }
}

// The middle process, forked by the opener: it starts a new session and leaves at once, so
// the application is nobody's child here and leaves no zombie behind in its opener. It
// reports the application's pid first. Only async-signal-safe calls from here on.
[[noreturn]] void startDetached(const std::string& program, char** argv, int readFd, int reportFd) {
    close(readFd);
    setsid();
    pid_t app = fork();
    if (app != 0) {
        if (app > 0) (void)!write(reportFd, &app, sizeof app);
        _exit(app < 0 ? 1 : 0);
    }
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (null > 2) close(null);
    }
    // Nothing of the opener but the environment reaches the application.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // An ignored signal stays ignored across exec, and a blocked one stays blocked: the
    // application starts with every disposition at its default and an empty mask, as
    // from the system's own launcher. The kernel is asked directly, because the C library
    // refuses to touch the signals it reserves for itself, and an opener started by
    // posix_spawn has those ignored. An all-zero action is the default disposition with
    // no flags and an empty mask, whatever the architecture's layout of the structure.
    const unsigned long defaultAction[8] = {};
    for (int signal = 1; signal < NSIG; ++signal) syscall(SYS_rt_sigaction, signal, defaultAction, nullptr, NSIG / 8);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir("/") != 0) {}
    execv(program.c_str(), argv);
    int failed = -errno;  // negative, told apart from the pid whichever comes first
    (void)!write(reportFd, &failed, sizeof failed);
    _exit(127);
}

struct StartReport {
    pid_t app = -1;    // from the middle process
    int childErr = 0;  // from the application, when its exec failed
};

// The application's pid from the middle process, and an errno (negated) from the application
// when its exec failed; the pipe closes on a successful exec.
StartReport readStartReport(int fd) {
    static_assert(sizeof(pid_t) == sizeof(int));
    StartReport report;
    int word = 0;
    size_t got = 0;
    for (int words = 0; words < 2;) {
        ssize_t n = read(fd, reinterpret_cast<char*>(&word) + got, sizeof word - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (got < sizeof word) continue;
        if (word > 0) report.app = word;
        else report.childErr = -word;
        got = 0;
        ++words;
    }
    return report;
}

struct Turn {
    int fd;
    ~Turn() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

bool openApplication(const std::string& bundlePath, std::string* error) {
    auto name = bundleInfoString(bundlePath, "CFBundleExecutable");
    if (!name || name->empty()) return cannotOpen(bundlePath, "it names no executable", error);
    // Started as its path in the bundle, links not resolved: a link's target may also run on its
    // own, and the path started as is what tells the application apart.
    std::string program = absolutePath(bundlePath) + "/Contents/MacOS/" + *name;
    ProgramLaunch launch = programLaunch(program);

    Turn turn{takeOpenersTurn(bundlePath)};
    // As on the Mac, opening an application that already runs from this bundle starts
    // no second copy: the running one is the answer.
    for (const RunningApplication& app : runningApplicationsOfBundle(bundlePath, processImages()))
        if (!app.terminated) return true;
    if (access(program.c_str(), X_OK) != 0) return cannotOpen(bundlePath, std::strerror(errno), error);

    // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
    char* argv[] = {program.data(), nullptr};
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return cannotOpen(bundlePath, std::strerror(errno), error);

    pid_t middle = fork();
    if (middle < 0) {
        int err = errno;
        close(report[0]);
        close(report[1]);
        return cannotOpen(bundlePath, std::strerror(err), error);
    }
    if (middle == 0) startDetached(program, argv, report[0], report[1]);
    close(report[1]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {}
    StartReport started = readStartReport(report[0]);
    close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || started.app <= 0)
        return cannotOpen(bundlePath, "no process could be started", error);
    if (started.childErr != 0) return cannotOpen(bundlePath, std::strerror(started.childErr), error);
    // What it is started as, it stays for this process: a program it becomes in the same
    // process (the interpreter env finds for a script) may show nothing of the bundle.
    noteStartedAs(started.app, launch);
    waitUntilShown(started.app, launch);
    return true;
}

void openApplicationInBackground(const std::string& bundlePath,
                                 std::function<void(bool opened, const std::string& error)> completion) {
    using Completion = std::function<void(bool, const std::string&)>;
    auto report = [](Completion completion, bool opened, std::string error) {
        postToMainLoop(
            [completion = std::move(completion), opened, error = std::move(error)]() { completion(opened, error); });
    };
    try {
        std::thread([bundlePath, completion, report]() mutable {
            std::string error;
            bool opened = openApplication(bundlePath, &error);
            report(std::move(completion), opened, std::move(error));
        }).detach();
    } catch (const std::system_error& failure) {
        // No thread can be started now (a process limit): the open fails as any other would.
        std::string error;
        cannotOpen(bundlePath, failure.code().message(), &error);
        report(std::move(completion), false, std::move(error));
    }
}

}  // namespace ostrel::platform
