#pragma once
// The rules of the app's answer: how long it is waited for, and what it makes the run write
// for the agent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/common/agents.h"

namespace ostrel::hook {

struct RunState;

// The index after "option:": an optional sign and decimal digits only, in 64 bits.
std::optional<int64_t> optionIndex(std::string_view digits);

// The receive time-out of a hook answer: 25 s for the permission request of an agent with the
// quick permission time-out (Codex) while the person used the computer in the last 120 s,
// else the reply time-out.
double answerTimeout(const common::AgentRow* agent, std::string_view eventName, double idleSeconds,
                     double replyTimeout);

// Whether answerTimeout looks at the idle time, so that it is read only when it counts.
bool answerTimeoutNeedsIdle(const common::AgentRow* agent, std::string_view eventName);

// What the answer line to a status record makes us write on standard output: the hook
// output object, or nothing (not a permission event, not a valid answer).
std::optional<std::string> decisionOutput(const RunState& run, std::string_view answerLine);

// The text written on standard error for a typed reply.
std::string replyText(std::string_view reply);

}  // namespace ostrel::hook
