// Lines as an agent writes them to ostrel-agent --mcp, and the answer lines that come back.

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/mcp/mcp_support.h"
#include "tests/support/print_case.h"

namespace ostrel::test {
namespace {

// Runs the built agent with `--mcp` on raw input text and compares its answer lines, parsed, with
// whole expected JSON messages. The builders below make those messages, the case table pairs them
// with input bytes, and `RawLines` runs one process per case. The `McpSession` tests cover what a
// table row can't show: the tool list, a late reader and a very long line. The socket path here
// leads to no app, so the answers come from the agent alone.
const Environment kNoApp = {{"OSTREL_AGENT_SOCKET", "/nonexistent/agent.sock"}};

// The id is taken as JSON, so its type is compared too: `result(nullptr, kEmpty)` expects
// `"id":null`, and an id of 1 doesn't match "1".
nlohmann::json result(nlohmann::json id, nlohmann::json value) {
    return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(value)}};
}

// -32601 is JSON-RPC's code for a method not found. A method that is missing or not text is
// expected as the empty name, so `{"id":6}` gives "Ostrel has no method ."
nlohmann::json noMethod(nlohmann::json id, const std::string& method) {
    return {{"jsonrpc", "2.0"},
            {"id", std::move(id)},
            {"error", {{"code", -32601}, {"message", "Ostrel has no method " + method + "."}}}};
}

// `version` is the one the answer must carry, not the one asked for: a request for 2099-01-01
// expects 2025-06-18. The whole result is compared, so a change to the agent's instructions, title
// or version must be made here as well.
nlohmann::json initialized(nlohmann::json id, const std::string& version) {
    return result(std::move(id),
                  {{"protocolVersion", version},
                   {"capabilities", {{"tools", {{"listChanged", false}}}}},
                   {"serverInfo", {{"name", "ostrel"}, {"title", "Ostrel"}, {"version", "1.0"}}},
                   {"instructions",
                    "Ostrel lets you use apps on the person's Mac while they watch from their iPhone. Open one app "
                    "with open_app, look with screenshot, then click, type and press keys in it. You only ever see "
                    "and touch that app's front window. The ostrel_ tools use Ostrel itself: its status, pausing "
                    "it, sharing this Mac's code, the person's Macs and devices, connecting to another Mac, and "
                    "recent sessions."}});
}

// Has no line feed, so that a case can end it with one, with a carriage return and line feed, or
// with nothing. After lines that get no answer, its id 9 shows that the session still goes on.
const std::string kPing = R"({"jsonrpc":"2.0","id":9,"method":"ping"})";
// An explicit object, because a default-constructed JSON value is null and would not equal the
// `{}` of a ping's result.
const nlohmann::json kEmpty = nlohmann::json::object();

struct LineCase {
    const char* name;
    std::string input;                    // written as it is
    std::vector<nlohmann::json> answers;  // in order
};
using ostrel::test::PrintTo;  // the cases print as their name

class RawLines : public testing::TestWithParam<LineCase> {};

