#pragma once
// The wait for a reply typed on the phone after a finished turn: it may last a day, through
// the app going away and coming back, and ends early when the agent or the conversation moves
// on without it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "agent/hook/end.h"
#include "agent/json/lookup.h"
#include "agent/link/app_socket.h"

namespace ostrel::hook {

struct RunState;
struct Outgoing;

// Whether the hook input's "transcript_path" was modified more than 15 s after since.
bool transcriptMovedOn(json::Object hookInput, std::chrono::system_clock::time_point since);

enum class ReplyOutcome { nothing, object, agentGone };

struct ReplyRead {
    ReplyOutcome outcome = ReplyOutcome::nothing;
    std::optional<json::Object> object;  // the answer; an empty object when it was not one
    std::string line;                    // the answer line as received
};

// The reply line on one connection, read in waits of `seconds` each, as long as the agent
// lives (asked after each wait): nothing when the app closed without a byte. Does not close
// the socket.
ReplyRead readReply(int fd, simdjson::dom::parser& parser, const std::function<bool()>& agentGone,
                    double seconds = link::kReplyReadTimeout);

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
    Outcome outcome = Outcome::none;
};

// Waits on the open connection, and on new ones while the app is away, for the
// person's typed reply; the record is sent again, as resumed, on each new one.
TypedReplyEnd waitForTypedReply(Outgoing& out, int fd, const ReplyWaitWorld& world);

}  // namespace ostrel::hook
