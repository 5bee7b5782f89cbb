/*
 * Carries one hook call from standard input to a RunEnd. startRun gathers the facts and the base
 * of the record, translateEvent decides whether the event is sent, and runHook then prints the
 * record or sends it to the app; finishRun waits for what comes back. Output is returned in the
 * RunEnd, except the exit output, which is left with the exit handler.
 */
#include "agent/hook/run.h"

#include <cstdlib>

#include "agent/common/agent_pid.h"
#include "agent/common/agents.h"
#include "agent/hook/decide.h"
#include "agent/hook/project.h"
#include "agent/hook/reply_wait.h"
#include "agent/hook/translate.h"
#include "agent/json/write.h"
#include "agent/trace/trace.h"
#include "platform/idle.h"

namespace ostrel::hook {

namespace {

// An empty "cwd" still wins over "workspacePaths", of which only the first entry is used.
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

// The agent the command names; the trace shows even a word no row holds.
std::string_view fromWord(platform::Arguments args) {
    return platform::argumentValue(args, "--from").value_or(common::defaultAgentRow().word);
}

// Why an event that the translation left out is not sent.
Outcome notSentOutcome(const RunState& run) {
    // Tested first, because bad input reads as an empty object and could otherwise pass for an
    // event without a rule.
    if (!run.facts.input->wasObject) return Outcome::badInput;
    return hasRule(run.facts.agent, run.facts.eventName) ? Outcome::leftOut : Outcome::noRule;
}

RunEnd printRecord(const RunState& run) {
    auto line = printedRecord(run.out);
    if (!line) return {.outcome = Outcome::unencodable};
    trace::hookRecord(run.out.record);
    return {.outcome = Outcome::print, .standardOutput = std::move(*line)};
}

// The receive time-out of the answer; the idle time is asked for only where it counts.
double receiveTimeout(const RunState& run) {
    double idle =
        answerTimeoutNeedsIdle(run.facts.agent, run.facts.eventName) ? platform::idleSeconds() : platform::kAwaySeconds;
    return answerTimeout(run.facts.agent, run.facts.eventName, idle, run.facts.replyTimeout);
}

}  // namespace

RunEnd runHook(platform::Arguments args) {
    auto input = readHookInput();
    // Until setExitOutput below, a run that ends has no exit output to write.
    clearExitOutput();
    registerExitHandler();
    RunState run = startRun(args, std::move(input));
    trace::hookRun(fromWord(args), run.facts.eventName);

    const bool sent = translateEvent(run, platform::hasArgument(args, "--reply"));
    // Set before the test of sent, so the exit output also stands for an event left out, an absent
    // app or a failed send.
    setExitOutput(run.out.exitOutput);
    if (!sent) return {.outcome = notSentOutcome(run)};
    addTitleAndMessage(run);

    // Being set is enough, even to an empty value; no socket is opened then.
    if (std::getenv("OSTREL_AGENT_PRINT")) return printRecord(run);

    // An absent app (or one we cannot trust) drops the event silently.
    run.app.address = link::socketAddress(link::resolveSocketPath());
    link::Connection connection = link::connectToApp(run.app.address, run.facts.replyTimeout);
    if (!connection)
        return {.outcome =
                    connection.failure == link::ConnectFailure::untrusted ? Outcome::untrustedApp : Outcome::noApp};
    run.app.socket = connection.fd;
    run.app.answerSeconds = receiveTimeout(run);
    link::setReceiveTimeout(run.app.socket, run.app.answerSeconds);
    if (!link::sendLine(run.app.socket, run.out.record, run.facts.replyTimeout))
        return {.outcome = Outcome::unencodable};
    trace::hookRecord(run.out.record);
    return finishRun(run);
}

RunState startRun(platform::Arguments args, std::unique_ptr<HookInput> input) {
    RunState run;
    // Moved in first: the objects taken below refer to the parsers that the input owns.
    run.facts.input = std::move(input);
    json::Object hook = run.facts.input->object;

    run.facts.agent = common::agentRow(fromWord(args));
    // The argument wins over the input's own event name; with neither, the name is empty.
    if (auto event = platform::argumentValue(args, "--event")) run.facts.eventName = std::string(*event);
    else run.facts.eventName = std::string(json::textAt(hook, "hook_event_name").value_or(""));

    run.facts.workingFolder = workingFolderOf(hook);
    run.facts.session = sessionOf(hook);
    run.facts.agentId = std::string(json::textAt(hook, "agent_id").value_or(""));
    run.facts.projectName = projectName(run.facts.workingFolder);
    run.out.record = {
        {"project", run.facts.projectName}, {"cwd", run.facts.workingFolder},     {"session", run.facts.session},
        {"agent", run.facts.agentId},       {"agentPid", common::findAgentPid()},
    };

    // Two shapes are taken: tool_name with tool_input, or toolCall holding name and args, as in
    // {"toolCall":{"name":"x","args":{}}}. Name and input fall back separately, and the last
    // resort for the input is the shared empty object, so later lookups have an object to work on.
    run.facts.toolCall = json::objectAt(hook, "toolCall").value_or(run.facts.input->empty);
    if (auto name = json::textAt(hook, "tool_name")) run.facts.toolName = std::string(*name);
    else run.facts.toolName = std::string(json::textAt(run.facts.toolCall, "name").value_or(""));
    if (auto toolInput = json::objectAt(hook, "tool_input")) run.facts.toolInput = *toolInput;
    else run.facts.toolInput = json::objectAt(run.facts.toolCall, "args").value_or(run.facts.input->empty);
    return run;
}

RunEnd finishRun(RunState& run) {
    int fd = run.app.socket;
    // The run gives up the descriptor here, since waitForTypedReply closes it itself.
    run.app.socket = -1;
    if (run.out.awaitReply) {
        TypedReplyEnd end = waitForTypedReply(run.out, fd, realWorld(run));
        // Only a typed reply gives status 2, with its text on standard error; the other ends of
        // this wait keep status 0 and write nothing there.
        if (end.reply) return {.outcome = end.outcome, .status = 2, .standardError = replyText(*end.reply)};
        return {.outcome = end.outcome};
    }
    // The whole wait is bounded from its start: a stop and continue (job control in the
    // agent's terminal) neither ends it early nor lengthens it.
    link::AnswerLine answer = link::readAnswerLine(fd, link::kHookChunk, run.app.answerSeconds);
    if (!answer.line.empty()) trace::hookAnswer(answer.line);
    return {.outcome = answerOutcome(answer.line, answer.timedOut),
            .standardOutput = decisionOutput(run, answer.line).value_or("")};
}

void addTitleAndMessage(RunState& run) {
    // Without a title the message is left out too. Project "demo" and title "Done" give "demo -
    // Done"; without a project the title stands alone.
    if (run.out.title.empty()) return;
    run.out.record["title"] =
        run.facts.projectName.empty() ? run.out.title : run.facts.projectName + " - " + run.out.title;
    run.out.record["message"] = run.out.message;
}

std::optional<std::string> printedRecord(const Outgoing& out) {
    // A failed encoding passes through as no value, which printRecord reports as unencodable.
    auto text = json::compactText(out.record);
    if (text) text->push_back('\n');
    return text;
}

}  // namespace ostrel::hook
