#include "agent/setup/setup.h"

#include <cstdio>
#include <optional>
#include <string>

#include "agent/common/agents.h"
#include "agent/setup/change.h"
#include "agent/setup/options.h"
#include "agent/setup/status.h"

namespace ostrel::setup {

using common::AgentRow;

bool isSetupCommand(const std::vector<std::string_view>& args) {
    if (args.size() == 2 && args[1] == "--help") return true;
    return args.size() >= 2 && (args[1] == "--setup" || args[1] == "--setup-status" || args[1] == "--setup-remove");
}

int runSetupCommand(const std::vector<std::string_view>& args) {
    if (args[1] == "--help") {
        std::fputs(std::string(kUsage).c_str(), stdout);
        return 0;
    }
    std::string error;
    Options options;
    if (!parseOptions(args, &options, &error)) {
        complain(error);
        std::fputs(std::string(kUsage).c_str(), stderr);
        return 2;
    }
    const Options* o = &options;
    if (o->mode != "--setup-status") return changeFiles(*o);
    if (o->agent) {
        bool any = false;
        return agentStatus(*o->agent, *o, &any) ? 0 : 1;
    }
    bool allOk = true, anyConnected = false;
    for (const AgentRow& agent : common::kAgentRows) {
        if (o->project && agent.setup.projectMcp == common::McpPlace::None) continue;
        bool any = false;
        bool ok = agentStatus(agent, *o, &any);
        if (any) {
            anyConnected = true;
            allOk = allOk && ok;
        }
    }
    return allOk && anyConnected ? 0 : 1;
}

}  // namespace ostrel::setup
