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

// The bundle's main executable as a process started as it shows in the process table: its path
// in the bundle is Contents/MacOS/<CFBundleExecutable>, links not resolved. Nothing when the
// Info.plist names no executable.
std::optional<ProgramLaunch> bundleProgramLaunch(const std::string& bundlePath);

// Processes started as the main executable of a bundle with this identifier, at whatever path.
// A process's bundle is the enclosing ".app" of its executable or, for one that runs a file
// outside any bundle (a link's target, a script's interpreter), of the path it was started as.
std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier);

// The same, from a reading of the process table the caller already holds, so that one reading
// answers several questions.
std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier,
                                                    const std::vector<ProcessImage>& table);

// The running applications of one bundle, when it has an identifier: the entries
// runningApplications lists for it, found by asking only about its own program.
std::vector<RunningApplication> runningApplicationsOfBundle(const std::string& bundlePath,
                                                            const std::vector<ProcessImage>& table);

// The running application of this bundle that is the process `pid`, if it is one: the same
// entry runningApplicationsOfBundle would list for it, without a scan of every process.
std::optional<RunningApplication> runningApplicationOf(pid_t pid, const std::string& bundlePath);

// SIGKILL; the result is not reported.
void forceTerminate(const RunningApplication& app);

// Starts the bundle's executable detached (new session, standard streams on /dev/null), as its
// path in the bundle, and returns once it is started and shows as the application: true then,
// false with the reason in `error` (when given) when it could not be started. When the application already
// runs from this bundle, nothing is started and that counts as success. Openers in every
// process take turns on a lock on the bundle's folder, so that of several asking at once only
// the first starts a copy and the others find it running.
bool openApplication(const std::string& bundlePath, std::string* error);

// The same, with the outcome reported on the main loop (runloop.h): whether it opened, and the
// reason when it did not. A thread that cannot be started (a process limit) is a failure to
// open, reported the same way.
void openApplicationInBackground(const std::string& bundlePath,
                                 std::function<void(bool opened, const std::string& error)> completion);

}  // namespace ostrel::platform
