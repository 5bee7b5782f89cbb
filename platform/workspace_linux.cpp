#include "platform/workspace.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <map>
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

struct BundleFacts {
    std::optional<std::string> identifier;
    std::optional<std::optional<std::string>> mainExecutable;  // looked up when first needed
};

using BundleCache = std::map<std::string, BundleFacts>;

std::optional<RunningApplication> applicationOf(pid_t pid, const std::optional<std::string>& exe,
                                               const std::string& bundleIdentifier, BundleCache& bundles) {
    if (!exe || exe->find(".app/") == std::string::npos) return std::nullopt;
    auto bundle = enclosingAppBundle(*exe);
    if (!bundle) return std::nullopt;
    auto known = bundles.find(*bundle);
    if (known == bundles.end())
        known = bundles.emplace(*bundle, BundleFacts{platform::bundleIdentifier(*bundle), std::nullopt}).first;
    BundleFacts& facts = known->second;
    if (facts.identifier != bundleIdentifier) return std::nullopt;
    // The executable is looked up only in bundles of the identifier asked for.
    if (!facts.mainExecutable) facts.mainExecutable = bundleExecutablePath(*bundle);
    // Other programs inside the bundle (helpers, this watchdog) are not the application.
    if (*facts.mainExecutable != *exe) return std::nullopt;
    RunningApplication app;
    app.bundlePath = *bundle;
    app.pid = pid;
    app.launchDate = processStartTime(pid);
    app.terminated = processIsZombie(pid);
    return app;
}

}  // namespace

std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) {
    return runningApplications(bundleIdentifier, processImages());
}

std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier,
                                                    const std::vector<ProcessImage>& table) {
    std::vector<RunningApplication> apps;
    // One scan reads each bundle's Info.plist once, however many of its processes run.
    BundleCache bundles;
    for (const ProcessImage& process : table)
        if (auto app = applicationOf(process.pid, process.executable, bundleIdentifier, bundles))
            apps.push_back(std::move(*app));
    return apps;
}

std::optional<RunningApplication> runningApplicationOf(pid_t pid, const std::string& bundleIdentifier) {
    if (pid <= 0) return std::nullopt;
    BundleCache bundles;
    return applicationOf(pid, executablePath(pid), bundleIdentifier, bundles);
}

void forceTerminate(const RunningApplication& app) {
    if (app.pid > 0) kill(app.pid, SIGKILL);
}

namespace {

std::string cannotOpen(const std::string& bundlePath, const std::string& reason) {
    return "The application " + lastPathComponent(bundlePath) + " cannot be opened: " + reason + ".";
}

}  // namespace

std::optional<std::string> openApplication(const std::string& bundlePath) {
    auto executable = bundleExecutablePath(bundlePath);
    if (!executable) return cannotOpen(bundlePath, "it names no executable");
    // As on the Mac, opening an application that already runs from this bundle starts
    // no second copy: the running one is the answer.
    if (auto identifier = bundleIdentifier(bundlePath)) {
        const std::string bundle = resolvedPath(bundlePath);
        for (const RunningApplication& app : runningApplications(*identifier))
            if (!app.terminated && app.bundlePath == bundle) return std::nullopt;
    }
    if (access(executable->c_str(), X_OK) != 0) return cannotOpen(bundlePath, std::strerror(errno));

    // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
    std::string program = *executable;
    char* argv[] = {program.data(), nullptr};
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return cannotOpen(bundlePath, std::strerror(errno));

    pid_t middle = fork();
    if (middle < 0) {
        int err = errno;
        close(report[0]);
        close(report[1]);
        return cannotOpen(bundlePath, std::strerror(err));
    }
    if (middle == 0) {
        // The middle process starts a new session and leaves at once, so the application is
        // nobody's child here and leaves no zombie behind in its opener.
        close(report[0]);
        setsid();
        pid_t app = fork();
        if (app != 0) _exit(app < 0 ? 1 : 0);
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
        for (int signal = 1; signal < NSIG; ++signal)
            syscall(SYS_rt_sigaction, signal, defaultAction, nullptr, NSIG / 8);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir("/") != 0) {}
        execv(program.c_str(), argv);
        int err = errno;
        (void)!write(report[1], &err, sizeof err);
        _exit(127);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {}
    // The report pipe closes on a successful exec; an errno arrives when exec failed.
    int childErr = 0;
    ssize_t got;
    while ((got = read(report[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {}
    close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return cannotOpen(bundlePath, "no process could be started");
    if (got == static_cast<ssize_t>(sizeof childErr)) return cannotOpen(bundlePath, std::strerror(childErr));
    return std::nullopt;
}

void openApplicationInBackground(const std::string& bundlePath,
                                 std::function<void(std::optional<std::string> error)> completion) {
    std::thread([bundlePath, completion = std::move(completion)]() mutable {
        auto error = openApplication(bundlePath);
        postToMainLoop([completion = std::move(completion), error = std::move(error)]() { completion(error); });
    }).detach();
}

}  // namespace ostrel::platform
