#pragma once
// The end of a hook run: the time-out of the app's answer, the wait for it, and what it makes
// the run write for the agent.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/trace/trace.h"
#include "agent/hook/end.h"

namespace ostrel::hook {

struct RunState;
struct Outgoing;

// The index after "option:": an optional sign and decimal digits only, in 64 bits.
std::optional<int64_t> optionIndex(std::string_view digits);

// The receive time-out of a hook answer: 25 s for a Codex permission while the person
// used the computer in the last 120 s, else the reply time-out.
double answerTimeout(std::string_view agentKind, std::string_view eventName, double idleSeconds,
                     double replyTimeout);

// Whether answerTimeout looks at the idle time, so that it is read only when it counts.
bool answerTimeoutNeedsIdle(std::string_view agentKind, std::string_view eventName);

// What the answer line to a status record makes us write on standard output: the hook
// output object, or nothing (not a permission event, not a valid answer).
std::optional<std::string> decisionOutput(const RunState& run, std::string_view answerLine);

// The text written on standard error for a typed reply.
std::string replyText(std::string_view reply);

// What the typed-reply wait needs from the world, so that its rules can be tested
// without waiting hours.
struct ReplyWaitWorld {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<void(double seconds)> pause;
    std::function<bool()> agentGone;
    std::function<bool(std::chrono::system_clock::time_point since)> transcriptMovedOn;
    // A fresh connection to the app, or -1.
    std::function<int()> reconnect;
};

// The real world of a run: the wall clock, sleeping, the parent process, the run's
// transcript and its app address.
ReplyWaitWorld realWorld(const RunState& run);

// How the typed-reply wait ended: the reply when a non-empty one came, and why it ended.
struct TypedReplyEnd {
    std::optional<std::string> reply;
    trace::Outcome outcome = trace::Outcome::none;
};

// Waits on the open connection, and on new ones while the app is away, for the
// person's typed reply; the record is sent again, as resumed, on each new one.
TypedReplyEnd waitForTypedReply(Outgoing& out, int fd, const ReplyWaitWorld& world);

// Reads the answer (or the typed reply) on the run's connection, and says how the run
// ends: the decision for the agent, the typed reply, or nothing.
RunEnd finishRun(RunState& run);

}  // namespace ostrel::hook
