// One tick of the watchdog as it runs every two seconds, with the host's process table filled
// to about 1,000 processes. The baseline is one bare listing of the process table, which every
// search for the app starts with.

#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"
#include "tests/support/temp_dir.h"
#include "watchdog/watch.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

constexpr size_t kHostProcesses = 1000;

struct Host {
    test::TempDir dir;
    std::vector<pid_t> fillers;
    pid_t app = -1;
    watchdog::Watchdog dog;
    std::string idleBundle;  // a bundle of which nothing runs
    std::string quitBundle;  // a bundle whose app was quit, with only its watchdog running
    pid_t quitHelper = -1;
};

Host* host = nullptr;

void setUp() {
    host = new Host;
    // Idle processes until the host has about 1,000.
    size_t existing = platform::allProcessIds().size();
    for (size_t i = existing; i < kHostProcesses; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            for (;;) pause();
        }
        if (pid > 0) host->fillers.push_back(pid);
    }
    // The watched app: a copy of sleep as the main executable of a bundle of its own.
    std::string bundle = host->dir / "Ostrel.app";
    test::writeFile(bundle + "/Contents/Info.plist",
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                    "<string>bench.ostrel.watchdog." +
                        std::to_string(getpid()) +
                        "</string><key>CFBundleExecutable</key><string>Ostrel</string></dict></plist>");
    fs::create_directories(bundle + "/Contents/MacOS");
    fs::copy_file("/bin/sleep", bundle + "/Contents/MacOS/Ostrel");
    std::string program = bundle + "/Contents/MacOS/Ostrel";
    host->app = fork();
    if (host->app == 0) {
        execl(program.c_str(), program.c_str(), "3600", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 100 && platform::executablePath(host->app) != program; ++i) usleep(10000);

    host->idleBundle = host->dir / "Idle.app";
    test::writeFile(host->idleBundle + "/Contents/Info.plist",
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                    "<string>bench.ostrel.watchdog.idle." +
                        std::to_string(getpid()) +
                        "</string><key>CFBundleExecutable</key><string>Idle</string></dict></plist>");

    // As in the field after the person quit the app: the watchdog goes on running from inside
    // the bundle, so a process of the bundle's identifier is seen, and passed over, every tick.
    host->quitBundle = host->dir / "Quit.app";
    test::writeFile(host->quitBundle + "/Contents/Info.plist",
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                    "<string>bench.ostrel.watchdog.quit." +
                        std::to_string(getpid()) +
                        "</string><key>CFBundleExecutable</key><string>Ostrel</string></dict></plist>");
    fs::create_directories(host->quitBundle + "/Contents/MacOS");
    fs::copy_file("/bin/sleep", host->quitBundle + "/Contents/MacOS/Ostrel");  // quit, not removed
    std::string helper = host->quitBundle + "/Contents/MacOS/OstrelWatchdog";
    fs::copy_file("/bin/sleep", helper);
    host->quitHelper = fork();
    if (host->quitHelper == 0) {
        execl(helper.c_str(), helper.c_str(), "3600", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 100 && platform::executablePath(host->quitHelper) != helper; ++i) usleep(10000);

    watchdog::Config& config = host->dog.config;
    config.appPath = bundle;
    config.heartbeatPath = host->dir / "heartbeat";
    config.quitMarkerPath = host->dir / "quit-on-purpose";
    config.logPath = host->dir / "watchdog.log";
    config.appProgramPath = program;
    config.appProgram = platform::programLaunch(program);
    test::writeFile(config.heartbeatPath, "");
    test::writeFile(config.quitMarkerPath, "");  // so that a tick that finds no app opens nothing
    std::printf("processes on the host: %zu\n", platform::allProcessIds().size());
}

void tearDown() {
    for (pid_t pid : host->fillers) kill(pid, SIGKILL);
    for (pid_t pid : {host->app, host->quitHelper})
        if (pid > 0) kill(pid, SIGKILL);
    for (pid_t pid : host->fillers) waitpid(pid, nullptr, 0);
    for (pid_t pid : {host->app, host->quitHelper})
        if (pid > 0) waitpid(pid, nullptr, 0);
    delete host;
}

// Ticks as the timer runs them, the app always within its grace so that it is never stopped.
// A watched bundle other than the running app's makes the app not running.
void runTicks(benchmark::State& state, bool pretendUnlisted, const std::string& notRunningBundle = "",
              const std::string& executableName = "") {
    watchdog::Watchdog& dog = host->dog;
    dog.config.pretendUnlisted = pretendUnlisted;
    watchdog::Config running = dog.config;
    if (!notRunningBundle.empty()) {
        dog.config.appPath = notRunningBundle;
        dog.config.appProgramPath = notRunningBundle + "/Contents/MacOS/" + executableName;
        dog.config.appProgram = platform::programLaunch(*dog.config.appProgramPath);
    }
    dog.watch = watchdog::WatchState{};
    for (auto _ : state) {
        dog.watch.lastTick = watchdog::wallClockNow();
        watchdog::tick(dog);
    }
    dog.config = running;
}

void BM_ProcessTableListing(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(platform::allProcessIds());
}
void BM_TickListedApp(benchmark::State& state) { runTicks(state, false); }
void BM_TickUnlistedApp(benchmark::State& state) { runTicks(state, true); }
void BM_TickAppNotRunning(benchmark::State& state) { runTicks(state, false, host->idleBundle, "Idle"); }
void BM_TickAppQuit(benchmark::State& state) { runTicks(state, false, host->quitBundle, "Ostrel"); }

// Keeps the processor time per iteration, to print each tick against the baseline and as a
// share of one core at one tick every two seconds.
struct RatioReporter : benchmark::ConsoleReporter {
    std::map<std::string, double> cpuNanoseconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration)
                cpuNanoseconds[run.benchmark_name()] =
                    run.cpu_accumulated_time / static_cast<double>(run.iterations) * 1e9;
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(BM_ProcessTableListing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickListedApp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickUnlistedApp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickAppNotRunning)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickAppQuit)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    setUp();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    tearDown();
    double baseline = reporter.cpuNanoseconds["BM_ProcessTableListing"];
    for (const auto& [name, ns] : reporter.cpuNanoseconds) {
        if (name == "BM_ProcessTableListing" || baseline <= 0) continue;
        std::printf("%s: %.1f us of processor time, %.2fx the listing, %.4f%% of one core at one tick per 2 s\n",
                    name.c_str(), ns / 1000, ns / baseline, ns / 2e9 * 100);
    }
    benchmark::Shutdown();
}
