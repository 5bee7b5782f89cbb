#pragma once
#include <string_view>

#include "agent/common/agents.h"

namespace ostrel::hook {

struct RunState;

// Completes the status record, title, message, quick question and exit output of the
// run for its agent and event. False when the event is not sent: the run ends at once
// (with the exit output, when one was set).
bool translateEvent(RunState& run, bool replyRequested);

// Whether the agent has a rule for the event (which may still leave it out); an agent no
// row holds (nullptr) has none.
bool hasRule(const common::AgentRow* agent, std::string_view eventName);

}  // namespace ostrel::hook
