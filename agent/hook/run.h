#pragma once
// The state of one hook run: one process, one event.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/hook/args.h"
#include "agent/hook/input.h"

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
