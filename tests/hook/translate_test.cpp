// Every row of the event tables through the built program in print mode: the whole
// record and the whole standard output. Inputs are the agents' own captured events where
// one exists, small made-up ones for the conditions the captures do not show.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/print_case.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {
namespace {

// Feeds one event per case to the hook program and compares everything it prints with text built
// here. A case passes through one shared test body: its input becomes standard input, and
// expectedOutput turns its record and exit text into the expected bytes. The tables go agent by
// agent, then through the question rules, and small builders supply the fields that repeat, so a
// row shows just what its event adds. As text is compared and not parsed JSON, the builders depend
// on nlohmann::json keeping its keys sorted.
struct TranslateCase {
    // Ends up in the gtest name through caseName, so it may hold only letters, digits and
    // underscores and must be unique within its table. Another table may use it again, as
    // session_start does.
    const char* name;
    std::vector<std::string> args;  // --from and the like
    std::string input;              // "@agent/File.json" names a captured event
    std::string record;             // expected record, "" when nothing is sent
    std::string exitOutput;         // expected text after the record
};
using ostrel::test::PrintTo;  // the cases print as their name

// Takes the name without its "@". Reading from the source tree makes the result independent of the
// folder the tests are started in, and the text is passed on as captured, with the agent's own
// spacing and key order.
std::string fixture(const std::string& name) { return readFile(sourceDir() + "/tests/fixtures/hooks/" + name); }

// The base record of the captured events: project shop, no agent id.
nlohmann::json shopRecord(const std::string& session, nlohmann::json extra) {
    // A braced list of pairs that each begin with a string becomes a JSON object. Its keys are
    // kept in sorted order, so the order in which fields are written here or in a row does not
    // matter to the comparison. agentPid is taken while the tables are built, which works because
    // the same process later starts the program.
    nlohmann::json record = {{"agent", ""},
                             {"agentPid", getpid()},
                             {"cwd", "/Users/me/dev/shop"},
                             {"project", "shop"},
                             {"session", session}};
    // Adds new keys and replaces those already present. Only the top level is merged: an object or
    // array in extra takes the place of the old value as a whole.
    record.update(extra);
    return record;
}

// An empty record means that the program must print no line for it, not even a newline. The Gemini
// row stop_has_no_row_but_answers therefore expects the two characters {} and nothing else.
std::string expectedOutput(const TranslateCase& c) {
    std::string out;
    if (!c.record.empty()) {
        nlohmann::json record = nlohmann::json::parse(c.record);
        // Records from rec already carry the process id, those from bare do not. Filling it in
        // here lets both kinds pass through the same comparison.
        if (!record.contains("agentPid")) record["agentPid"] = getpid();
        // dump() writes no spaces, sorts the keys and leaves characters such as "…" as plain
        // UTF-8, so the program must print its record in just this form. A change to indented or
        // escaped output there would fail every row that has a record.
        out = record.dump() + "\n";
    }
    // The exit text follows the newline and has none of its own. Claude rows expect none, Codex
    // rows "{}" after Stop only, and Gemini rows "{}" each time, even for empty input. Antigravity
    // rows expect a decision for PreToolUse and Stop, "{}" for SessionStart and PostToolUse, and
    // nothing for an event without a row.
    return out + c.exitOutput;
}

// Shared by all the tables below, so each INSTANTIATE_TEST_SUITE_P needs a prefix of its own, such
// as Claude or Questions, to keep the test names apart.
class Translate : public testing::TestWithParam<TranslateCase> {};

TEST_P(Translate, PrintsTheCompleteRecordAndExitOutput) {
    const TranslateCase& c = GetParam();
    RunOptions options;
    // Without --from the event is handled as Claude's, and the name must match exactly: "Claude"
    // sends nothing. --event wins over the name in the input, so a captured Stop with --event
    // SessionStart gives "started". --reply adds awaitReply only to a Claude Stop whose agent_id
    // is missing or empty; StopFailure, Interrupt and a Codex Stop print the same with it as
    // without.
    options.args = c.args;
    // No JSON text can begin with "@", so the mark cannot clash with an input written out in a
    // row. Empty input does not start with it either and is passed on as it is.
    options.input = c.input.starts_with("@") ? fixture(c.input.substr(1)) : c.input;
    options.env = {{"OSTREL_AGENT_PRINT", ""}, {"OSTREL_AGENT_SOCKET", "/nonexistent/agent.sock"}};
    RunResult r = runProgram(agentPath(), options);
    // Holds for unknown agents, missing events and fields of the wrong type as well: an event the
    // program has no use for ends quietly and is not reported to the agent as a failure.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Comparing the whole text also catches an extra field, a second record or a stray line, which
    // checks on single fields would let through.
    EXPECT_EQ(r.out, expectedOutput(c));
}

// These ids have to equal the ones inside the captured files, so replacing a capture means
// changing its id here. Captures that come from another session have their id written in the row,
// as permission_bash does.
const std::string kClaudeSession = "b42bde97-cdd2-4f57-a843-2bc71ea65e14";
const std::string kCodexSession = "01a291c5-8bcd-7c23-b1fa-2093f9db7b65";
const std::string kGeminiSession = "919a1e30-c09a-42d6-beaf-4a35f8b3bcdd";
const std::string kAntigravitySession = "c8f3a1e2-5b7d-4c19-9e0a-2f6d8b4c7a31";

// Gives text because a case stores its record as a string, in which "" can mean that nothing is
// sent. The fields in extra include "app" for Codex, Gemini and Antigravity; Claude's records have
// no such field, so it is not part of the base.
std::string rec(const std::string& session, nlohmann::json extra) { return shopRecord(session, extra).dump(); }

// Records of made-up inputs: no working folder, so no project and no title prefix.
std::string bare(nlohmann::json extra) {
    // The four fields are expected even when the input has none of them, as empty strings and not
    // as missing keys. A session_id or cwd of another type counts as absent too:
    // interrupt_fields_of_other_types passes 5 and an array and still expects this base.
    nlohmann::json record = {{"agent", ""}, {"cwd", ""}, {"project", ""}, {"session", ""}};
    // A row can override the base as well as add to it: stop_of_a_subagent_never_waits replaces
    // the empty agent with "a7".
    record.update(extra);
    return record.dump();
}

// The record for a finished turn in Codex, Gemini and Antigravity, where one event brings both the
// notice, in title and message, and the change of state, in settle and state. Claude's Stop gives
// a "settled" record without a title, and its notice comes from the idle_prompt notification. The
// title holds the project name, so rows without a folder cannot use this constant and write their
// fields out.
const nlohmann::json kFinished = {{"kind", "finished"},
                                  {"settle", true},
                                  {"state", "finished"},
                                  {"title", "shop - Finished"},
                                  {"message", "Waiting for your reply."}};

// Takes base by value, so the rows that start from kFinished work on a copy and the constant stays
// the same for the next one. On an equal key the value from extra wins.
nlohmann::json with(nlohmann::json base, nlohmann::json extra) {
    base.update(extra);
    return base;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Claude, Translate, testing::Values(
    TranslateCase{"permission_bash", {}, "@claude/PermissionRequest--Bash.json",
        rec("b07c0657-af22-4f48-9385-08a579e4f969", {{"kind", "permission"}, {"title", "shop - Run Command"}, {"message", "touch made-by-bash.txt"}}), ""},
    TranslateCase{"permission_write", {"--from", "claude"}, "@claude/PermissionRequest--Write.json",
        rec("80f6d469-cc6b-463a-9a71-c565e3d7cba1", {{"kind", "permission"}, {"title", "shop - Write File"}, {"message", "notes.txt"}}), ""},
    TranslateCase{"permission_tool_server", {}, "@claude/PermissionRequest--mcp__shop__get_order_status.json",
        rec("b5154a95-757e-4917-a5a5-0d769895a5e6", {{"kind", "permission"}, {"title", "shop - Use Tool"}, {"message", "shop: get order status"}}), ""},
    TranslateCase{"permission_question", {}, "@claude/PermissionRequest--AskUserQuestion.json",
        rec("df1373d7-398a-4859-b7aa-9a67ef8552f4", {{"kind", "question"}, {"title", "shop - Question"},
            {"message", "Which database should the shop use?"}, {"options", {"PostgreSQL", "SQLite"}}}), ""},
    TranslateCase{"permission_without_tool_name", {}, R"({"hook_event_name":"PermissionRequest","tool_input":{"x":1}})",
        bare({{"kind", "permission"}, {"title", "Use a tool"}, {"message", "x: 1"}}), ""},
    TranslateCase{"permission_ignores_tool_call", {}, R"({"hook_event_name":"PermissionRequest","toolCall":{"name":"Bash","args":{"command":"ls"}}})",
        bare({{"kind", "permission"}, {"title", "Use a tool"}, {"message", "ls"}}), ""},
    TranslateCase{"plan_ready", {}, R"({"hook_event_name":"PermissionRequest","tool_name":"ExitPlanMode","tool_input":{"plan":"p"}})",
        bare({{"kind", "finished"}, {"title", "Plan Ready"}, {"message", "Review it on your Mac."}}), ""},
    TranslateCase{"notification_permission_prompt_is_not_sent", {}, "@claude/Notification.json", "", ""},
    TranslateCase{"notification_idle", {}, R"({"hook_event_name":"Notification","notification_type":"idle_prompt","message":"m"})",
        bare({{"kind", "finished"}, {"title", "Finished"}, {"message", "Waiting for your reply."}}), ""},
    TranslateCase{"notification_other", {}, R"({"hook_event_name":"Notification","notification_type":"auth_success","message":" Pick one\n"})",
        bare({{"kind", "question"}, {"title", "Question"}, {"message", "Pick one"}}), ""},
    TranslateCase{"notification_without_message", {}, R"({"hook_event_name":"Notification","message":""})",
        bare({{"kind", "question"}, {"title", "Question"}, {"message", "Answer it on your Mac."}}), ""},
    TranslateCase{"notification_cut_at_180", {}, R"({"hook_event_name":"Notification","message":")" + std::string(400, 'n') + "\"}",
        bare({{"kind", "question"}, {"title", "Question"}, {"message", std::string(179, 'n') + "…"}}), ""},
    TranslateCase{"post_tool_batch", {}, "@claude/PostToolBatch.json", rec(kClaudeSession, {{"kind", "settled"}, {"scope", "agent"}}), ""},
    TranslateCase{"stop", {}, "@claude/Stop.json",
        rec(kClaudeSession, {{"kind", "settled"}, {"scope", "agent"}, {"state", "finished"}, {"lastMessage", "done"}}), ""},
    TranslateCase{"stop_with_reply_waits", {"--reply"}, "@claude/Stop.json",
        rec(kClaudeSession, {{"kind", "settled"}, {"scope", "agent"}, {"state", "finished"}, {"lastMessage", "done"}, {"awaitReply", true}}), ""},
    TranslateCase{"stop_of_a_subagent_never_waits", {"--reply"}, R"({"hook_event_name":"Stop","agent_id":"a7"})",
        bare({{"agent", "a7"}, {"kind", "settled"}, {"scope", "agent"}, {"state", "finished"}, {"lastMessage", ""}}), ""},
    TranslateCase{"stop_empty_agent_id_waits", {"--reply"}, R"({"hook_event_name":"Stop","agent_id":""})",
        bare({{"kind", "settled"}, {"scope", "agent"}, {"state", "finished"}, {"lastMessage", ""}, {"awaitReply", true}}), ""},
    TranslateCase{"stop_last_message_cut_at_600", {}, R"({"hook_event_name":"Stop","last_assistant_message":")" + std::string(700, 'm') + "\"}",
        bare({{"kind", "settled"}, {"scope", "agent"}, {"state", "finished"}, {"lastMessage", std::string(599, 'm') + "…"}}), ""},
    TranslateCase{"stop_failure", {}, "@claude/StopFailure.json",
        rec("a88f2765-f50a-4e99-a916-895cb5917798", {{"kind", "settled"}, {"scope", "agent"}, {"state", "finished"}, {"lastMessage", "API Error: 400 fake refusal for the test"}}), ""},
    TranslateCase{"stop_failure_with_reply_never_waits", {"--reply"}, "@claude/StopFailure.json",
        rec("a88f2765-f50a-4e99-a916-895cb5917798", {{"kind", "settled"}, {"scope", "agent"}, {"state", "finished"}, {"lastMessage", "API Error: 400 fake refusal for the test"}}), ""},
    TranslateCase{"stop_failure_error_without_message", {"--reply"}, R"({"hook_event_name":"StopFailure","error":" rate_limit\n","last_assistant_message":""})",
        bare({{"kind", "settled"}, {"scope", "agent"}, {"state", "finished"}, {"lastMessage", "rate_limit"}}), ""},
    TranslateCase{"stop_failure_message_not_text_gives_error", {}, R"({"hook_event_name":"StopFailure","error":"overloaded","last_assistant_message":{"text":"x"}})",
        bare({{"kind", "settled"}, {"scope", "agent"}, {"state", "finished"}, {"lastMessage", "overloaded"}}), ""},
    TranslateCase{"stop_failure_nothing_as_text", {}, R"({"hook_event_name":"StopFailure","error":7,"last_assistant_message":null})",
        bare({{"kind", "settled"}, {"scope", "agent"}, {"state", "finished"}, {"lastMessage", ""}}), ""},
    TranslateCase{"stop_failure_error_cut_at_600", {}, R"({"hook_event_name":"StopFailure","error":")" + std::string(700, 'e') + "\"}",
        bare({{"kind", "settled"}, {"scope", "agent"}, {"state", "finished"}, {"lastMessage", std::string(599, 'e') + "…"}}), ""},
    TranslateCase{"interrupt", {}, "@claude/Interrupt.json",
        rec("97096f4b-3398-4896-9644-d6ae57984378", {{"kind", "settled"}, {"scope", "agent"}, {"state", "finished"}, {"lastMessage", ""}}), ""},
    TranslateCase{"interrupt_keeps_no_message_and_never_waits", {"--reply"}, R"({"hook_event_name":"Interrupt","last_assistant_message":"half an answer"})",
        bare({{"kind", "settled"}, {"scope", "agent"}, {"state", "finished"}, {"lastMessage", ""}}), ""},
    TranslateCase{"user_prompt", {}, "@claude/UserPromptSubmit.json",
        rec(kClaudeSession, {{"kind", "settled"}, {"scope", "session"}, {"state", "working"}, {"step", "Thinking"}}), ""},
    TranslateCase{"session_end", {}, "@claude/SessionEnd.json", rec(kClaudeSession, {{"kind", "settled"}, {"scope", "session"}, {"state", "ended"}}), ""},
    TranslateCase{"session_start", {}, "@claude/SessionStart.json", rec(kClaudeSession, {{"kind", "state"}, {"state", "started"}}), ""},
    TranslateCase{"pre_tool_bash", {}, "@claude/PreToolUse--Bash.json",
        rec(kClaudeSession, {{"kind", "state"}, {"state", "working"}, {"step", "Running a Command"}}), ""},
    TranslateCase{"pre_tool_write", {}, "@claude/PreToolUse--Write.json",
        rec("80f6d469-cc6b-463a-9a71-c565e3d7cba1", {{"kind", "state"}, {"state", "working"}, {"step", "Writing notes.txt"}}), ""},
    TranslateCase{"pre_tool_server", {}, "@claude/PreToolUse--mcp__shop__get_order_status.json",
        rec("b5154a95-757e-4917-a5a5-0d769895a5e6", {{"kind", "state"}, {"state", "working"}, {"step", "Using a Tool"}}), ""},
    TranslateCase{"pre_tool_question", {}, "@claude/PreToolUse--AskUserQuestion.json",
        rec("df1373d7-398a-4859-b7aa-9a67ef8552f4", {{"kind", "state"}, {"state", "working"}, {"step", "Asking a Question"}}), ""},
    TranslateCase{"post_tool_use_is_not_sent", {}, "@claude/PostToolUse--Bash.json", "", ""},
    TranslateCase{"event_from_the_command_line", {"--event", "SessionStart"}, "@claude/Stop.json",
        rec(kClaudeSession, {{"kind", "state"}, {"state", "started"}}), ""},
    TranslateCase{"capital_c_is_another_agent", {"--from", "Claude"}, "@claude/SessionStart.json", "", ""},
    TranslateCase{"unknown_agent", {"--from", "cursor"}, "@claude/SessionStart.json", "", ""},
    TranslateCase{"no_event", {}, "{}", "", ""}
), caseName);
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Codex, Translate, testing::Values(
    TranslateCase{"permission", {"--from", "codex"}, "@codex/PermissionRequest.json",
        rec(kCodexSession, {{"app", "Codex"}, {"kind", "permission"}, {"title", "shop - Run Command"}, {"message", "touch hook-permission.txt"}}), ""},
    TranslateCase{"session_start", {"--from", "codex"}, "@codex/SessionStart.json", rec(kCodexSession, {{"app", "Codex"}, {"kind", "state"}, {"state", "started"}}), ""},
    TranslateCase{"pre_tool", {"--from", "codex"}, "@codex/PreToolUse.json",
        rec(kCodexSession, {{"app", "Codex"}, {"kind", "state"}, {"state", "working"}, {"step", "Running a Command"}}), ""},
    TranslateCase{"post_tool", {"--from", "codex"}, "@codex/PostToolUse.json", rec(kCodexSession, {{"app", "Codex"}, {"kind", "settled"}, {"scope", "agent"}}), ""},
    TranslateCase{"user_prompt", {"--from", "codex"}, "@codex/UserPromptSubmit.json",
        rec(kCodexSession, {{"app", "Codex"}, {"kind", "settled"}, {"scope", "session"}, {"state", "working"}, {"step", "Thinking"}}), ""},
    TranslateCase{"session_end", {"--from", "codex"}, "@codex/SessionEnd.json",
        rec(kCodexSession, {{"app", "Codex"}, {"kind", "settled"}, {"scope", "session"}, {"state", "ended"}}), ""},
    TranslateCase{"stop", {"--from", "codex"}, "@codex/Stop.json", rec(kCodexSession, with(kFinished, {{"app", "Codex"}, {"lastMessage", "done"}})), "{}"},
    TranslateCase{"stop_prompt_response", {"--from", "codex"}, R"({"hook_event_name":"Stop","prompt_response":"ok"})",
        bare({{"app", "Codex"}, {"kind", "finished"}, {"settle", true}, {"state", "finished"}, {"title", "Finished"},
              {"message", "Waiting for your reply."}, {"lastMessage", "ok"}}), "{}"},
    TranslateCase{"stop_with_reply_does_not_wait", {"--from", "codex", "--reply"}, "@codex/Stop.json",
        rec(kCodexSession, with(kFinished, {{"app", "Codex"}, {"lastMessage", "done"}})), "{}"},
    TranslateCase{"interrupt", {"--from", "codex"}, "@codex/Interrupt.json",
        rec("01a2d87d-4f7c-7ee2-83f9-c496480e8454", {{"app", "Codex"}, {"kind", "settled"}, {"scope", "agent"}, {"state", "finished"}, {"lastMessage", ""}}), ""},
    TranslateCase{"interrupt_fields_of_other_types", {"--from", "codex", "--reply"}, R"({"hook_event_name":"Interrupt","session_id":5,"cwd":["/Users/me/dev/shop"],"turn_id":{}})",
        bare({{"app", "Codex"}, {"kind", "settled"}, {"scope", "agent"}, {"state", "finished"}, {"lastMessage", ""}}), ""},
    TranslateCase{"stop_failure_has_no_row", {"--from", "codex"}, R"({"hook_event_name":"StopFailure","error":"unknown"})", "", ""},
    TranslateCase{"event_without_row", {"--from", "codex"}, R"({"hook_event_name":"Notification"})", "", ""}
), caseName);
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Gemini, Translate, testing::Values(
    TranslateCase{"session_start", {"--from", "gemini"}, "@gemini/SessionStart.json", rec(kGeminiSession, {{"app", "Gemini"}, {"kind", "state"}, {"state", "started"}}), "{}"},
    TranslateCase{"before_tool", {"--from", "gemini"}, "@gemini/BeforeTool.json",
        rec(kGeminiSession, {{"app", "Gemini"}, {"kind", "state"}, {"state", "working"}, {"step", "Running a Command"}}), "{}"},
    TranslateCase{"after_tool", {"--from", "gemini"}, "@gemini/AfterTool.json", rec(kGeminiSession, {{"app", "Gemini"}, {"kind", "settled"}, {"scope", "agent"}}), "{}"},
    TranslateCase{"before_agent", {"--from", "gemini"}, "@gemini/BeforeAgent.json",
        rec(kGeminiSession, {{"app", "Gemini"}, {"kind", "settled"}, {"scope", "session"}, {"state", "working"}, {"step", "Thinking"}}), "{}"},
    TranslateCase{"session_end", {"--from", "gemini"}, "@gemini/SessionEnd.json",
        rec(kGeminiSession, {{"app", "Gemini"}, {"kind", "settled"}, {"scope", "session"}, {"state", "ended"}}), "{}"},
    TranslateCase{"notification", {"--from", "gemini"}, "@gemini/Notification.json",
        rec(kGeminiSession, {{"app", "Gemini"}, {"kind", "question"}, {"title", "shop - Needs Approval"}, {"message", "Tool Confirm Shell Command requires execution"}}), "{}"},
    TranslateCase{"notification_without_message", {"--from", "gemini"}, R"({"hook_event_name":"Notification"})",
        bare({{"app", "Gemini"}, {"kind", "question"}, {"title", "Needs Approval"}, {"message", "Answer it on your Mac."}}), "{}"},
    TranslateCase{"after_agent", {"--from", "gemini"}, "@gemini/AfterAgent.json", rec(kGeminiSession, with(kFinished, {{"app", "Gemini"}, {"lastMessage", "done"}})), "{}"},
    TranslateCase{"stop_has_no_row_but_answers", {"--from", "gemini"}, R"({"hook_event_name":"Stop"})", "", "{}"},
    TranslateCase{"interrupt_has_no_row_but_answers", {"--from", "gemini"}, R"({"hook_event_name":"Interrupt"})", "", "{}"},
    TranslateCase{"nothing_on_input", {"--from", "gemini"}, "", "", "{}"}
), caseName);
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(Antigravity, Translate, testing::Values(
    TranslateCase{"session_start", {"--from", "antigravity"}, "@antigravity/SessionStart.json",
        rec(kAntigravitySession, {{"app", "Antigravity"}, {"kind", "state"}, {"state", "started"}}), "{}"},
    TranslateCase{"pre_tool_command", {"--from", "antigravity"}, "@antigravity/PreToolUse--run_command.json",
        rec(kAntigravitySession, {{"app", "Antigravity"}, {"kind", "state"}, {"state", "working"}, {"step", "Running a Command"}}), R"({"decision":"allow"})"},
    TranslateCase{"pre_tool_write", {"--from", "antigravity"}, "@antigravity/PreToolUse--write_to_file.json",
        rec(kAntigravitySession, {{"app", "Antigravity"}, {"kind", "state"}, {"state", "working"}, {"step", "Writing README.md"}}), R"({"decision":"allow"})"},
    TranslateCase{"pre_tool_question", {"--from", "antigravity"}, "@antigravity/PreToolUse--ask_question.json",
        rec(kAntigravitySession, {{"app", "Antigravity"}, {"kind", "question"}, {"title", "shop - Question"}, {"message", "Deploy to staging now?"}, {"settle", true}}),
        R"({"decision":"allow"})"},
    TranslateCase{"pre_tool_question_without_text", {"--from", "antigravity"}, R"({"hook_event_name":"PreToolUse","toolCall":{"name":"ask_question","args":{}}})",
        bare({{"app", "Antigravity"}, {"kind", "question"}, {"title", "Question"}, {"message", "Answer it on your Mac."}, {"settle", true}}),
        R"({"decision":"allow"})"},
    TranslateCase{"post_tool", {"--from", "antigravity"}, "@antigravity/PostToolUse.json",
        rec(kAntigravitySession, {{"app", "Antigravity"}, {"kind", "settled"}, {"scope", "agent"}}), "{}"},
    TranslateCase{"stop_idle", {"--from", "antigravity"}, "@antigravity/Stop.json",
        rec(kAntigravitySession, with(kFinished, {{"app", "Antigravity"}, {"lastMessage", ""}})), R"({"decision":"stop"})"},
    TranslateCase{"stop_busy_is_not_sent", {"--from", "antigravity"}, "@antigravity/Stop--busy.json", "", R"({"decision":"stop"})"},
    TranslateCase{"stop_idle_not_boolean_counts_as_idle", {"--from", "antigravity"}, R"({"hook_event_name":"Stop","fullyIdle":"no"})",
        bare({{"app", "Antigravity"}, {"kind", "finished"}, {"settle", true}, {"state", "finished"}, {"title", "Finished"},
              {"message", "Waiting for your reply."}, {"lastMessage", ""}}), R"({"decision":"stop"})"},
    TranslateCase{"event_without_row", {"--from", "antigravity"}, R"({"hook_event_name":"SessionEnd"})", "", ""}
), caseName);
// clang-format on

