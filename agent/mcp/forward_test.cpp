/*
 * Checks the parts of forwarding that need no app: the display name, the request text and the time
 * allowed for an answer. Names and requests run as parameterised suites, the times as a table in
 * one test. No case here opens a socket or starts the app, so callTool and sendSessionEnd are not
 * exercised.
 */
#include "agent/mcp/forward.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/print_case.h"

namespace ostrel::mcp {
namespace {

struct NameCase {
    // GoogleTest wants parameter names unique within a suite and made of letters, digits and
    // underscores, hence claude_code beside the client name claude-code.
    const char* name;
    std::string clientName;
    std::string displayName;
};
using ostrel::test::PrintTo;  // the cases print as their name

// Two cases fix which agent wins when a client name holds the words of two: codex-with-claude is
// Claude Code and gemini-antigravity is Antigravity, though the winning word comes second in both.
class DisplayNames : public testing::TestWithParam<NameCase> {};

TEST_P(DisplayNames, FromClientName) {
    EXPECT_EQ(displayNameForClientName(GetParam().clientName), GetParam().displayName);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Clients, DisplayNames, testing::Values(
    NameCase{"claude_code", "claude-code", "Claude Code"},
    NameCase{"claude_ai", "claude-ai", "Claude Code"},
    NameCase{"codex_cli", "Codex CLI", "Codex"},
    NameCase{"gemini", "gemini-cli-mcp-client", "Gemini"},
    NameCase{"antigravity_upper", "ANTIGRAVITY", "Antigravity"},
    NameCase{"codex_and_claude", "codex-with-claude", "Claude Code"},
    NameCase{"antigravity_before_gemini", "gemini-antigravity", "Antigravity"},
    NameCase{"other_unchanged", "Cursor", "Cursor"},
    NameCase{"other_keeps_case_and_unicode", "Zed Éditeur", "Zed Éditeur"},
    NameCase{"empty", "", "An agent"}
), ostrel::test::caseName);
// clang-format on

struct RequestCase {
    const char* name;
    // Pasted into the request line as it stands, so it must be a valid JSON object or the ASSERTs
    // stop the case.
    std::string params;
    // The values expected in the request; `tool` is empty where the name is missing or, like 7,
    // not a string.
    std::string kind, tool;
    // What the app should receive, not what was sent: the array [1,2] and missing arguments both
    // turn into an empty object.
    nlohmann::json args;
};

class ToolCallRequests : public testing::TestWithParam<RequestCase> {};

// Follows the path callTool takes up to sending: the line is parsed, argumentsText picks out the
// arguments, and toolCallRequest wraps them.
TEST_P(ToolCallRequests, CarryKindToolAndArguments) {
    const RequestCase& c = GetParam();
    SessionState session;
    session.connectionId = "0B6B2F7E-4C8A-4D2E-9F10-3A5B6C7D8E9F";
    session.agentPid = 4242;
    session.chatId = "chat-1";
    session.clientName = "claude-code";
    // Declared before `message` and `params`, which point into its document and are valid only
    // while it lives and parses nothing else.
    simdjson::dom::parser parser;
    // The full line is needed, not just the params, because argumentsText looks for params and
    // then arguments in the text itself.
    const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + c.params + "}";
    auto message = json::parseObject(parser, line);
    ASSERT_TRUE(message);
    auto params = json::objectAt(*message, "params");
    ASSERT_TRUE(params);
    // Parsing the text back proves it is well-formed JSON and makes the order of members
    // irrelevant.
    nlohmann::json request =
        nlohmann::json::parse(toolCallRequest(session, *params, argumentsText(session, *params, line)));
    // Whole objects are compared, so a member too many fails as surely as one missing. bridgePid
    // is this test process, since toolCallRequest asks getpid itself.
    EXPECT_EQ(request, (nlohmann::json{{"kind", c.kind},
                                       {"connection", session.connectionId},
                                       {"app", "Claude Code"},
                                       {"tool", c.tool},
                                       {"args", c.args},
                                       {"agentPid", 4242},
                                       {"bridgePid", getpid()},
                                       {"chat", "chat-1"}}));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Calls, ToolCallRequests, testing::Values(
    RequestCase{"app_tool_without_arguments", R"({"name":"ostrel_status"})", "app", "ostrel_status", nlohmann::json::object()},
    RequestCase{"drive_tool_with_arguments", R"({"name":"click","arguments":{"x":10,"y":20}})", "drive", "click", {{"x", 10}, {"y", 20}}},
    RequestCase{"prefix_is_case_sensitive", R"({"name":"Ostrel_status"})", "drive", "Ostrel_status", nlohmann::json::object()},
    RequestCase{"no_name", R"({"arguments":{"a":1}})", "drive", "", {{"a", 1}}},
    RequestCase{"name_not_a_string", R"({"name":7})", "drive", "", nlohmann::json::object()},
    RequestCase{"unknown_tool_forwarded", R"({"name":"ostrel_nothing"})", "app", "ostrel_nothing", nlohmann::json::object()},
    RequestCase{"arguments_not_an_object", R"({"name":"scroll","arguments":[1,2]})", "drive", "scroll", nlohmann::json::object()},
    RequestCase{"nested_arguments_kept", R"({"name":"type_text","arguments":{"text":"a/b \"c\"","n":[1,2.5,null,true],"o":{"p":{}}}})",
                "drive", "type_text", {{"text", "a/b \"c\""}, {"n", {1, 2.5, nullptr, true}}, {"o", {{"p", nlohmann::json::object()}}}}}
), ostrel::test::caseName);
// clang-format on

