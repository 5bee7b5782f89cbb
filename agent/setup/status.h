#pragma once
// --setup-status: what is connected, what is stale, and what the person must still do.

#include "agent/common/agents.h"
#include "agent/setup/options.h"

namespace ostrel::setup {

// Reports one agent; true when everything is connected. `*any` is set when something of ours is there.
bool agentStatus(const common::AgentRow& agent, const Options& o, bool* any);

}  // namespace ostrel::setup