// The question rules of Claude Code's AskUserQuestion, with the labels counted.
std::string askWith(const std::string& questions) {
    // Inserts the questions as raw JSON, which lets a row pass shapes the other builders cannot
    // make, such as a plain string among the questions or an empty list. The caller supplies the
    // outer brackets; the two braces at the end close tool_input and the event.
    return R"({"hook_event_name":"PermissionRequest","tool_name":"AskUserQuestion","tool_input":{"questions":)" +
           questions + "}}";
}
// Builds the input side, and labels builds the matching expected side, so both must number from
// L0. options(2) gives [{"label":"L0"},{"label":"L1"}], and options(0) gives [].
std::string options(int count) {
    std::string out = "[";
    // The comma goes before each entry but the first, so none is left over at the end. The
    // std::string around it is needed because two plain character pointers cannot be joined with
    // +.
    for (int i = 0; i < count; ++i) out += std::string(i ? "," : "") + R"({"label":"L)" + std::to_string(i) + "\"}";
    return out + "]";
}
// The text goes in unescaped, so it must hold no quote or backslash. more is placed right after
// the options and has to begin with its own comma, as in ,"multiSelect":true. That flag drops the
// labels from the record only as a real boolean; the string "true" leaves them in.
std::string question(const std::string& text, int optionCount, const std::string& more = "") {
    return R"({"question":")" + text + R"(","options":)" + options(optionCount) + more + "}";
}
// Two to four labels are expected in the record. With one or five the question is still sent, but
// without an options field, so those rows do not call this. Options lacking a text label are left
// out before the count: four entries with two usable labels give A and B.
nlohmann::json labels(int count) {
    // Starts as an array and not as null, so a count of 0 would still give [].
    nlohmann::json out = nlohmann::json::array();
    for (int i = 0; i < count; ++i) out.push_back("L" + std::to_string(i));
    return out;
}
// The message is the text after any cut. A question of 200 letters is expected as 179 letters and
// "…", which makes 180 characters though the last one takes three bytes in UTF-8, so the limit
// counts characters and not bytes. The same fields serve for a question that cannot be shown, with
// "Answer it on your Mac." as the message. Several questions change the title to their number, so
// that row writes its record out.
nlohmann::json asked(const std::string& message) {
    return {{"kind", "question"}, {"title", "Question"}, {"message", message}};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Questions, Translate, testing::Values(
    TranslateCase{"two_labels", {}, askWith("[" + question("Q?", 2) + "]"), bare(with(asked("Q?"), {{"options", labels(2)}})), ""},
    TranslateCase{"three_labels", {}, askWith("[" + question("Q?", 3) + "]"), bare(with(asked("Q?"), {{"options", labels(3)}})), ""},
    TranslateCase{"four_labels", {}, askWith("[" + question("Q?", 4) + "]"), bare(with(asked("Q?"), {{"options", labels(4)}})), ""},
    TranslateCase{"five_labels", {}, askWith("[" + question("Q?", 5) + "]"), bare(asked("Q?")), ""},
    TranslateCase{"one_label", {}, askWith("[" + question("Q?", 1) + "]"), bare(asked("Q?")), ""},
    TranslateCase{"option_without_label_is_skipped", {},
        askWith(R"([{"question":"Q?","options":[{"label":"A"},{"description":"no label"},{"label":7},{"label":"B"}]}])"),
        bare(with(asked("Q?"), {{"options", {"A", "B"}}})), ""},
    TranslateCase{"options_not_all_objects", {}, askWith(R"([{"question":"Q?","options":[{"label":"A"},"B",{"label":"C"}]}])"), bare(asked("Q?")), ""},
    TranslateCase{"string_among_questions", {}, askWith("[" + question("Q?", 2) + R"(,"second"])"), bare(asked("Answer it on your Mac.")), ""},
    TranslateCase{"multi_select", {}, askWith("[" + question("Q?", 2, R"(,"multiSelect":true)") + "]"), bare(asked("Q?")), ""},
    TranslateCase{"multi_select_not_boolean", {}, askWith("[" + question("Q?", 2, R"(,"multiSelect":"true")") + "]"),
        bare(with(asked("Q?"), {{"options", labels(2)}})), ""},
    TranslateCase{"empty_question_text", {}, askWith("[" + question("", 2) + "]"), bare(asked("Answer it on your Mac.")), ""},
    TranslateCase{"three_questions", {}, askWith("[" + question("A?", 2) + "," + question("B?", 2) + "," + question("C?", 2) + "]"),
        bare({{"kind", "question"}, {"title", "3 Questions"}, {"message", "Answer them on your Mac."}}), ""},
    TranslateCase{"no_questions", {}, askWith("[]"), bare(asked("Answer it on your Mac.")), ""},
    TranslateCase{"question_cut_at_180", {}, askWith("[" + question(std::string(200, 'q'), 2) + "]"),
        bare(with(asked(std::string(179, 'q') + "…"), {{"options", labels(2)}})), ""}
), caseName);
// clang-format on

