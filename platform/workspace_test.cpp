/*
 * Checks the process table and the opening of application bundles against real processes. Bundles
 * are built in a temporary directory around a copy of sleep, a copy of this test program or a file
 * that cannot run. A process is started by startIdle or openApplication, looked up through the
 * listing functions, and later killed and reaped. OSTREL_WORKSPACE_TEST_IDLE is shared by the
 * whole process and inherited by its children, so the tests set it before a start that needs it
 * and unset it afterwards. Tests that reap opened applications first become a child subreaper,
 * because such an application is not their direct child.
 */
#include "platform/workspace.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/bundle.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/runloop.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// A copy of this test program opened as an application idles here instead of running tests:
// the workspace opens applications without arguments, so the environment says what to do.
[[maybe_unused]] const bool kIdleAsApplication = [] {
    // This runs during static initialization, before main and so before any test. Only the
    // presence of the variable counts, not its value. The loop is needed because pause returns
    // after a handled signal.
    if (std::getenv("OSTREL_WORKSPACE_TEST_IDLE") != nullptr)
        for (;;) pause();
    return false;
}();

// runningApplications looks across the whole system, so the pid keeps two simultaneous runs of
// this program apart: "list" in process 4242 gives test.ostrel.workspace.list.4242.
std::string uniqueIdentifier(const char* what) {
    return std::string("test.ostrel.workspace.") + what + "." + std::to_string(getpid());
}

// A bundle whose main executable is a copy (not a link: the kernel resolves links) of `program`.
std::string makeBundle(const std::string& path, const std::string& identifier, const std::string& program,
                       const std::string& executableName = "Main") {
    // The strings go into the XML unescaped, so an identifier or executable name must not contain
    // markup characters such as & or <.
    writeFile(path + "/Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" + identifier +
                  "</string><key>CFBundleExecutable</key><string>" + executableName + "</string></dict></plist>");
    fs::create_directories(path + "/Contents/MacOS");
    // The copy keeps the permission bits of the source: a copy of /bin/sleep can be run, a copy of
    // a plain text file cannot. An existing target makes copy_file throw, so a bundle path serves
    // for one call.
    fs::copy_file(program, path + "/Contents/MacOS/" + executableName);
    return path;
}

// Kills and reaps processes this test started or adopted.
struct Reaper {
    // A pid that has been reaped elsewhere must be taken out of this list, since the kernel may
    // give the number to another process, which the destructor would then kill.
    std::vector<pid_t> pids;
    // SIGKILL cannot be caught or ignored, so the blocking wait for a child ends. The tests
    // declare the Reaper after the TempDir, so the processes are gone before the directory object
    // is destroyed.
    ~Reaper() {
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Starts `program` as a direct child and hands its pid to the reaper. The argument "60" is the
// number of seconds for a copy of sleep; a copy of this test program idles before it looks at
// arguments. `program` must be spelled as /proc reports it, or the wait below runs its full
// length.
pid_t startIdle(const std::string& program, Reaper& reaper) {
    pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
        // Reached only if the exec failed. _exit leaves out the destructors and exit handlers that
        // the child inherited from the test.
        _exit(127);
    }
    reaper.pids.push_back(pid);
    // Wait until the exec has happened, so /proc shows the new executable.
    for (int i = 0; i < 500 && executablePath(pid) != program; ++i) usleep(2000);
    return pid;
}

// Polls every 5 ms until `pred` holds or the time is up. The call after the loop catches a
// condition that came true during the last sleep, and means that `pred` runs at least once even
// with zero seconds.
template <typename Pred>
bool waitFor(Pred pred, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        usleep(5000);
    }
    return pred();
}

TEST(ProcessTable, OwnProcessIsListedWithItsExecutableAndStartTime) {
    auto pids = allProcessIds();
    EXPECT_NE(std::find(pids.begin(), pids.end(), getpid()), pids.end());
    EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
    EXPECT_EQ(executablePath(getpid()), ownExecutablePath());
    // Neither 0 nor -1 names a process that can be looked up, so both must give an empty result
    // instead of a made-up value.
    EXPECT_FALSE(executablePath(0).has_value());
    EXPECT_FALSE(processStartTime(-1).has_value());

    TempDir dir;
    Reaper reaper;
    fs::copy_file("/bin/sleep", dir / "sleeper");
    auto before = std::chrono::system_clock::now();
    pid_t child = startIdle(dir / "sleeper", reaper);
    auto started = processStartTime(child);
    ASSERT_TRUE(started.has_value());
    // Linux counts a process's start in clock ticks since boot, which does not line up exactly
    // with system_clock, hence a second of slack on both sides.
    EXPECT_GT(*started, before - std::chrono::seconds(1));
    EXPECT_LT(*started, std::chrono::system_clock::now() + std::chrono::seconds(1));
    EXPECT_FALSE(processIsZombie(child));
    kill(child, SIGKILL);
    // kill returns before the process has ended, so this has to wait. The zombie stays until the
    // Reaper collects it, so the poll cannot miss the state.
    EXPECT_TRUE(waitFor([&] { return processIsZombie(child); }));
    EXPECT_FALSE(executablePath(child).has_value());  // a zombie has no executable left
}

