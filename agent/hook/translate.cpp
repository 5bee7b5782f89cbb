/*
 * Turns one hook event of one agent into the outgoing status record, the title and message, and
 * the text written on exit. translateEvent first applies what holds for the agent as a whole, then
 * looks up the agent and event in kEventRows and hands the row to applyRow. That writes the row's
 * fixed keys first and runs its Action second, so an action can add to or replace them. Every step
 * fills the same Outgoing, and a false result means the event is not sent, though an exit output
 * already set stays there.
 */
#include "agent/hook/translate.h"

#include <array>
#include <initializer_list>

#include "agent/common/agents.h"
#include "agent/hook/describe.h"
#include "agent/hook/run.h"
#include "agent/hook/text.h"

namespace ostrel::hook {

namespace {

// Applies to the record's lastMessage only; questions shown as a message are cut to kMessageLimit
// instead.
constexpr int kLastMessageLimit = 600;
constexpr std::string_view kEmptyObject = "{}";
constexpr std::string_view kAllow = R"({"decision":"allow"})";
constexpr std::string_view kStop = R"({"decision":"stop"})";
constexpr std::string_view kAnswerOnMac = "Answer it on your Mac.";

// What a row of the event tables does beyond its fixed keys.
enum class Action {
    // The row's fixed keys are the whole translation.
    None,
    Activity,          // step: the activity label of the tool
    Thinking,          // step: "Thinking"
    Permission,        // title and message from the permission summary
    ClaudePermission,  // questions, plans and permissions of Claude Code
    ClaudeNotification,
    ClaudeStop,
    ClaudeStopFailure,
    Interrupted,  // a turn the person stopped: no last message
    NotificationQuestion,
    AntigravityToolStart,
    FinishedTurn,
    IdleFinishedTurn,  // FinishedTurn, but not sent while the hook input's "fullyIdle" is false
};

struct EventRow {
    std::initializer_list<common::AgentKind> agents;
    std::string_view event;
    // An empty string leaves the key unset, so a row with an empty kind relies on its action to
    // call setKind.
    std::string_view kind, scope, state;
    Action action;
    std::string_view exitOutput;  // empty: none
};

using enum common::AgentKind;

// The events of each agent kind; the first row of the agent and event applies.
const std::array<EventRow, 26> kEventRows = {{
    {{Claude}, "PermissionRequest", "", "", "", Action::ClaudePermission, ""},
    {{Claude}, "Notification", "", "", "", Action::ClaudeNotification, ""},
    {{Claude}, "PostToolBatch", "settled", "agent", "", Action::None, ""},
    {{Claude}, "Stop", "settled", "agent", "finished", Action::ClaudeStop, ""},
    // A turn that an API error ended: no Stop follows, and the agent reads no answer.
    {{Claude}, "StopFailure", "settled", "agent", "finished", Action::ClaudeStopFailure, ""},
    // The person stopped the turn at the Mac; no Stop follows either. Codex wants no output here.
    {{Claude, Codex}, "Interrupt", "settled", "agent", "finished", Action::Interrupted, ""},
    {{Claude}, "UserPromptSubmit", "settled", "session", "working", Action::Thinking, ""},
    {{Claude}, "SessionEnd", "settled", "session", "ended", Action::None, ""},
    {{Claude}, "SessionStart", "state", "", "started", Action::None, ""},
    {{Claude}, "PreToolUse", "state", "", "working", Action::Activity, ""},
    {{Codex}, "PermissionRequest", "permission", "", "", Action::Permission, ""},
    {{Codex, Gemini}, "SessionStart", "state", "", "started", Action::None, ""},
    {{Antigravity}, "SessionStart", "state", "", "started", Action::None, kEmptyObject},
    {{Codex}, "PreToolUse", "state", "", "working", Action::Activity, ""},
    {{Gemini}, "BeforeTool", "state", "", "working", Action::Activity, ""},
    {{Antigravity}, "PreToolUse", "", "", "", Action::AntigravityToolStart, kAllow},
    {{Codex}, "PostToolUse", "settled", "agent", "", Action::None, ""},
    {{Antigravity}, "PostToolUse", "settled", "agent", "", Action::None, kEmptyObject},
    {{Gemini}, "AfterTool", "settled", "agent", "", Action::None, ""},
    {{Codex}, "UserPromptSubmit", "settled", "session", "working", Action::Thinking, ""},
    {{Gemini}, "BeforeAgent", "settled", "session", "working", Action::Thinking, ""},
    {{Codex, Gemini}, "SessionEnd", "settled", "session", "ended", Action::None, ""},
    {{Gemini}, "Notification", "question", "", "", Action::NotificationQuestion, ""},
    {{Codex}, "Stop", "", "", "", Action::FinishedTurn, kEmptyObject},
    {{Gemini}, "AfterAgent", "", "", "", Action::FinishedTurn, ""},
    // Antigravity's stop is sent only once its agent is fully idle; its exit output is written either way.
    {{Antigravity}, "Stop", "", "", "", Action::IdleFinishedTurn, kStop},
}};

// Several rows can share an event name, so a row of another agent is passed over and the search
// goes on: for Codex, "Stop" matches Claude's row by name first, but only the later Codex row is
// returned.
const EventRow* findRow(const common::AgentRow* agent, std::string_view event) {
    if (!agent) return nullptr;
    for (const EventRow& row : kEventRows) {
        if (row.event != event) continue;
        for (common::AgentKind kind : row.agents)
            if (kind == agent->kind) return &row;
    }
    return nullptr;
}

// What a row reads: the run's facts, with the tool name as this agent gives it.
struct Event {
    // A reference, and toolName below is a view: an Event must not outlive the RunState and the
    // string it was built from.
    const RunFacts& facts;
    std::string_view toolName;
    bool replyRequested;
};

// A missing key, a value that is not text and an empty text all come back as "". Code that must
// tell them apart calls json::textAt itself, as finishedTurn does.
std::string textOr(json::Object object, std::string_view key) {
    return std::string(json::textAt(object, key).value_or(""));
}

// The record's kind, kept beside it for the decisions that follow.
void setKind(Outgoing& out, std::string_view kind) {
    out.kind = std::string(kind);
    out.record["kind"] = kind;
}

// A question whose text may be empty: cut to the limit, or the standard request.
std::string questionMessage(std::string_view text) {
    return text.empty() ? std::string(kAnswerOnMac) : shortenText(text, kMessageLimit);
}

// Has three outcomes: several questions give only a count, a single simple one also carries its
// options and a quick question, and the rest becomes a plain message.
void claudeQuestion(const RunFacts& in, Outgoing& out) {
    auto questions = json::objectListAt(in.toolInput, "questions").value_or(std::vector<json::Object>{});
    std::string questionText = questions.empty() ? "" : textOr(questions.front(), "question");
    setKind(out, "question");
    out.title = "Question";

    // Options without a text label are skipped, so the range check below counts labels, not
    // options.
    std::vector<std::string> labels;
    if (!questions.empty()) {
        for (json::Object option :
             json::objectListAt(questions.front(), "options").value_or(std::vector<json::Object>{}))
            if (auto label = json::textAt(option, "label")) labels.emplace_back(*label);
    }

    // Returns before any options are recorded; three questions give the title "3 Questions".
    if (questions.size() >= 2) {
        out.title = std::to_string(questions.size()) + " Questions";
        out.message = "Answer them on your Mac.";
        return;
    }
    // A missing or non-boolean multiSelect counts as single choice.
    bool multiSelect = !questions.empty() && json::boolAt(questions.front(), "multiSelect").value_or(false);
    // Two to four labels qualify: a question with five, or with one, falls through to the plain
    // message at the end.
    if (questions.size() == 1 && !multiSelect && !questionText.empty() && labels.size() >= 2 && labels.size() <= 4) {
        out.message = shortenText(questionText, kMessageLimit);
        out.record["options"] = labels;
        // Keeps the question text uncut, while the message above holds the shortened one.
        out.quickQuestion = QuickQuestion{questionText, labels};
        return;
    }
    // Also reached with no question at all or an empty text, where questionMessage puts in the
    // standard request.
    out.message = questionMessage(questionText);
}

// Claude's row for this event has no kind, so each path here must set one. The tool name is read
// straight from the hook input, and "a tool" stands in when it is missing.
void claudePermission(const RunFacts& in, Outgoing& out) {
    auto toolName = json::textAt(in.input->object, "tool_name");
    std::string tool = toolName ? std::string(*toolName) : "a tool";
    if (tool == "AskUserQuestion") return claudeQuestion(in, out);
    if (tool == "ExitPlanMode") {
        // A plan is sent as "finished", not as "permission", and does not go through
        // permissionSummary.
        setKind(out, "finished");
        out.title = "Plan Ready";
        out.message = "Review it on your Mac.";
        return;
    }
    PermissionSummary summary = permissionSummary(tool, in.toolInput);
    setKind(out, "permission");
    out.title = summary.title;
    out.message = summary.message;
}

// False when the notification is not sent.
bool claudeNotification(const RunFacts& in, Outgoing& out) {
    std::string type = textOr(in.input->object, "notification_type");
    // Claude's permissions have a row of their own, PermissionRequest.
    if (type == "permission_prompt") return false;
    if (type == "idle_prompt") {
        setKind(out, "finished");
        out.title = "Finished";
        out.message = "Waiting for your reply.";
        return true;
    }
    // Any other type, a missing one included, is treated as a question.
    setKind(out, "question");
    out.title = "Question";
    out.message = questionMessage(textOr(in.input->object, "message"));
    return true;
}

// Sets no kind, because the row using it already fixes "permission".
void permission(const Event& event, Outgoing& out) {
    PermissionSummary summary = permissionSummary(event.toolName, event.facts.toolInput);
    out.title = summary.title;
    out.message = summary.message;
}

void claudeStop(const Event& event, Outgoing& out) {
    const RunFacts& in = event.facts;
    out.record["lastMessage"] =
        shortenText(json::textAt(in.input->object, "last_assistant_message").value_or(""), kLastMessageLimit);
    // A reply is awaited only when the caller asked for one and the agent id is empty; the flag
    // and the record key are set together so that they agree.
    if (event.replyRequested && in.agentId.empty()) {
        out.awaitReply = true;
        out.record["awaitReply"] = true;
    }
}

// The error's own words where the agent gave no last message.
void claudeStopFailure(const RunFacts& in, Outgoing& out) {
    // Falls back when the message is empty as well as when it is missing.
    std::string last = textOr(in.input->object, "last_assistant_message");
    if (last.empty()) last = textOr(in.input->object, "error");
    out.record["lastMessage"] = shortenText(last, kLastMessageLimit);
}

void antigravityToolStart(const Event& event, Outgoing& out) {
    const RunFacts& in = event.facts;
    // Every tool but ask_question is ordinary work: a state record with a step, and no title or
    // message.
    if (event.toolName != "ask_question") {
        setKind(out, "state");
        out.record["state"] = "working";
        out.record["step"] = activityLabel(event.toolName, in.toolInput);
        return;
    }
    auto questions = json::objectListAt(in.toolInput, "questions").value_or(std::vector<json::Object>{});
    setKind(out, "question");
    out.title = "Question";
    out.message = questionMessage(questions.empty() ? "" : textOr(questions.front(), "question"));
    out.record["settle"] = true;
}

// Sets the kind, state and settle keys itself, since the rows that lead here leave theirs empty.
void finishedTurn(const RunFacts& in, Outgoing& out) {
    setKind(out, "finished");
    out.record["settle"] = true;
    out.record["state"] = "finished";
    out.title = "Finished";
    out.message = "Waiting for your reply.";
    json::Object hook = in.input->object;
    auto last = json::textAt(hook, "last_assistant_message");
    // Only a missing or non-text value leads to the second key; an empty last_assistant_message is
    // present and is kept.
    if (!last) last = json::textAt(hook, "prompt_response");
    out.record["lastMessage"] = shortenText(last.value_or(""), kLastMessageLimit);
}

// Applies a row; false when the run ends without sending.
bool applyRow(const Event& event, const EventRow& row, Outgoing& out) {
    const RunFacts& in = event.facts;
    // Set before the action runs, so it survives a false result: Antigravity's Stop with fullyIdle
    // false sends nothing but still has kStop as its exit output. It replaces the agent's own
    // default.
    if (!row.exitOutput.empty()) out.exitOutput = std::string(row.exitOutput);
    if (!row.kind.empty()) setKind(out, row.kind);
    if (!row.scope.empty()) out.record["scope"] = row.scope;
    if (!row.state.empty()) out.record["state"] = row.state;
    switch (row.action) {
    case Action::None: return true;
    case Action::Activity: out.record["step"] = activityLabel(event.toolName, in.toolInput); return true;
    case Action::Thinking: out.record["step"] = "Thinking"; return true;
    case Action::Permission: permission(event, out); return true;
    case Action::ClaudePermission: claudePermission(in, out); return true;
    case Action::ClaudeNotification: return claudeNotification(in, out);
    case Action::ClaudeStop: claudeStop(event, out); return true;
    case Action::ClaudeStopFailure: claudeStopFailure(in, out); return true;
    // The key is written with an empty text rather than left out.
    case Action::Interrupted: out.record["lastMessage"] = ""; return true;
    case Action::NotificationQuestion:
        out.title = "Needs Approval";
        out.message = questionMessage(textOr(in.input->object, "message"));
        return true;
    case Action::AntigravityToolStart: antigravityToolStart(event, out); return true;
    case Action::FinishedTurn: finishedTurn(in, out); return true;
    case Action::IdleFinishedTurn:
        // A missing or non-boolean fullyIdle counts as idle, so only an explicit false holds the
        // event back.
        if (!json::boolAt(in.input->object, "fullyIdle").value_or(true)) return false;
        finishedTurn(in, out);
        return true;
    }
    return true;
}

}  // namespace

// Looks at the table alone: Claude's Notification has a rule even when its type is
// permission_prompt, which claudeNotification then drops.
bool hasRule(const common::AgentRow* agent, std::string_view eventName) { return findRow(agent, eventName) != nullptr; }

bool translateEvent(RunState& run, bool replyRequested) {
    const RunFacts& in = run.facts;
    Outgoing& out = run.out;
    // An agent no row holds has no rules, so nothing is sent.
    const common::AgentRow* agent = in.agent;
    if (agent && agent->recordNamesApp) out.record["app"] = agent->appName;
    // Comes before the row lookup, so an event without a row still ends with the agent's default
    // output.
    if (agent && !agent->exitOutput.empty()) out.exitOutput = std::string(agent->exitOutput);
    // The run's tool name is used for agents with toolCallFallback; for others only the input's
    // own tool_name counts, and it is empty when missing. This string must live until applyRow
    // returns, because Event only views it.
    const std::string toolName =
        !agent || agent->toolCallFallback ? in.toolName : textOr(in.input->object, "tool_name");
    const EventRow* row = findRow(agent, in.eventName);
    // Without a row, applyRow is not called and the result is false.
    return row && applyRow({in, toolName, replyRequested}, *row, out);
}

}  // namespace ostrel::hook
