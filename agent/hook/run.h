#pragma once
// One hook run: one process, one event, in the order the run takes: runHook starts it
// (startRun), translates the event, sends the record, and waits for the answer (finishRun).
// Its state keeps apart what the run read (the hook input and the values taken from it and
// the command line), what it sends (the status record and what the translation decided with
// it) and its link to the app.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "agent/common/agents.h"
#include "agent/hook/end.h"
#include "agent/hook/input.h"
#include "agent/link/app_socket.h"
#include "platform/args.h"

namespace ostrel::hook {

// What the run read. Set by startRun, and only read after it.
struct RunFacts {
    double replyTimeout = 540;
    std::unique_ptr<HookInput> input;
    const common::AgentRow* agent = nullptr;  // nullptr for a --from word no row holds
    std::string eventName;
    std::string workingFolder;
    std::string session;
    std::string agentId;
    std::string projectName;
    json::Object toolCall;
    std::string toolName;
    json::Object toolInput;
    // The calling agent is gone once our parent changes: this host hands an orphan to
    // the nearest subreaper, not always to process 1. Taken when the run starts.
    pid_t parentAtStart = getppid();
};

struct QuickQuestion {
    std::string question;
    std::vector<std::string> options;
};

// What the run sends: the status record for the app, and beside it what the translation
// decided, so that the decisions after it need not read the record back.
struct Outgoing {
    nlohmann::json record;
    std::string kind;         // the record's "kind"
    bool awaitReply = false;  // the record's "awaitReply": the answer is a typed reply
    std::string title;
    std::string message;
    std::optional<QuickQuestion> quickQuestion;
    // The text the agent expects on standard output at every exit, or none.
    std::optional<std::string> exitOutput;
};

// The run's link to the app: its address, resolved once per run (the typed-reply wait
// reconnects to it), the open connection, and how long its answer is waited for.
struct AppLink {
    std::optional<link::SocketAddress> address;
    int socket = -1;
    double answerSeconds = 0;
};

struct RunState {
    RunFacts facts;
    Outgoing out;
    AppLink app;
};

// Reads the hook input, registers the exit handler, translates the event, and sends the
// record to the app (or prints it) and waits for the answer: how the run ends, for endRun.
RunEnd runHook(platform::Arguments args);

// Builds the run state from the arguments and an already read hook input: the agent
// kind, the event name, the run values and the base status record.
RunState startRun(platform::Arguments args, std::unique_ptr<HookInput> input);

// Reads the answer (or the typed reply) on the run's connection, and says how the run
// ends: the decision for the agent, the typed reply, or nothing.
RunEnd finishRun(RunState& run);

// Adds the title and message to the record when there is a title.
void addTitleAndMessage(RunState& run);

// The record as print mode writes it: compact JSON, keys sorted, one line feed; nothing
// when it cannot be written.
std::optional<std::string> printedRecord(const Outgoing& out);

}  // namespace ostrel::hook
