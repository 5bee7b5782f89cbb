/*
 * Decides from the command line, the watchdog's own location and the home folder whether to watch
 * an app, stay idle or print a path. decideStartup picks the bundle, turns it down if it is
 * unusable or not installed, and only then fills the configuration, so a passive result carries
 * just the defaults. The freeze limit passes through readNumber and freezeAfterFrom, and the
 * launch grace is worked out from the result.
 */
#include "watchdog/config.h"

#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <sys/stat.h>

#include "platform/args.h"
#include "platform/bundle.h"
#include "platform/paths.h"
#include "platform/workspace.h"

namespace ostrel::watchdog {

namespace pf = ostrel::platform;

std::optional<double> readNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // strtod_l skips leading white space by itself, so " 30" would pass the check at the end
    // unless it is refused here.
    switch (text[0]) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '\0': return std::nullopt;
    default: break;
    }
    // Made once and passed explicitly, so the decimal separator stays a point whatever locale the
    // process has set.
    static locale_t posix = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (posix == static_cast<locale_t>(nullptr)) return std::nullopt;
    char* end = nullptr;
    double value = strtod_l(text.c_str(), &end, posix);
    // An embedded NUL also stops the reading short of the whole text.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

double freezeAfterFrom(const std::optional<std::string>& value) {
    constexpr double kDefault = 20;
    if (!value) return kDefault;
    auto number = readNumber(*value);
    if (!number || !std::isfinite(*number)) return kDefault;
    double whole = std::trunc(*number);
    // The upper bound is 2 to the 63rd, itself one too large, hence >=; the lower bound just fits.
    // So 9.2e18 is accepted and 1e19 gives 20. Accepted values keep their fraction, and negative
    // ones pass.
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return kDefault;
    return *number;
}

// A limit of 20 gives 30, while 5 gives 7.5, which is raised to the floor of 10.
double launchGraceFor(double freezeAfter) {
    double grace = 1.5 * freezeAfter;
    return grace <= 10 ? 10 : grace;
}

bool isInstalledCopy(const std::string& bundlePath, const std::string& home) {
    std::string resolved = pf::resolvedPath(bundlePath);
    // The prefixes end in a slash so that /ApplicationsOld does not match.
    auto startsWith = [&](const std::string& prefix) { return resolved.rfind(prefix, 0) == 0; };
    if (startsWith("/Applications/")) return true;
    if (home.empty()) return false;
    // The bundle's path has its links resolved, so a home folder reached through a link is
    // compared resolved as well.
    return startsWith(pf::absolutePath(home) + "/Applications/") ||
           startsWith(pf::resolvedPath(home) + "/Applications/");
}

Startup decideStartup(const std::vector<std::string>& args, const std::string& ownExecutable, const std::string& home) {
    Startup startup;
    const std::vector<std::string_view> words(args.begin(), args.end());
    auto value = [&](std::string_view name) -> std::optional<std::string> {
        auto found = pf::argumentValue(words, name);
        return found ? std::optional<std::string>(*found) : std::nullopt;
    };
    auto appValue = value("--app");
    std::optional<std::string> bundle;
    if (appValue) bundle = pf::absolutePath(*appValue);
    else bundle = pf::enclosingAppBundle(ownExecutable);

    struct stat info {};
    bool usable = bundle && pf::pathExtension(*bundle) == "app" && stat(bundle->c_str(), &info) == 0 &&
                  S_ISDIR(info.st_mode) && pf::bundleIdentifier(*bundle).has_value();
    if (!usable) {
        startup.kind = StartupKind::Passive;
        startup.line = "OstrelWatchdog: no app to watch (running from " + ownExecutable + "); stopping";
        return startup;
    }
    // Naming the bundle with --app waives the installed rule. This comes before
    // --print-app-program is looked at, so an uninstalled copy stays passive even when asked to
    // print.
    if (!appValue && !isInstalledCopy(*bundle, home)) {
        startup.kind = StartupKind::Passive;
        startup.line = "OstrelWatchdog: " + *bundle + " is not the installed copy; staying out of the way";
        return startup;
    }

    Config& config = startup.config;
    std::string supportDir = pf::appSupportFolder(home);
    auto pathOption = [&](const char* name, const char* fallback) {
        auto path = value(name);
        return path ? pf::absolutePath(*path) : supportDir + "/" + fallback;
    };
    config.appPath = *bundle;
    // This default and the quit marker's must match those in the app's readOptions, or the
    // watchdog would look at files the app does not write.
    config.heartbeatPath = pathOption("--heartbeat", "heartbeat");
    config.quitMarkerPath = pathOption("--quit-marker", "quit-on-purpose");
    config.logPath = pathOption("--log", "watchdog.log");
    config.freezeAfter = freezeAfterFrom(value("--freeze-after"));
    config.launchGrace = launchGraceFor(config.freezeAfter);
    config.pretendUnlisted = pf::hasArgument(words, "--pretend-unlisted");
    config.appProgramPath = pf::bundleExecutablePath(*bundle);
    config.appProgram = pf::bundleProgramLaunch(*bundle);

    if (pf::hasArgument(words, "--print-app-program")) {
        startup.kind = StartupKind::PrintProgram;
        startup.line = config.appProgramPath.value_or("none");
        return startup;
    }
    startup.kind = StartupKind::Watch;
    return startup;
}

}  // namespace ostrel::watchdog
