#pragma once
#include <string_view>

namespace ostrel::hook {

struct RunState;

// Completes the status record, title, message, quick question and exit output of the
// run for its agent and event. False when the event is not sent: the run ends at once
// (with the exit output, when one was set).
bool translateEvent(RunState& run, bool replyRequested);

// Whether the agent kind has a rule for the event (which may still leave it out).
bool hasRule(std::string_view agentKind, std::string_view eventName);

// The name the app shows for an agent kind other than Claude Code, from the table of agent
// kinds; an agent kind it does not hold stands for itself.
std::string_view displayNameForAgentKind(std::string_view agentKind);

}  // namespace ostrel::hook
