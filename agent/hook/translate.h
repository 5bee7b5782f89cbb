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

}  // namespace ostrel::hook
