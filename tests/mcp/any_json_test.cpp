// Lines that RFC 8259 allows but that a strict reader rejects: lone surrogate escapes,
// numbers beyond 64 bits or beyond a double, a byte-order mark, whitespace anywhere.
// Each is answered once, what is passed on keeps its own bytes, and the app's reply
// comes back byte for byte.

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/mcp/mcp_support.h"
#include "tests/support/print_case.h"

namespace ostrel::test {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string call(const std::string& id, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":"type_text","arguments":)" +
           arguments + "}}";
}

struct EdgeCase {
    const char* name;
    std::string line;                     // one input line, its line feed added
    std::string appAnswer;                // the app's raw answer line; empty: no app
    std::vector<std::string> outHas;      // byte strings the answer line holds
    std::vector<std::string> requestHas;  // byte strings the request to the app holds
    bool protocolId = true;               // the id is one the protocol's schema allows
};
using ostrel::test::PrintTo;  // the cases print as their name

const std::string kText = R"({"content":[{"type":"text","text":"done"}]})";

class LegalLines : public testing::TestWithParam<EdgeCase> {};

TEST_P(LegalLines, AreAnsweredOnceWithTheirOwnBytes) {
    const EdgeCase& c = GetParam();
    TempDir dir;
    const std::string socket = dir / "agent.sock";
    std::optional<StandInApp> app;
    if (!c.appAnswer.empty()) app.emplace(socket, dir.path, nlohmann::json{{"default", {{"raw", c.appAnswer + "\n"}}}});
    RunResult r = runMcpSession({c.line}, {{"OSTREL_AGENT_SOCKET", socket}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Counted by hand: the test's own JSON reader rejects some of these valid lines; the
    // schema check below reads them as an agent in JavaScript does.
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    ASSERT_TRUE(r.out.ends_with('\n'));
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_EQ(r.out.find("\xEF\xBB\xBF"), std::string::npos);
    for (const std::string& part : c.outHas) EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    if (c.protocolId) {
        EXPECT_EQ(schemaProblems(r.out), "");
    }
    if (!app) return;
    // One request for the call (never a second send) and the end-of-session notice.
    std::string requests = readFile(app->recordPath);
    ASSERT_EQ(std::count(requests.begin(), requests.end(), '\n'), 2) << requests;
    std::string request = requests.substr(0, requests.find('\n'));
    for (const std::string& part : c.requestHas)
        EXPECT_NE(request.find(part), std::string::npos) << part << "\n" << request;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lines, LegalLines, testing::Values(
    EdgeCase{"lone_high_surrogate_in_arguments", call("1", R"({"text":"cut \ud83d"})"), kText,
             {R"("id":1,"result":)" + kText}, {R"("args":{"text":"cut \ufffd"})"}},
    EdgeCase{"lone_low_and_high_before_other_escape", call("1", R"({"a":"\udc00","b":"\ud83d\u0041","c":"\ud83d\ude00"})"), kText,
             {kText}, {R"("args":{"a":"\ufffd","b":"\ufffd\u0041","c":"\ud83d\ude00"})"}},
    EdgeCase{"integer_beyond_64_bits_in_arguments", call("2", R"({"n":123456789012345678901234567890,"m":-18446744073709551617})"),
             kText, {R"("id":2,)"}, {R"("args":{"n":123456789012345678901234567890,"m":-18446744073709551617})"}},
    EdgeCase{"floats_beyond_a_double_in_arguments", call("3", R"({"big":1E400,"small":1e-400,"z":-0,"f":1.50})"), kText,
             {kText}, {R"("args":{"big":1E400,"small":1e-400,"z":-0,"f":1.50})"}},
    EdgeCase{"whitespace_in_arguments", call("4", "{ \"x\" :\t10 ,\r\"y\": [ 1 ] }"), kText,
             {kText}, {R"("args":{"x":10,"y":[1]})"}},
    EdgeCase{"huge_id_of_a_call", call("123456789012345678901234567890", "{}"), kText,
             {R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"result":)" + kText}, {R"("args":{})"}},
    EdgeCase{"huge_id_of_a_ping", R"({"jsonrpc":"2.0","id":-123456789012345678901234567890,"method":"ping"})", "",
             {R"("id":-123456789012345678901234567890,"result":{})"}, {}},
    EdgeCase{"id_kept_with_its_digits", R"({"jsonrpc":"2.0","id":-0,"method":"ping"})", "", {R"("id":-0,)"}, {}},
    EdgeCase{"id_array_across_a_carriage_return", "{\"jsonrpc\":\"2.0\",\"id\":[1,\r2],\"method\":\"ping\"}", "",
             {R"("id":[1,2],"result":{})"}, {}, false},
    EdgeCase{"id_with_lone_surrogate_kept_to_match", R"({"jsonrpc":"2.0","id":"r\ud83d","method":"ping"})", "",
             {R"("id":"r\ud83d",)"}, {}},
    EdgeCase{"method_with_lone_surrogate", R"({"jsonrpc":"2.0","id":5,"method":"x\udc00"})", "",
             {"Ostrel has no method x" + std::string(kReplacement) + "."}, {}},
    EdgeCase{"byte_order_mark_and_whitespace", "\xEF\xBB\xBF \t{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"ping\"}\t ", "",
             {R"("id":6,"result":{})"}, {}},
    EdgeCase{"reply_with_integer_beyond_64_bits", call("7", "{}"), R"({"content":[],"_meta":{"n":123456789012345678901234567890}})",
             {R"("id":7,"result":{"content":[],"_meta":{"n":123456789012345678901234567890}}})"}, {}},
    EdgeCase{"reply_kept_byte_for_byte", call("8", "{}"), R"({"content":[{"type":"text","text":"\u00e9 \/ \ud83d\ude00"}],"x":1e400,"y":-0})",
             {R"("result":{"content":[{"type":"text","text":"\u00e9 / \ud83d\ude00"}],"x":1e400,"y":-0}})"}, {}},
    EdgeCase{"reply_with_lone_surrogate", call("9", "{}"), R"({"content":[{"type":"text","text":"cut \ud83d"}]})",
             {R"("result":{"content":[{"type":"text","text":"cut \ufffd"}]}})"}, {}},
    EdgeCase{"reply_with_byte_order_mark_and_carriage_returns", call("10", "{}"),
             "\xEF\xBB\xBF{\"content\":\r[{\"type\":\"text\",\"text\":\"a b\"}]}\r",
             {R"("result":{"content":[{"type":"text","text":"a b"}]}})"}, {}}
), ostrel::test::caseName);
// clang-format on

}  // namespace
}  // namespace ostrel::test
