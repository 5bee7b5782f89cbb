/*
 * Checks a run at both ends without a running app: how startRun turns arguments and hook input
 * into facts and a base record, and what finishRun makes of an answer. The StartCase table feeds
 * one parameterized test, so a new input rule needs only a new row. The record tests change a
 * started run by hand and look at its JSON. The finishRun test builds a translated run, gives it a
 * socket that already holds the answer, and compares the returned RunEnd.
 */
#include "agent/hook/run.h"

#include <gtest/gtest.h>

#include "agent/hook/decide.h"
#include "agent/hook/testing/runs.h"
#include "tests/support/print_case.h"

namespace ostrel::hook {
namespace {

// One row: the command line and raw hook input, then the expected values. Rows are filled by
// position and the last seven fields are all strings, so two swapped values still compile and show
// up only as a failed case.
struct StartCase {
    const char* name;
    std::vector<std::string_view> args;
    std::string input;
    std::string agentKind, eventName, workingFolder, session, agentId, toolName, toolInput;
};
using ostrel::test::PrintTo;  // the cases print as their name

// Tool input is compared as text, so a row's expected JSON must have no spaces between tokens.
// "{}" stands for a run without usable tool input.
std::string compact(json::Object object) { return simdjson::minify(object); }

class StartRun : public testing::TestWithParam<StartCase> {};

TEST_P(StartRun, TakesRunValues) {
    const StartCase& c = GetParam();
    RunState run = startRun(c.args, parseHookInput(c.input));
    // Compares row pointers, not names. The word after --from is taken even when it looks like an
    // option: "--from --event Stop" looks up "--event" as the agent, and still gives the event
    // Stop.
    EXPECT_EQ(run.facts.agent, common::agentRow(c.agentKind));
    // "--event Stop" wins over SessionStart in the input, while a bare --event at the end has no
    // word to take and leaves SessionStart standing.
    EXPECT_EQ(run.facts.eventName, c.eventName);
    // A "cwd" that is text wins even when empty, so "" hides ["/w"], but the number 5 falls
    // through to "/w". From ["/w/a","/w/b"] the first is taken; one element that is not text voids
    // the list, so ["/w",3] gives "".
    EXPECT_EQ(run.facts.workingFolder, c.workingFolder);
    EXPECT_EQ(run.facts.session, c.session);
    EXPECT_EQ(run.facts.agentId, c.agentId);
    EXPECT_EQ(run.facts.toolName, c.toolName);
    // Name and input fall back separately: with tool_name "Bash" and the array [1] as tool_input,
    // the name stays Bash and the input {"y":1} comes from toolCall.
    EXPECT_EQ(compact(run.facts.toolInput), c.toolInput);
    EXPECT_EQ(run.out.record["cwd"], c.workingFolder);
    EXPECT_EQ(run.out.record["session"], c.session);
    EXPECT_EQ(run.out.record["agent"], c.agentId);
    // The count catches a key added to the base record that no line above checks. On a record that
    // isn't const, [] inserts a missing key as null, so the lookups above count too.
    EXPECT_EQ(run.out.record.size(), 5u);
    EXPECT_TRUE(run.out.title.empty() && run.out.message.empty() && !run.out.quickQuestion);
}

const char* kStart = R"({"hook_event_name":"SessionStart"})";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, StartRun, testing::Values(
    StartCase{"defaults", {"ostrel-agent"}, "{}", "claude", "", "", "", "", "", "{}"},
    StartCase{"from_last", {"ostrel-agent", "--from"}, kStart, "claude", "SessionStart", "", "", "", "", "{}"},
    StartCase{"from_twice", {"a", "--from", "codex", "--from", "gemini"}, "{}", "codex", "", "", "", "", "", "{}"},
    StartCase{"from_takes_next_word_even_an_option", {"a", "--from", "--event", "Stop"}, "{}", "--event", "Stop", "", "", "", "", "{}"},
    StartCase{"event_over_input", {"a", "--event", "Stop"}, kStart, "claude", "Stop", "", "", "", "", "{}"},
    StartCase{"event_last", {"a", "--event"}, kStart, "claude", "SessionStart", "", "", "", "", "{}"},
    StartCase{"event_not_text", {"a"}, R"({"hook_event_name":7})", "claude", "", "", "", "", "", "{}"},
    StartCase{"empty_cwd_wins", {"a"}, R"({"cwd":"","workspacePaths":["/w"]})", "claude", "", "", "", "", "", "{}"},
    StartCase{"workspace_paths", {"a"}, R"({"workspacePaths":["/w/a","/w/b"]})", "claude", "", "/w/a", "", "", "", "{}"},
    StartCase{"workspace_paths_empty", {"a"}, R"({"workspacePaths":[]})", "claude", "", "", "", "", "", "{}"},
    StartCase{"workspace_paths_with_number", {"a"}, R"({"workspacePaths":["/w",3]})", "claude", "", "", "", "", "", "{}"},
    StartCase{"cwd_not_text", {"a"}, R"({"cwd":5,"workspacePaths":["/w"]})", "claude", "", "/w", "", "", "", "{}"},
    StartCase{"conversation_id", {"a"}, R"({"conversationId":"c1"})", "claude", "", "", "c1", "", "", "{}"},
    StartCase{"session_id_first", {"a"}, R"({"session_id":"s","conversationId":"c"})", "claude", "", "", "s", "", "", "{}"},
    StartCase{"agent_id", {"a"}, R"({"agent_id":"sub-1"})", "claude", "", "", "", "sub-1", "", "{}"},
    StartCase{"tool_call", {"a"}, R"({"toolCall":{"name":"run_command","args":{"CommandLine":"ls"}}})",
              "claude", "", "", "", "", "run_command", R"({"CommandLine":"ls"})"},
    StartCase{"tool_name_over_tool_call", {"a"},
              R"({"tool_name":"Bash","tool_input":{"command":"ls"},"toolCall":{"name":"x","args":{"y":1}}})",
              "claude", "", "", "", "", "Bash", R"({"command":"ls"})"},
    StartCase{"tool_input_wrong_type", {"a"}, R"({"tool_name":"Bash","tool_input":[1],"toolCall":{"args":{"y":1}}})",
              "claude", "", "", "", "", "Bash", R"({"y":1})"},
    StartCase{"tool_call_not_object", {"a"}, R"({"toolCall":"run_command"})", "claude", "", "", "", "", "", "{}"},
    StartCase{"array_input", {"a"}, R"([{"cwd":"/x"}])", "claude", "", "", "", "", "", "{}"},
    StartCase{"fragment_input", {"a"}, R"("text")", "claude", "", "", "", "", "", "{}"},
    StartCase{"not_json", {"a"}, "cwd=/x", "claude", "", "", "", "", "", "{}"},
    StartCase{"invalid_utf8", {"a"}, "{\"cwd\":\"/x\xff\"}", "claude", "", "", "", "", "", "{}"},
    StartCase{"nothing", {"a"}, "", "claude", "", "", "", "", "", "{}"},
    StartCase{"trailing_garbage", {"a"}, R"({"cwd":"/x"} {})", "claude", "", "", "", "", "", "{}"}
), ostrel::test::caseName);
// clang-format on

TEST(PrintedRecord, SortedCompactWithUnescapedSlashAndOneLineFeed) {
    // In the raw string \n is a JSON escape: parsing makes it a real line feed, and printing must
    // escape it again, leaving the record on one line. The slash and é must come out unchanged.
    RunState run =
        startRun(std::vector<std::string_view>{"a"}, parseHookInput(R"({"cwd":"","session_id":"a/b \"q\" é\n"})"));
    // A fixed number, so that the printed text can be compared exactly.
    run.out.record["agentPid"] = 42;
    EXPECT_EQ(*printedRecord(run.out),
              "{\"agent\":\"\",\"agentPid\":42,\"cwd\":\"\",\"project\":\"\",\"session\":\"a/b \\\"q\\\" é\\n\"}\n");
}

TEST(PrintedRecord, TitleAndMessageOnlyWithATitle) {
    RunState run = startRun(std::vector<std::string_view>{"a"}, parseHookInput("{}"));
    run.out.message = "m";
    addTitleAndMessage(run);
    // Uses contains, since [] would insert the key being tested for.
    EXPECT_FALSE(run.out.record.contains("message"));
    run.out.title = "t";
    addTitleAndMessage(run);
    EXPECT_EQ(run.out.record["title"], "t");
    EXPECT_EQ(run.out.record["message"], "m");
}

const std::string kBash =
    R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"ls -la"}})";