// Four processes run from three bundles, and two must be listed: the helper is not its bundle's
// main executable, and the stranger has another identifier.
TEST(Workspace, RunningApplicationsAreTheBundlesMainExecutableOnly) {
    TempDir dir;
    Reaper reaper;
    std::string id = uniqueIdentifier("list");
    std::string bundle = makeBundle(dir / "A/Ostrel.app", id, "/bin/sleep");
    fs::copy_file("/bin/sleep", bundle + "/Contents/MacOS/helper");
    std::string other = makeBundle(dir / "B/Ostrel.app", id, "/bin/sleep");
    std::string stranger = makeBundle(dir / "C/Ostrel.app", id + ".other", "/bin/sleep");

    EXPECT_TRUE(runningApplications(id).empty());
    auto before = std::chrono::system_clock::now();
    pid_t main = startIdle(bundle + "/Contents/MacOS/Main", reaper);
    startIdle(bundle + "/Contents/MacOS/helper", reaper);
    pid_t second = startIdle(other + "/Contents/MacOS/Main", reaper);
    startIdle(stranger + "/Contents/MacOS/Main", reaper);

    auto apps = runningApplications(id);
    ASSERT_EQ(apps.size(), 2u);  // the copy at another path is listed too; callers match paths
    // The list is expected in ascending pid order. Pids wrap around, so the later process may have
    // the smaller one: with main 32760 and second 310, the first entry is 310.
    EXPECT_EQ(apps[0].pid, std::min(main, second));
    for (const auto& app : apps) {
        EXPECT_EQ(app.bundlePath, app.pid == main ? bundle : other);
        EXPECT_FALSE(app.terminated);
        ASSERT_TRUE(app.launchDate.has_value());
        EXPECT_GT(*app.launchDate, before - std::chrono::seconds(1));
    }

    // The same entry, asked for one process.
    auto one = runningApplicationOf(main, bundle);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->bundlePath, bundle);
    // Picks the entry by pid, because either process may be first. The loop above has already
    // asserted that both launch dates are present.
    auto listedLaunch = *(apps[0].pid == main ? apps[0] : apps[1]).launchDate;
    ASSERT_TRUE(one->launchDate.has_value());
    EXPECT_LT(std::chrono::abs(*one->launchDate - listedLaunch), std::chrono::milliseconds(10));
    // Three refusals: the same identifier at another path, another identifier, and a process
    // running from outside the bundle.
    EXPECT_FALSE(runningApplicationOf(main, other).has_value());
    EXPECT_FALSE(runningApplicationOf(main, stranger).has_value());
    EXPECT_FALSE(runningApplicationOf(getpid(), bundle).has_value());

    // The killed process remains a zombie of this test until the Reaper runs, so the drop to one
    // entry also shows that zombies are not listed.
    forceTerminate(apps[0]);
    EXPECT_TRUE(waitFor([&] { return runningApplications(id).size() == 1; }));
}

TEST(Workspace, OpenApplicationStartsItDetached) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);  // adopt the opened app, so this test can reap it
    TempDir dir;
    Reaper reaper;
    std::string id = uniqueIdentifier("open");
    std::string bundle = makeBundle(dir / "Ostrel.app", id, *ownExecutablePath());

    setenv("OSTREL_WORKSPACE_TEST_IDLE", "1", 1);
    std::string error;
    bool opened = openApplication(bundle, &error);
    // Unset before the assertion, which returns from the test on failure and would leave the
    // variable set for later tests.
    unsetenv("OSTREL_WORKSPACE_TEST_IDLE");
    ASSERT_TRUE(opened) << error;
    std::vector<RunningApplication> apps;
    // The predicate also stores its result, so `apps` holds the list from the poll that succeeded.
    ASSERT_TRUE(waitFor([&] { return (apps = runningApplications(id)).size() == 1; }));
    pid_t pid = apps[0].pid;
    reaper.pids.push_back(pid);
    EXPECT_EQ(apps[0].bundlePath, bundle);
    // A session of its own separates the application from the terminal session of the process that
    // opened it.
    EXPECT_NE(getsid(pid), getsid(0));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0"), "/dev/null");
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/2"), "/dev/null");
}