// ostrel_connect may wait up to 180 s for the other Mac's owner: its answer may come that
// much later than any other tool's.
TEST(AnswerSeconds, AConnectGetsTheWaitItAskedForAndAMargin) {
    struct Case {
        const char* params;
        double seconds;
    };
    // For ostrel_connect the result is the wait, held between 0 and 180, plus 30, and at least 60:
    // 120.5 gives 150.5, 1e3 is cut to 180 and gives 210, and -5 becomes 0, then 30, then 60. A
    // wait that is no number, such as "120", counts as not given: 60 + 30 = 90. Any other name,
    // even one differing only in case, gets 60 whatever its wait.
    const Case cases[] = {
        {R"({"name":"ostrel_connect","arguments":{"mac":"Studio"}})", 90},
        {R"({"name":"ostrel_connect"})", 90},
        {R"({"name":"ostrel_connect","arguments":{"wait":180}})", 210},
        {R"({"name":"ostrel_connect","arguments":{"wait":120.5}})", 150.5},
        {R"({"name":"ostrel_connect","arguments":{"wait":1e3}})", 210},
        {R"({"name":"ostrel_connect","arguments":{"wait":18446744073709551615}})", 210},
        {R"({"name":"ostrel_connect","arguments":{"wait":0}})", 60},
        {R"({"name":"ostrel_connect","arguments":{"wait":-5}})", 60},
        {R"({"name":"ostrel_connect","arguments":{"wait":"120"}})", 90},
        {R"({"name":"ostrel_connect","arguments":[180]})", 90},
        {R"({"name":"ostrel_wait","arguments":{"seconds":30,"wait":180}})", 60},
        {R"({"name":"Ostrel_connect","arguments":{"wait":180}})", 60},
        {R"({"arguments":{"wait":180}})", 60},
    };
    for (const Case& c : cases) {
        simdjson::dom::parser parser;
        auto params = json::parseObject(parser, c.params);
        ASSERT_TRUE(params) << c.params;
        // Exact comparison is fine for these doubles: whole numbers and halves add up without
        // rounding.
        EXPECT_EQ(answerSeconds(*params), c.seconds) << c.params;
    }
}

}  // namespace
}  // namespace ostrel::mcp
