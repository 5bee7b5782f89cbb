#pragma once
// The workspace: running applications of a bundle, and opening an application.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/process.h"

namespace ostrel::platform {

struct RunningApplication {
    std::string bundlePath;
    pid_t pid = 0;
    std::optional<std::chrono::system_clock::time_point> launchDate;
    bool terminated = false;
};

// Processes whose executable is the main executable of a bundle with this identifier.
// A bundle is the enclosing ".app" of the process's executable.
std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier);

// The same, from a reading of the process table the caller already holds, so that one reading
// answers several questions.
std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier,
                                                    const std::vector<ProcessImage>& table);

// The running application of this identifier that is the process `pid`, if it is one: the same
// entry runningApplications would list for it, without a scan of every process.
std::optional<RunningApplication> runningApplicationOf(pid_t pid, const std::string& bundleIdentifier);

// SIGKILL; the result is not reported.
void forceTerminate(const RunningApplication& app);

// Starts the bundle's executable detached (new session, standard streams on /dev/null) and returns once it is
// started: an error text when it could not be started, nothing on success. When the application already runs
// from this bundle, nothing is started and that counts as success.
std::optional<std::string> openApplication(const std::string& bundlePath);

// The same, with the completion reported on the main loop (runloop.h).
void openApplicationInBackground(const std::string& bundlePath,
                                 std::function<void(std::optional<std::string> error)> completion);

}  // namespace ostrel::platform
