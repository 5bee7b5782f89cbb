#include "agent/hook/translate.h"

#include <array>
#include <initializer_list>

#include "agent/hook/describe.h"
#include "agent/hook/exit_output.h"

namespace ostrel::hook {

namespace {

constexpr int kTextLimit = 180;
constexpr int kLastMessageLimit = 600;
constexpr std::string_view kEmptyObject = "{}";
constexpr std::string_view kAllow = R"({"decision":"allow"})";
constexpr std::string_view kStop = R"({"decision":"stop"})";
constexpr std::string_view kAnswerOnMac = "Answer it on your Mac.";

// What a row of the event tables does beyond its fixed keys.
enum class Action {
    None,
    Activity,            // step: the activity label of the tool
    Thinking,            // step: "Thinking"
    Permission,          // title and message from the permission summary
    ClaudePermission,    // questions, plans and permissions of Claude Code
    ClaudeNotification,
    ClaudeStop,
    NotificationQuestion,
    AntigravityToolStart,
    FinishedTurn,
};

struct EventRow {
    std::initializer_list<std::string_view> agents;
    std::string_view event;
    std::string_view kind, scope, state;
    Action action;
    std::string_view exitOutput;  // empty: none
};

// Claude Code's events; the first matching row applies.
const std::array<EventRow, 8> kClaudeRows = {{
    {{"claude"}, "PermissionRequest", "", "", "", Action::ClaudePermission, ""},
    {{"claude"}, "Notification", "", "", "", Action::ClaudeNotification, ""},
    {{"claude"}, "PostToolBatch", "settled", "agent", "", Action::None, ""},
    {{"claude"}, "Stop", "settled", "agent", "finished", Action::ClaudeStop, ""},
    {{"claude"}, "UserPromptSubmit", "settled", "session", "working", Action::Thinking, ""},
    {{"claude"}, "SessionEnd", "settled", "session", "ended", Action::None, ""},
    {{"claude"}, "SessionStart", "state", "", "started", Action::None, ""},
    {{"claude"}, "PreToolUse", "state", "", "working", Action::Activity, ""},
}};

// The other agents' events, by agent kind and event name.
const std::array<EventRow, 16> kOtherRows = {{
    {{"codex"}, "PermissionRequest", "permission", "", "", Action::Permission, ""},
    {{"codex", "gemini"}, "SessionStart", "state", "", "started", Action::None, ""},
    {{"antigravity"}, "SessionStart", "state", "", "started", Action::None, kEmptyObject},
    {{"codex"}, "PreToolUse", "state", "", "working", Action::Activity, ""},
    {{"gemini"}, "BeforeTool", "state", "", "working", Action::Activity, ""},
    {{"antigravity"}, "PreToolUse", "", "", "", Action::AntigravityToolStart, kAllow},
    {{"codex"}, "PostToolUse", "settled", "agent", "", Action::None, ""},
    {{"antigravity"}, "PostToolUse", "settled", "agent", "", Action::None, kEmptyObject},
    {{"gemini"}, "AfterTool", "settled", "agent", "", Action::None, ""},
    {{"codex"}, "UserPromptSubmit", "settled", "session", "working", Action::Thinking, ""},
    {{"gemini"}, "BeforeAgent", "settled", "session", "working", Action::Thinking, ""},
    {{"codex", "gemini"}, "SessionEnd", "settled", "session", "ended", Action::None, ""},
    {{"gemini"}, "Notification", "question", "", "", Action::NotificationQuestion, ""},
    {{"codex"}, "Stop", "", "", "", Action::FinishedTurn, kEmptyObject},
    {{"gemini"}, "AfterAgent", "", "", "", Action::FinishedTurn, ""},
    {{"antigravity"}, "Stop", "", "", "", Action::FinishedTurn, kStop},
}};

struct DisplayName {
    std::string_view kind, name;
};
constexpr std::array<DisplayName, 3> kDisplayNames = {{
    {"codex", "Codex"}, {"gemini", "Gemini"}, {"antigravity", "Antigravity"},
}};

const EventRow* findRow(std::string_view agentKind, std::string_view event, const auto& rows) {
    for (const EventRow& row : rows) {
        if (row.event != event) continue;
        for (std::string_view agent : row.agents)
            if (agent == agentKind) return &row;
    }
    return nullptr;
}

std::string textOr(json::Object object, std::string_view key) {
    return std::string(json::textAt(object, key).value_or(""));
}

// A question whose text may be empty: cut to the limit, or the standard request.
std::string questionMessage(std::string_view text) {
    return text.empty() ? std::string(kAnswerOnMac) : shortenText(text, kTextLimit);
}

void claudeQuestion(RunState& run) {
    auto questions = json::objectListAt(run.toolInput, "questions").value_or(std::vector<json::Object>{});
    std::string questionText = questions.empty() ? "" : textOr(questions.front(), "question");
    run.record["kind"] = "question";
    run.title = "Question";

    std::vector<std::string> labels;
    if (!questions.empty()) {
        for (json::Object option : json::objectListAt(questions.front(), "options").value_or(std::vector<json::Object>{}))
            if (auto label = json::textAt(option, "label")) labels.emplace_back(*label);
    }

    if (questions.size() >= 2) {
        run.title = std::to_string(questions.size()) + " Questions";
        run.message = "Answer them on your Mac.";
        return;
    }
    bool multiSelect = !questions.empty() && json::boolAt(questions.front(), "multiSelect").value_or(false);
    if (questions.size() == 1 && !multiSelect && !questionText.empty() && labels.size() >= 2 && labels.size() <= 4) {
        run.message = shortenText(questionText, kTextLimit);
        run.record["options"] = labels;
        run.quickQuestion = QuickQuestion{questionText, labels};
        return;
    }
    run.message = questionMessage(questionText);
}

void claudePermission(RunState& run) {
    auto toolName = json::textAt(run.input->object, "tool_name");
    std::string tool = toolName ? std::string(*toolName) : "a tool";
    if (tool == "AskUserQuestion") return claudeQuestion(run);
    if (tool == "ExitPlanMode") {
        run.record["kind"] = "finished";
        run.title = "Plan Ready";
        run.message = "Review it on your Mac.";
        return;
    }
    PermissionSummary summary = permissionSummary(tool, run.toolInput);
    run.record["kind"] = "permission";
    run.title = summary.title;
    run.message = summary.message;
}

// False when the notification is not sent.
bool claudeNotification(RunState& run) {
    std::string type = textOr(run.input->object, "notification_type");
    if (type == "permission_prompt") return false;
    if (type == "idle_prompt") {
        run.record["kind"] = "finished";
        run.title = "Finished";
        run.message = "Waiting for your reply.";
        return true;
    }
    run.record["kind"] = "question";
    run.title = "Question";
    run.message = questionMessage(textOr(run.input->object, "message"));
    return true;
}

void antigravityToolStart(RunState& run) {
    if (run.toolName != "ask_question") {
        run.record["kind"] = "state";
        run.record["state"] = "working";
        run.record["step"] = activityLabel(run.toolName, run.toolInput);
        return;
    }
    auto questions = json::objectListAt(run.toolInput, "questions").value_or(std::vector<json::Object>{});
    run.record["kind"] = "question";
    run.title = "Question";
    run.message = questionMessage(questions.empty() ? "" : textOr(questions.front(), "question"));
    run.record["settle"] = true;
}

// False when an Antigravity agent is not idle yet: its stop is not sent.
bool finishedTurn(RunState& run) {
    if (run.agentKind == "antigravity" && !json::boolAt(run.input->object, "fullyIdle").value_or(true)) return false;
    run.record["kind"] = "finished";
    run.record["settle"] = true;
    run.record["state"] = "finished";
    run.title = "Finished";
    run.message = "Waiting for your reply.";
    json::Object hook = run.input->object;
    auto last = json::textAt(hook, "last_assistant_message");
    if (!last) last = json::textAt(hook, "prompt_response");
    run.record["lastMessage"] = shortenText(last.value_or(""), kLastMessageLimit);
    return true;
}

// Applies a row; false when the run ends without sending.
bool applyRow(RunState& run, const EventRow& row, bool replyRequested) {
    if (!row.exitOutput.empty()) setExitOutput(std::string(row.exitOutput));
    if (!row.kind.empty()) run.record["kind"] = row.kind;
    if (!row.scope.empty()) run.record["scope"] = row.scope;
    if (!row.state.empty()) run.record["state"] = row.state;
    switch (row.action) {
    case Action::None: return true;
    case Action::Activity:
        run.record["step"] = activityLabel(run.toolName, run.toolInput);
        return true;
    case Action::Thinking:
        run.record["step"] = "Thinking";
        return true;
    case Action::Permission: {
        PermissionSummary summary = permissionSummary(run.toolName, run.toolInput);
        run.title = summary.title;
        run.message = summary.message;
        return true;
    }
    case Action::ClaudePermission: claudePermission(run); return true;
    case Action::ClaudeNotification: return claudeNotification(run);
    case Action::ClaudeStop:
        run.record["lastMessage"] =
            shortenText(json::textAt(run.input->object, "last_assistant_message").value_or(""), kLastMessageLimit);
        if (replyRequested && run.agentId.empty()) run.record["awaitReply"] = true;
        return true;
    case Action::NotificationQuestion:
        run.title = "Needs Approval";
        run.message = questionMessage(textOr(run.input->object, "message"));
        return true;
    case Action::AntigravityToolStart: antigravityToolStart(run); return true;
    case Action::FinishedTurn: return finishedTurn(run);
    }
    return true;
}

}  // namespace

std::string_view agentDisplayName(std::string_view agentKind) {
    for (const DisplayName& d : kDisplayNames)
        if (d.kind == agentKind) return d.name;
    return agentKind;
}

bool hasRule(std::string_view agentKind, std::string_view eventName) {
    return findRow(agentKind, eventName, kClaudeRows) || findRow(agentKind, eventName, kOtherRows);
}

bool translateEvent(RunState& run, bool replyRequested) {
    if (run.agentKind == "claude") {
        // Claude Code names its tool only in tool_name; the tool-call fallback is for the others.
        run.toolName = textOr(run.input->object, "tool_name");
        const EventRow* row = findRow(run.agentKind, run.eventName, kClaudeRows);
        return row && applyRow(run, *row, replyRequested);
    }
    run.record["app"] = agentDisplayName(run.agentKind);
    if (run.agentKind == "gemini") setExitOutput(std::string(kEmptyObject));
    const EventRow* row = findRow(run.agentKind, run.eventName, kOtherRows);
    return row && applyRow(run, *row, replyRequested);
}

}  // namespace ostrel::hook
