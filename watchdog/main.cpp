// OstrelWatchdog: keeps the Ostrel app alive. It finds the app from its own place in the
// bundle and watches only an installed copy; elsewhere it says so in one line and stays idle.
// Every tick it stops an app whose heartbeat file has gone stale and opens one that is gone,
// unless the person quit it, backing off after failed opens. Policy: nothing it meets ends
// it. Unknown arguments are ignored, a standard output that cannot take a line at once loses
// only that line there, and it never exits on its own except after --print-app-program.

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "platform/bundle.h"
#include "platform/paths.h"
#include "platform/runloop.h"
#include "watchdog/config.h"
#include "watchdog/log.h"
#include "watchdog/quit_marker.h"
#include "watchdog/watch.h"

namespace {

[[noreturn]] void stayPassive(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    for (;;) sleep(3600);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ostrel;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // A reader of standard output that has gone must not end the watchdog: the write fails,
    // and the log file and the watching go on.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv, argv + argc);

    std::string ownExecutable =
        platform::ownExecutablePath().value_or(platform::absolutePath(args.empty() ? std::string() : args[0]));
    std::string home = platform::homeFolder(platform::WithoutHome::Empty);
    watchdog::Startup startup = watchdog::decideStartup(args, ownExecutable, home);
    if (startup.kind == watchdog::StartupKind::Passive) stayPassive(startup.line);
    if (startup.kind == watchdog::StartupKind::PrintProgram) {
        std::printf("%s\n", startup.line.c_str());
        return 0;
    }

    watchdog::Watchdog& dog = watchdog::processState();
    dog.config = startup.config;
    dog.watch = watchdog::WatchState{};
    dog.watch.lastTick = watchdog::wallClockNow();
    dog.relaunch = watchdog::RelaunchState{};

    if (std::string kept; !watchdog::clearQuitMarker(dog.config.quitMarkerPath, &kept))
        watchdog::logLine(dog.config.logPath, kept);

    watchdog::logLine(dog.config.logPath, "watching " + dog.config.appPath + " (freeze after " +
                                              std::to_string(static_cast<long long>(dog.config.freezeAfter)) + " s)");
    platform::scheduleRepeatingTimer(watchdog::kTickPeriod, [&dog] { watchdog::tick(dog); });
    for (;;) platform::runMainLoop();
}