// The Mac's open only brings forward an application that runs: a second copy from the
// same bundle never starts. A copy in another bundle is another application.
TEST(Workspace, OpenApplicationStartsNoSecondCopy) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    TempDir dir;
    Reaper reaper;
    std::string id = uniqueIdentifier("second");
    std::string bundle = makeBundle(dir / "Ostrel.app", id, *ownExecutablePath());
    std::string other = makeBundle(dir / "Other/Ostrel.app", id, *ownExecutablePath());
    setenv("OSTREL_WORKSPACE_TEST_IDLE", "1", 1);
    pid_t running = startIdle(bundle + "/Contents/MacOS/Main", reaper);
    std::string error;
    // openApplication returns once the exec has happened, so a started copy would show now.
    EXPECT_TRUE(openApplication(bundle, &error)) << error;
    // Another spelling of the first bundle, with ".." and a trailing slash, must be recognised as
    // the same application. "Other" exists, so the path resolves.
    EXPECT_TRUE(openApplication(dir / "Other/../Ostrel.app/", &error)) << error;
    auto apps = runningApplications(id);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].pid, running);

    EXPECT_TRUE(openApplication(other, &error)) << error;
    unsetenv("OSTREL_WORKSPACE_TEST_IDLE");
    apps = runningApplications(id);
    // The new pids are collected before the count is asserted, so a wrong count still leaves them
    // to the Reaper.
    for (const auto& app : apps)
        if (app.pid != running) reaper.pids.push_back(app.pid);
    ASSERT_EQ(apps.size(), 2u);

    // Once the running copy has ended, opening starts the application again.
    kill(running, SIGKILL);
    // Reaping frees the pid for reuse, so the next line must drop it from the list.
    waitpid(running, nullptr, 0);
    reaper.pids.erase(std::find(reaper.pids.begin(), reaper.pids.end(), running));
    setenv("OSTREL_WORKSPACE_TEST_IDLE", "1", 1);
    EXPECT_TRUE(openApplication(bundle, &error)) << error;
    unsetenv("OSTREL_WORKSPACE_TEST_IDLE");
    apps = runningApplications(id);
    size_t fromBundle = 0;
    // The copy from the other bundle still runs and shares the identifier, so only entries with
    // this bundle's path are counted.
    for (const auto& app : apps) {
        if (app.bundlePath != bundle) continue;
        ++fromBundle;
        reaper.pids.push_back(app.pid);
    }
    EXPECT_EQ(fromBundle, 1u);
}

// Matches the executable's path alone, without bundle or identifier, so it counts copies
// independently of the application listing. The zombie check comes second and drops a process that
// ended after its path was read.
std::vector<pid_t> processesRunning(const std::string& program) {
    std::vector<pid_t> found;
    for (pid_t pid : allProcessIds())
        if (executablePath(pid) == program && !processIsZombie(pid)) found.push_back(pid);
    return found;
}

