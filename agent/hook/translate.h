#pragma once
#include <string_view>

#include "agent/hook/run.h"

namespace ostrel::hook {

// Completes the status record, title, message, quick question and exit output for the
// run's agent and event. False when the event is not sent: the run ends at once.
bool translateEvent(RunState& run, bool replyRequested);

// Whether the agent kind has a rule for the event (which may still leave it out).
bool hasRule(std::string_view agentKind, std::string_view eventName);

// The name the app shows for an agent kind other than Claude Code.
std::string_view agentDisplayName(std::string_view agentKind);

}  // namespace ostrel::hook
