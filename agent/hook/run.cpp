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
    run.facts.input = std::move(input);
    json::Object hook = run.facts.input->object;

    run.facts.agentKind = std::string(common::argumentValue(args, "--from").value_or("claude"));
    if (auto event = common::argumentValue(args, "--event")) run.facts.eventName = std::string(*event);
    else run.facts.eventName = std::string(json::textAt(hook, "hook_event_name").value_or(""));

    run.facts.workingFolder = workingFolderOf(hook);
    run.facts.session = sessionOf(hook);
    run.facts.agentId = std::string(json::textAt(hook, "agent_id").value_or(""));
    run.facts.projectName = projectName(run.facts.workingFolder);
    run.out.record = {
        {"project", run.facts.projectName},
        {"cwd", run.facts.workingFolder},
        {"session", run.facts.session},
        {"agent", run.facts.agentId},
        {"agentPid", common::findAgentPid()},
    };

    run.facts.toolCall = json::objectAt(hook, "toolCall").value_or(run.facts.input->empty);
    if (auto name = json::textAt(hook, "tool_name")) run.facts.toolName = std::string(*name);
    else run.facts.toolName = std::string(json::textAt(run.facts.toolCall, "name").value_or(""));
    if (auto toolInput = json::objectAt(hook, "tool_input")) run.facts.toolInput = *toolInput;
    else run.facts.toolInput = json::objectAt(run.facts.toolCall, "args").value_or(run.facts.input->empty);
    return run;
}

void addTitleAndMessage(RunState& run) {
    if (run.out.title.empty()) return;
    run.out.record["title"] = run.facts.projectName.empty() ? run.out.title : run.facts.projectName + " - " + run.out.title;
    run.out.record["message"] = run.out.message;
}

std::optional<std::string> printedRecord(const Outgoing& out) {
    auto text = json::compactText(out.record);
    if (text) text->push_back('\n');
    return text;
}

}  // namespace ostrel::hook
