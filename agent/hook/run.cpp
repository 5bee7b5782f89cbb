#include "agent/hook/run.h"

#include "agent/common/agent_pid.h"
#include "agent/hook/project.h"
#include "agent/json/write.h"

namespace ostrel::hook {

namespace {

std::string workingFolderOf(json::Object input) {
    if (auto cwd = json::textAt(input, "cwd")) return std::string(*cwd);
    if (auto paths = json::textListAt(input, "workspacePaths"); paths && !paths->empty())
        return std::string(paths->front());
    return "";
}

std::string sessionOf(json::Object input) {
    if (auto session = json::textAt(input, "session_id")) return std::string(*session);
    if (auto conversation = json::textAt(input, "conversationId")) return std::string(*conversation);
    return "";
}

}  // namespace

RunState startRun(common::Arguments args, std::unique_ptr<HookInput> input) {
    RunState run;
    run.input = std::move(input);
    json::Object hook = run.input->object;

    run.agentKind = std::string(common::argumentValue(args, "--from").value_or("claude"));
    if (auto event = common::argumentValue(args, "--event")) run.eventName = std::string(*event);
    else run.eventName = std::string(json::textAt(hook, "hook_event_name").value_or(""));

    run.workingFolder = workingFolderOf(hook);
    run.session = sessionOf(hook);
    run.agentId = std::string(json::textAt(hook, "agent_id").value_or(""));
    run.projectName = projectName(run.workingFolder);
    run.record = {
        {"project", run.projectName},
        {"cwd", run.workingFolder},
        {"session", run.session},
        {"agent", run.agentId},
        {"agentPid", common::findAgentPid()},
    };

    run.toolCall = json::objectAt(hook, "toolCall").value_or(run.input->empty);
    if (auto name = json::textAt(hook, "tool_name")) run.toolName = std::string(*name);
    else run.toolName = std::string(json::textAt(run.toolCall, "name").value_or(""));
    if (auto toolInput = json::objectAt(hook, "tool_input")) run.toolInput = *toolInput;
    else run.toolInput = json::objectAt(run.toolCall, "args").value_or(run.input->empty);
    return run;
}

void addTitleAndMessage(RunState& run) {
    if (run.title.empty()) return;
    run.record["title"] = run.projectName.empty() ? run.title : run.projectName + " - " + run.title;
    run.record["message"] = run.message;
}

std::optional<std::string> printedRecord(const Outgoing& out) {
    auto text = json::compactText(out.record);
    if (text) text->push_back('\n');
    return text;
}

}  // namespace ostrel::hook