TEST_P(RawLines, AnswerOneLineEach) {
    const LineCase& c = GetParam();
    RunOptions options;
    options.args = {"--mcp"};
    options.env = kNoApp;
    // Passed on without `runMcpSession`, which gives each line a line feed and so couldn't express
    // an unfinished last line or empty input.
    options.input = c.input;
    RunResult r = runProgram(agentPath(), options);
    // Holds for the cases with bad lines too: skipping them changes neither the exit status nor
    // standard error.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Compares count and order as well as content: ids sent as 3, 1, 2 must come back as 3, 1, 2.
    // The order of members within an object doesn't matter.
    EXPECT_EQ(answerLines(r.out), c.answers) << r.out;
    // Searched in the raw output because parsing hides the difference: `a\/b` and `a/b` read as
    // the same text.
    EXPECT_EQ(r.out.find("\\/"), std::string::npos);
    EXPECT_EQ(schemaProblems(r.out), "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lines, RawLines, testing::Values(
    LineCase{"ping_number_id", R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n", {result(1, kEmpty)}},
    LineCase{"ping_string_id", R"({"jsonrpc":"2.0","id":"abc","method":"ping"})" "\n", {result("abc", kEmpty)}},
    LineCase{"ping_null_id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})" "\n", {result(nullptr, kEmpty)}},
    LineCase{"ping_without_jsonrpc_member", R"({"id":2,"method":"ping","params":"x"})" "\n", {result(2, kEmpty)}},
    LineCase{"initialize_2024_11_05",
             R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})" "\n",
             {initialized(1, "2024-11-05")}},
    LineCase{"initialize_2025_03_26", R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})" "\n",
             {initialized(1, "2025-03-26")}},
    LineCase{"initialize_unknown_version", R"({"id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})" "\n",
             {initialized(1, "2025-06-18")}},
    LineCase{"initialize_version_not_text", R"({"id":1,"method":"initialize","params":{"protocolVersion":20241105}})" "\n",
             {initialized(1, "2025-06-18")}},
    LineCase{"initialize_without_params", R"({"id":"i","method":"initialize"})" "\n", {initialized("i", "2025-06-18")}},
    LineCase{"initialize_params_not_object", R"({"id":1,"method":"initialize","params":["2024-11-05"]})" "\n",
             {initialized(1, "2025-06-18")}},
    LineCase{"resources_list", R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})" "\n", {noMethod(4, "resources/list")}},
    LineCase{"method_is_a_number", R"({"jsonrpc":"2.0","id":5,"method":42})" "\n", {noMethod(5, "")}},
    LineCase{"method_missing", R"({"id":6})" "\n", {noMethod(6, "")}},
    LineCase{"method_case_sensitive", R"({"id":7,"method":"Ping"})" "\n", {noMethod(7, "Ping")}},
    LineCase{"method_with_slash_and_quote", R"({"id":8,"method":"a/b\"c"})" "\n", {noMethod(8, "a/b\"c")}},
    LineCase{"notifications_get_nothing",
             R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
             R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})" "\n"
             R"({"method":"tools/call","params":{"name":"click"}})" "\n"
             "{}\n" + kPing + "\n",
             {result(9, kEmpty)}},
    LineCase{"bad_lines_are_skipped",
             "\n\nnot json\n{\"id\":1,\n[{\"id\":1,\"method\":\"ping\"}]\n\"ping\"\n42\n{\"id\":1,\"method\":\"ping\"} x\n"
             "{\"id\":1,\"method\":\"\xc3\x28\"}\n" + kPing + "\n",
             {result(9, kEmpty)}},
    LineCase{"crlf_line_ending", kPing + "\r\n" + R"({"id":10,"method":"tools/lis"})" "\r\n",
             {result(9, kEmpty), noMethod(10, "tools/lis")}},
    LineCase{"last_line_without_line_feed", kPing, {result(9, kEmpty)}},
    LineCase{"answered_in_order",
             R"({"id":3,"method":"ping"})" "\n" R"({"id":1,"method":"x"})" "\n" R"({"id":2,"method":"ping"})" "\n",
             {result(3, kEmpty), noMethod(1, "x"), result(2, kEmpty)}},
    LineCase{"empty_input", "", {}}
), ostrel::test::caseName);

TEST(McpSession, ToolsListAnsweredBeforeInitializeAndTheSameEachTime) {
    // No initialize comes first, and the second request's cursor must not change the list.
    RunResult r = runMcpSession({R"({"id":1,"method":"tools/list"})", R"({"id":2,"method":"tools/list","params":{"cursor":"x"}})"}, kNoApp);
    auto answers = answerLines(r.out);
    ASSERT_EQ(answers.size(), 2u);
    const auto& tools = answers[0]["result"]["tools"];
    // Stops the test before the fixed indexes below, since reading a const JSON array past its end
    // is undefined.
    ASSERT_EQ(tools.size(), 30u);
    EXPECT_EQ(answers[0]["result"].size(), 1u) << "no paging member";
    // The first, eighth and last names pin the order of the list at three places.
    EXPECT_EQ(tools[0]["name"], "open_app");
    EXPECT_EQ(tools[7]["name"], "ostrel_status");
    EXPECT_EQ(tools[29]["name"], "ostrel_remote_menu_press");
    EXPECT_EQ(answers[1]["result"], answers[0]["result"]);
    EXPECT_EQ(schemaProblems(r.out), "");
}

TEST(McpSession, OutputSetNotToBlockGetsEveryAnswerWhole) {
    // An agent may hand over its own pipe with O_NONBLOCK set, and read it late: the
    // answers fill the pipe long before it reads.
    constexpr int kRequests = 40;
    // One text with its own line feeds, as the late-reading run takes its input whole rather than
    // as lines.
    std::string input;
    for (int id = 1; id <= kRequests; ++id)
        input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})" + "\n";
    RunResult r = runMcpSessionReadLate(input, kNoApp);
    EXPECT_EQ(r.status, 0);
    auto answers = answerLines(r.out);
    ASSERT_EQ(answers.size(), size_t(kRequests));
    for (int id = 1; id <= kRequests; ++id) {
        // Ids start at 1 and indexes at 0, so this also checks that answers keep the order of the
        // requests.
        EXPECT_EQ(answers[id - 1]["id"], id);
        EXPECT_TRUE(answers[id - 1]["result"].contains("tools"));
    }
}

TEST(McpSession, VeryLongLineIsOneMessage) {
    // 3 << 20 is 3 × 1,048,576 = 3,145,728 letters. If the agent cut the line into pieces, the
    // first would be incomplete JSON and the ping would lose its single answer.
    std::string big(3 << 20, 'a');
    RunResult r = runMcpSession({R"({"id":1,"method":"ping","params":{"pad":")" + big + R"("}})"}, kNoApp);
    EXPECT_EQ(answerLines(r.out), std::vector<nlohmann::json>{result(1, kEmpty)});
}

}  // namespace
}  // namespace ostrel::test

// clang-format on
