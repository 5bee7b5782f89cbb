/*
 * Climbs the process tree from the parent, passing shells and launchers by their short names,
 * until another program or the limit ends the climb.
 */
#include "agent/common/agent_pid.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unistd.h>

#include "platform/process.h"

namespace ostrel::common {

namespace {
constexpr std::array<std::string_view, 7> kShellWrappers = {"sh", "bash", "zsh", "dash", "fish", "env", "login"};
constexpr int kMostWrappersSkipped = 4;  // past four wrappers in a row, their parent answers
}  // namespace

int32_t findAgentPid() {
    pid_t current = getppid();
    int steps = 0;
    while (current > 1) {
        auto entry = platform::processEntry(current);
        if (!entry) return current;
        if (std::find(kShellWrappers.begin(), kShellWrappers.end(), entry->shortName) == kShellWrappers.end())
            return current;
        // The fourth wrapper's parent is returned without a look at its name, even if it is a
        // fifth wrapper.
        if (++steps == kMostWrappersSkipped) return entry->parentPid;
        current = entry->parentPid;
    }
    return current;
}

}  // namespace ostrel::common