TEST(TranslateProject, TitleCarriesTheProjectName) {
    TempDir tmp;
    // Here ".git" is a folder, as in an ordinary checkout, so the project is named after the
    // folder that holds it.
    writeFile(tmp / "shop/.git/HEAD", "ref: refs/heads/main\n");
    // Inside this test the name hides the options function above.
    RunOptions options;
    // The cwd is one level below the project, and src is never created, so the search upwards must
    // work from a path that does not exist. Taking the last part of cwd would give "src", which is
    // how this test tells the two ways of naming apart. The path is pasted into the JSON
    // unescaped.
    options.input =
        R"({"hook_event_name":"Notification","notification_type":"idle_prompt","cwd":")" + (tmp / "shop/src") + "\"}";
    options.env = {{"OSTREL_AGENT_PRINT", ""}};
    // Status and error output are not checked here. If nothing was printed, parse throws and gtest
    // reports the test as failed.
    auto record = nlohmann::json::parse(runProgram(agentPath(), options).out);
    // The same notification without a cwd has the title "Finished", as in the Claude table, so the
    // part before it can come only from the project found on disk.
    EXPECT_EQ(record["title"], "shop - Finished");
    EXPECT_EQ(record["project"], "shop");
}

}  // namespace
}  // namespace ostrel::test
