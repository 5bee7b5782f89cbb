#pragma once
// The state of one hook run: one process, one event.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "agent/common/args.h"
#include "agent/hook/input.h"
#include "agent/link/app_socket.h"

namespace ostrel::hook {

struct QuickQuestion {
    std::string question;
    std::vector<std::string> options;
};

struct RunState {
    double replyTimeout = 540;
    std::unique_ptr<HookInput> input;
    std::string agentKind;
    std::string eventName;
    std::string workingFolder;
    std::string session;
    std::string agentId;
    std::string projectName;
    nlohmann::json record;
    json::Object toolCall;
    std::string toolName;
    json::Object toolInput;
    std::optional<QuickQuestion> quickQuestion;
    std::string title;
    std::string message;
    // The calling agent is gone once our parent changes: this host hands an orphan to
    // the nearest subreaper, not always to process 1. Taken when the run starts.
    pid_t parentAtStart = getppid();
    // The app's address, resolved once per run (the typed-reply wait reconnects to it),
    // and the run's connection to the app.
    std::optional<link::SocketAddress> appAddress;
    int appSocket = -1;
};

// Builds the run state from the arguments and an already read hook input: the agent
// kind, the event name, the run values and the base status record.
RunState startRun(Arguments args, std::unique_ptr<HookInput> input);

// Adds the title and message to the record when there is a title.
void addTitleAndMessage(RunState& run);

// The record as print mode writes it: compact JSON, keys sorted, one line feed; nothing
// when it cannot be written.
std::optional<std::string> printedRecord(const RunState& run);

}  // namespace ostrel::hook