const std::string kStop = R"({"hook_event_name":"Stop","last_assistant_message":"Done."})";

// What finishRun hands back for main to write: the decision on standard output, a typed
// reply on standard error with status 2, or nothing; each with the trace's word for it.
TEST(FinishRun, ReturnsWhatTheRunWritesAndItsStatus) {
    // Compared byte for byte, so key order counts: "decision" comes before "hookEventName", and no
    // line feed follows.
    const std::string allowed =
        R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";
    struct Case {
        const char* name;
        std::string hookInput;
        bool reply;
        // What the app sends before it closes; empty means that it closes without answering.
        std::string answer;
        Outcome outcome;
        int status;
        std::string standardOutput, standardError;
    };
    // An answer can be received and still write nothing: "maybe" and a decision for Stop both end
    // as answered with status 0. Only a typed reply with text gives status 2; an empty one gives
    // 0.
    const Case cases[] = {
        {"permission_allowed", kBash, false, "{\"decision\":\"allow\"}\n", Outcome::answered, 0, allowed, ""},
        {"permission_without_answer", kBash, false, "", Outcome::sent, 0, "", ""},
        {"permission_with_an_unknown_decision", kBash, false, "{\"decision\":\"maybe\"}\n", Outcome::answered, 0, "",
         ""},
        {"answer_to_an_event_that_asks_nothing", kStop, false, "{\"decision\":\"allow\"}\n", Outcome::answered, 0, "",
         ""},
        {"typed_reply", kStop, true, "{\"reply\":\"run the tests\"}\n", Outcome::typedReply, 2, "",
         replyText("run the tests")},
        {"empty_typed_reply", kStop, true, "{\"reply\":\"\"}\n", Outcome::emptyReply, 0, "", ""},
    };
    for (const Case& c : cases) {
        RunState run = translatedRun(c.hookInput, "claude", c.reply);
        // The answer is written and the other end closed before finishRun reads, so one thread is
        // enough. No address is set, so the typed reply too has to come from this connection.
        run.app.socket = firstConnection(c.answer);
        run.app.answerSeconds = 5;
        RunEnd end = finishRun(run);
        EXPECT_EQ(end.outcome, c.outcome) << c.name;
        EXPECT_EQ(end.status, c.status) << c.name;
        EXPECT_EQ(end.standardOutput, c.standardOutput) << c.name;
        // The expected text comes from replyText itself, so this checks that it is handed on, not
        // how it is worded.
        EXPECT_EQ(end.standardError, c.standardError) << c.name;
        // Whatever the outcome, the run must not keep the descriptor number: -1 is AppLink's value
        // for no connection.
        EXPECT_EQ(run.app.socket, -1) << c.name;
    }
}

}  // namespace
}  // namespace ostrel::hook
