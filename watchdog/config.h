#pragma once
// Start-up: the command line, the bundle to watch, and whether to watch at all.

#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace ostrel::watchdog {

// Fixed at start-up, read by the tick and the relaunch for the life of the process.
struct Config {
    std::string appPath;  // the bundle to watch
    std::string heartbeatPath;
    std::string quitMarkerPath;
    std::string logPath;
    double freezeAfter = 20;  // seconds
    double launchGrace = 30;  // seconds
    bool pretendUnlisted = false;
    std::optional<std::string> appProgramPath;  // the app's main executable, links resolved
    // How a process started as that executable shows in the process table; the search goes by
    // this, since the file a link leads to may also run on its own, and a script runs as its
    // interpreter.
    std::optional<platform::ProgramLaunch> appProgram;
};

// A decimal number in the POSIX locale covering the whole text; nothing for an empty text,
// one that begins with white space, or one with anything left over.
std::optional<double> readNumber(const std::string& text);

// The --freeze-after value, 20 when absent or not a number. Infinite and NaN values, and
// values whose whole seconds do not fit a signed 64-bit integer, cannot be shown in the
// "watching" line and also give 20.
double freezeAfterFrom(const std::optional<std::string>& value);
double launchGraceFor(double freezeAfter);

bool isInstalledCopy(const std::string& bundlePath, const std::string& home);

enum class StartupKind {
    Watch,         // config is complete
    Passive,       // print `line` and stay alive doing nothing
    PrintProgram,  // print `line` and exit with status 0
};

struct Startup {
    StartupKind kind = StartupKind::Passive;
    std::string line;
    Config config;
};

// Everything before the first tick that can be decided without side effects.
Startup decideStartup(const std::vector<std::string>& args, const std::string& ownExecutable, const std::string& home);

}  // namespace ostrel::watchdog
