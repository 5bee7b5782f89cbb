// The processor time of a watchdog watching a healthy stand-in app, over 60 s by default
// (first argument: seconds). The baseline is the watched app itself over the same time: an
// idle program that only touches its heartbeat every 5 s.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/process.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

// Processor time of a process's threads so far, in seconds, from the scheduler's nanosecond
// counts (the tick counts of /proc/<pid>/stat are too coarse for an idle minute). Threads that
// already ended are not counted: both programs are measured in their steady state.
double processorSeconds(pid_t pid) {
    double total = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string schedstat = test::readFile(task.path().string() + "/schedstat");
        total += std::strtod(schedstat.c_str(), nullptr) / 1e9;
    }
    return total;
}

std::vector<pid_t> pidsRunning(const std::string& program) {
    std::vector<pid_t> found;
    for (pid_t pid : platform::allProcessIds())
        if (platform::executablePath(pid) == program) found.push_back(pid);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    prctl(PR_SET_CHILD_SUBREAPER, 1);  // adopt the app the watchdog opens
    test::TempDir dir;
    std::string bundle = dir / "Ostrel.app";
    std::string program = bundle + "/Contents/MacOS/Ostrel";
    std::string home = dir / "home";
    std::string support = home + "/Library/Application Support/Ostrel";
    test::writeFile(bundle + "/Contents/Info.plist",
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                    "<string>bench.ostrel.watchdog.idle." +
                        std::to_string(getpid()) +
                        "</string><key>CFBundleExecutable</key><string>Ostrel</string></dict></plist>");
    fs::create_directories(bundle + "/Contents/MacOS");
    fs::copy_file(std::string(OSTREL_MACOS_DIR) + "/Ostrel", program);
    fs::create_directories(support);

    test::RunOptions options;
    options.args = {"--app",          bundle,
                    "--heartbeat",    support + "/heartbeat",
                    "--quit-marker",  support + "/quit-on-purpose",
                    "--log",          dir / "watchdog.log",
                    "--freeze-after", "8"};
    options.env["HOME"] = home;
    test::Started watchdog = test::startProgram(std::string(OSTREL_MACOS_DIR) + "/OstrelWatchdog", options);

    pid_t app = -1;
    for (int i = 0; i < 200 && app < 0; ++i) {
        auto pids = pidsRunning(program);
        if (pids.size() == 1) app = pids[0];
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int status = 1;
    if (app < 0) {
        std::printf("the watchdog did not open the app\n");
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the opening is over
        double dogStart = processorSeconds(watchdog.pid), appStart = processorSeconds(app);
        auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        double dog = processorSeconds(watchdog.pid) - dogStart, idle = processorSeconds(app) - appStart;
        bool leftAlone = pidsRunning(program) == std::vector<pid_t>{app};
        std::printf("over %.1f s: watchdog %.4f s of processor time (%.4f%% of one core; the bar is 0.1%%)\n", wall,
                    dog, dog / wall * 100);
        std::printf("baseline, the idle app: %.4f s (%.4f%%); watchdog / app: %.2f\n", idle, idle / wall * 100,
                    idle > 0 ? dog / idle : 0.0);
        std::printf("the app was %s\n", leftAlone ? "left alone" : "NOT left alone");
        status = leftAlone ? 0 : 1;
    }
    kill(watchdog.pid, SIGKILL);
    test::finishProgram(watchdog, "", 10);
    for (pid_t pid : pidsRunning(program)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return status;
}
