#include "agent/mcp/launch.h"

#include <cstdlib>
#include <poll.h>

#include <nlohmann/json.hpp>

#include "agent/link/app_socket.h"
#include "agent/mcp/relay.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/paths.h"
#include "platform/workspace.h"

namespace ostrel::mcp {

std::optional<std::string> startableAppBundle(const std::string& executablePath) {
    // X.app/Contents/MacOS/ostrel-agent: the bundle is three levels up.
    std::string bundle = platform::resolvedPath(executablePath);
    for (int level = 0; level < 3; ++level) bundle = platform::parentPath(bundle);
    if (platform::pathExtension(bundle) != "app") return std::nullopt;

    auto identifier = platform::bundleIdentifier(bundle);
    if (!identifier || !platform::userDefaultsPath(*identifier)) return std::nullopt;
    if (!platform::userDefaultsBool(*identifier, "OstrelAllowAIApps") &&
        !platform::userDefaultsBool(*identifier, "OstrelAgentsCanUseMac"))
        return std::nullopt;
    return bundle;
}

bool ensureAppRunning(const std::string& programPath, simdjson::dom::parser& parser, int stopFd) {
    // A socket chosen by the environment belongs to someone else's app: never start ours.
    if (std::getenv("OSTREL_AGENT_SOCKET")) return false;

    auto bundle = startableAppBundle(platform::ownExecutablePath().value_or(programPath));
    if (!bundle) return false;
    if (!platform::openApplication(*bundle, nullptr)) return false;

    const nlohmann::json check = {{"kind", "ping"}};
    const link::RequestWait wait{link::kRequestTimeout, stopFd};
    for (int attempt = 0; attempt < kStartChecks; ++attempt) {
        if (sendAppRequest(check, parser, wait)) return true;
        // The pause, unless the session ends meanwhile (poll passes over a stopFd of -1).
        pollfd stop{stopFd, POLLIN, 0};
        if (poll(&stop, 1, int(kStartCheckPauseMicroseconds / 1000)) > 0) return false;
    }
    return false;
}

}  // namespace ostrel::mcp
