// Hook inputs that RFC 8259 allows but a strict reader rejects: each still reaches the app
// as the record of its event, and the agent gets the app's decision.

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/support/print_case.h"
#include "tests/support/stand_in_app.h"

namespace ostrel::test {
namespace {

// A Claude Code permission request for a shell command, with its fields as given.
std::string permission(const std::string& command, const std::string& more = "") {
    // The command and the extra fields go in as JSON text, quotes and escapes included: a json
    // object would keep the value of a number or an escape and lose its spelling, which is what
    // these cases vary. `more` lands inside tool_input behind the command, so it has to start with
    // a comma: "ls" with ,"x":1 gives {"command":"ls","x":1}.
    return R"({"session_id":"s-1","cwd":"/Users/me/dev/shop","hook_event_name":"PermissionRequest","tool_name":"Bash",)"
           R"("tool_input":{"command":)" +
           command + more + "}}";
}

// Holds just what differs between the inputs; the kind, the session and the allow are the same for
// each case and stand in the test itself.
struct InputCase {
    const char* name;
    std::string input;
    std::vector<std::string> recordHas;  // byte strings the record sent to the app holds
};
using ostrel::test::PrintTo;  // the cases print as their name

class LegalHookInputs : public testing::TestWithParam<InputCase> {};

TEST_P(LegalHookInputs, ReachTheAppAsTheirRecord) {
    const InputCase& c = GetParam();
    // Kinds other than permission are closed without an answer, so an input taken for another
    // event gets no decision and fails the output check below.
    StandInApp app(
        {{"kinds", {{"permission", {{"answer", {{"decision", "allow"}}}}}}}, {"default", {{"close", true}}}});
    RunResult r = runProgram(agentPath(), hookRun(app.socketPath, c.input, {"--from", "claude"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})");
    std::string records = readFile(app.folder / "requests.jsonl");
    // A record is one line, so a single line feed means the input was sent once; with none or
    // several the searches below would prove little.
    ASSERT_EQ(std::count(records.begin(), records.end(), '\n'), 1) << records;
    EXPECT_NE(records.find(R"("kind":"permission")"), std::string::npos) << records;
    EXPECT_NE(records.find(R"("session":"s-1")"), std::string::npos) << records;
    for (const std::string& part : c.recordHas)
        EXPECT_NE(records.find(part), std::string::npos) << part << "\n" << records;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Inputs, LegalHookInputs, testing::Values(
    InputCase{"lone_high_surrogate", permission(R"("echo \ud83d")"), {"\"message\":\"echo \xEF\xBF\xBD\""}},
    InputCase{"lone_low_surrogate_and_a_pair", permission(R"("\udc00 \ud83d\ude00")"), {"\"message\":\"\xEF\xBF\xBD \xF0\x9F\x98\x80\""}},
    InputCase{"high_then_another_escape", permission(R"("a\ud83d\u0042")"), {"\"message\":\"a\xEF\xBF\xBD" "B\""}},
    InputCase{"integer_beyond_64_bits", permission(R"("ls")", R"(,"timeout":123456789012345678901234567890)"), {"\"message\":\"ls\""}},
    InputCase{"float_beyond_a_double", permission(R"("ls")", R"(,"x":[1E400,-1e400,1e-400,-0])"), {"\"message\":\"ls\""}},
    InputCase{"byte_order_mark", "\xEF\xBB\xBF" + permission(R"("ls")"), {"\"message\":\"ls\""}},
    InputCase{"whitespace_around_and_nul_escape", " \r\n\t" + permission(R"("a\u0000b")") + "\r\n\t ", {"\"message\":\"a\\u0000b\""}}
), caseName);
// clang-format on

struct AnswerCase {
    const char* name;
    std::string answer;  // the app's raw answer line
    std::string behavior;
};

class LegalAppAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(LegalAppAnswers, DecideThePermission) {
    const AnswerCase& c = GetParam();
    // The line feed added here ends the answer line, so the case whose text ends in a carriage
    // return closes with CR LF and must still decide.
    StandInApp app({{"kinds", {{"permission", {{"raw", c.answer + "\n"}}}}}, {"default", {{"close", true}}}});
    RunResult r = runProgram(agentPath(), hookRun(app.socketPath, permission(R"("ls")"), {"--from", "claude"}));
    EXPECT_EQ(r.status, 0);
    // Looks for the behavior alone, as a deny also carries a message.
    EXPECT_NE(r.out.find(R"("behavior":")" + c.behavior + "\""), std::string::npos) << r.out;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Answers, LegalAppAnswers, testing::Values(
    AnswerCase{"integer_beyond_64_bits", R"({"decision":"allow","at":123456789012345678901234567890})", "allow"},
    AnswerCase{"lone_surrogate_elsewhere", R"({"note":"\ud83d","decision":"deny"})", "deny"},
    AnswerCase{"byte_order_mark_and_carriage_return", "\xEF\xBB\xBF{\"decision\":\"allow\",\"x\":1E400}\r", "allow"}
), caseName);
// clang-format on

struct ReplyCase {
    const char* name;
    std::string answer;  // the app's raw answer line to the typed-reply wait
    std::string reply;   // what Claude Code is handed
};

class LegalTypedReplies : public testing::TestWithParam<ReplyCase> {};

TEST_P(LegalTypedReplies, ReachTheAgent) {
    const ReplyCase& c = GetParam();
    // A Stop run with --reply sends a record of kind settled, so that is the kind given the raw
    // answer.
    StandInApp app({{"kinds", {{"settled", {{"raw", c.answer + "\n"}}}}}, {"default", {{"close", true}}}});
    const std::string stop =
        R"({"hook_event_name":"Stop","session_id":"s-1","cwd":"/tmp","last_assistant_message":"Done.",)"
        R"("transcript_path":"/nonexistent/transcript.jsonl"})";
    RunResult r = runProgram(agentPath(), hookRun(app.socketPath, stop, {"--from", "claude", "--reply"}));
    // Claude Code takes status 2 from a Stop hook as a request to go on and reads the text on
    // stderr, so both have to be right for the reply to arrive.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "The user replied from their iPhone (sent through the Ostrel app). Treat this as their next "
              "message to you:\n\n" +
                  c.reply + "\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Replies, LegalTypedReplies, testing::Values(
    ReplyCase{"cut_inside_an_emoji", R"({"reply":"run \ud83d"})", "run \xEF\xBF\xBD"},
    ReplyCase{"with_numbers_beyond_a_double", R"({"at":1e400,"id":123456789012345678901234567890,"reply":"go"})", "go"},
    ReplyCase{"after_a_byte_order_mark", "\xEF\xBB\xBF{\"reply\":\"go\"}", "go"}
), caseName);
// clang-format on

}  // namespace
}  // namespace ostrel::test