// Openers in several processes, let go at the same moment: one starts the application, the
// others find it running. Round after round, since a race shows only now and then.
TEST(Workspace, OpenersInSeveralProcessesStartOneCopy) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    constexpr int kRounds = 10, kOpeners = 4;
    TempDir dir;
    Reaper reaper;
    std::string bundle = makeBundle(dir / "Ostrel.app", uniqueIdentifier("race"), *ownExecutablePath());
    std::string program = bundle + "/Contents/MacOS/Main";
    setenv("OSTREL_WORKSPACE_TEST_IDLE", "1", 1);
    for (int round = 0; round < kRounds; ++round) {
        // The pipe is a starting gate: nothing is written to it, and the openers block in read
        // until the last write end is closed.
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> openers;
        for (int i = 0; i < kOpeners; ++i) {
            pid_t opener = fork();
            if (opener == 0) {
                // An opener that kept its inherited write end would hold its own read open for
                // good.
                close(gate[1]);
                char byte;
                (void)!read(gate[0], &byte, 1);  // returns when the gate closes
                std::string error;
                // _exit matters here: a normal exit path could run the inherited TempDir and
                // Reaper destructors on things the parent still uses.
                _exit(openApplication(bundle, &error) ? 0 : 1);
            }
            openers.push_back(opener);
        }
        close(gate[0]);
        // Releases the openers, once those forked last have closed their own copies as well.
        close(gate[1]);
        for (pid_t opener : openers) {
            int status = 0;
            // The copies may be counted only after all openers have finished, since one still at
            // work could start another.
            waitpid(opener, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        auto copies = processesRunning(program);
        EXPECT_EQ(copies.size(), 1u) << "round " << round;
        // Each round must begin with nothing running, so copies are ended here and not left to the
        // Reaper.
        for (pid_t copy : copies) {
            kill(copy, SIGKILL);
            waitpid(copy, nullptr, 0);
        }
    }
    unsetenv("OSTREL_WORKSPACE_TEST_IDLE");
}

// A bundle whose program is a link to a file that also runs on its own: that run is not the
// application, and the application is started as its path in the bundle.
TEST(Workspace, ALinkedProgramIsStartedAsTheBundlesPath) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    TempDir dir;
    Reaper reaper;
    std::string shared = dir / "shared";
    fs::copy_file(*ownExecutablePath(), shared);
    std::string bundle = dir / "Ostrel.app", program = bundle + "/Contents/MacOS/Main";
    std::string id = uniqueIdentifier("link");
    writeFile(bundle + "/Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" + id +
                  "</string><key>CFBundleExecutable</key><string>Main</string></dict></plist>");
    fs::create_directories(bundle + "/Contents/MacOS");
    fs::create_symlink(shared, program);
    setenv("OSTREL_WORKSPACE_TEST_IDLE", "1", 1);
    // Once both run, /proc shows the shared file as the executable of this process and of the
    // application alike, so that path cannot tell them apart.
    pid_t unrelated = startIdle(shared, reaper);
    EXPECT_TRUE(runningApplications(id).empty());
    EXPECT_TRUE(runningApplicationsOfBundle(bundle, processImages()).empty());

    std::string error;
    EXPECT_TRUE(openApplication(bundle, &error)) << error;
    EXPECT_TRUE(openApplication(bundle, &error)) << error;  // the first copy is the answer
    unsetenv("OSTREL_WORKSPACE_TEST_IDLE");
    auto apps = runningApplicationsOfBundle(bundle, processImages());
    ASSERT_EQ(apps.size(), 1u);
    reaper.pids.push_back(apps[0].pid);
    EXPECT_NE(apps[0].pid, unrelated);
    // The first argument carries the path inside the bundle, which is what sets the application
    // apart from the unrelated run.
    EXPECT_EQ(processArguments(apps[0].pid, 1), std::vector<std::string>{program});
    // The unrelated run and one application; three would mean that the second open had started
    // another copy.
    EXPECT_EQ(processesRunning(shared).size(), 2u);
    auto listed = runningApplications(id);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].pid, apps[0].pid);
    EXPECT_EQ(listed[0].bundlePath, bundle);
}

// Four failures: no executable named in the plist, a program without execute permission, one with
// permission but no format the kernel can run, and a bundle that does not exist.
TEST(Workspace, OpenApplicationReportsWhatCannotBeStarted) {
    TempDir dir;
    writeFile(dir / "NoExe.app/Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
              "<string>x</string></dict></plist>");
    writeFile(dir / "text", "plain words, not a program\n");
    std::string notRunnable = makeBundle(dir / "Text.app", "y", dir / "text");
    std::string badFormat = makeBundle(dir / "Bad.app", "z", dir / "text");
    // With the permission granted, the failure has to come from the exec itself.
    fs::permissions(badFormat + "/Contents/MacOS/Main", fs::perms::owner_all);
    std::string missing = dir / "Missing.app";
    for (const std::string& bundle : {dir / "NoExe.app", notRunnable, badFormat, missing}) {
        std::string error;
        ASSERT_FALSE(openApplication(bundle, &error)) << bundle;
        EXPECT_NE(error.find(lastPathComponent(bundle)), std::string::npos) << error;
    }
}

TEST(Workspace, BackgroundOpenReportsOnTheMainLoop) {
    resetMainLoop();
    TempDir dir;
    // Empty until the callback runs, which tells "never reported" from "reported as not opened".
    // The callback writes to these locals by reference, so the test must not return before it has
    // run.
    std::optional<bool> outcome;
    std::string reason;
    std::thread::id reportedOn;
    openApplicationInBackground(dir / "Missing.app", [&](bool opened, const std::string& error) {
        outcome = opened;
        reason = error;
        reportedOn = std::this_thread::get_id();
        stopMainLoop();
    });
    // Blocks this thread until the callback stops the loop.
    runMainLoop();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(*outcome);
    EXPECT_NE(reason.find("Missing.app"), std::string::npos) << reason;
    EXPECT_EQ(reportedOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace ostrel::platform
