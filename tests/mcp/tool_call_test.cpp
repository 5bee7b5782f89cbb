// tools/call through the stand-in app: the requests it records and the results that come back.

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/mcp/mcp_support.h"
#include "tests/support/print_case.h"
#include "tests/support/temp_dir.h"
#include "tests/support/uuid.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

const std::string kFallbackText = "Ostrel isn't running on this Mac, so its tools can't be used right now.";

std::string initialize(const std::string& clientInfo) {
    return R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":"2025-06-18")" +
           (clientInfo.empty() ? "" : ",\"clientInfo\":" + clientInfo) + "}}";
}

// An answer line as the server writes it, around a result's compact text.
std::string resultLine(int id, const std::string& result) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + result + "}\n";
}

const std::string kFallbackResult = R"({"content":[{"text":")" + kFallbackText + R"(","type":"text"}],"isError":true})";

std::string call(int id, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":)" + params + "}";
}

struct AppFixture : testing::Test {
    TempDir dir;
    std::string socket = dir / "agent.sock";
    Environment env = {{"OSTREL_AGENT_SOCKET", socket}, {"CLAUDE_CODE_HOST_SESSION_ID", std::nullopt}};
};

TEST_F(AppFixture, RequestsCarryTheSessionAndTheCall) {
    StandInApp app(socket, dir.path);
    RunOptions options;
    options.args = {"--mcp"};
    options.env = env;
    Started agent = startProgram(agentPath(), options);
    const int bridgePid = agent.pid;
    RunResult r = finishProgram(agent,
                                initialize(R"({"name":"claude-code","version":"2.1"})") + "\n" +
                                    call(1, R"({"name":"ostrel_status"})") + "\n" +
                                    call(2, R"({"name":"click","arguments":{"x":10,"y":20}})") + "\n" +
                                    call(3, R"({"name":"Ostrel_status","arguments":{}})") + "\n" +
                                    call(4, R"({"arguments":{"text":"a/b"}})") + "\n",
                                30);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(answerLines(r.out).size(), 5u);

    auto requests = app.record();
    ASSERT_EQ(requests.size(), 5u);
    const std::string connection = requests[0]["connection"];
    EXPECT_TRUE(isUpperCaseUuid4(connection)) << connection;
    auto expected = [&](const char* kind, const char* tool, nlohmann::json args) {
        return nlohmann::json{{"kind", kind},
                              {"connection", connection},
                              {"app", "Claude Code"},
                              {"tool", tool},
                              {"args", std::move(args)},
                              {"agentPid", getpid()},
                              {"bridgePid", bridgePid},
                              {"chat", ""}};
    };
    EXPECT_EQ(requests[0], expected("app", "ostrel_status", nlohmann::json::object()));
    EXPECT_EQ(requests[1], expected("drive", "click", {{"x", 10}, {"y", 20}}));
    EXPECT_EQ(requests[2], expected("drive", "Ostrel_status", nlohmann::json::object()));
    EXPECT_EQ(requests[3], expected("drive", "", {{"text", "a/b"}}));
    // The end-of-session notice, once the input has ended.
    EXPECT_EQ(requests[4], (nlohmann::json{{"kind", "drive"},
                                           {"connection", connection},
                                           {"app", "Claude Code"},
                                           {"tool", "__end"},
                                           {"args", nlohmann::json::object()}}));
}

TEST_F(AppFixture, ChatComesFromTheEnvironment) {
    StandInApp app(socket, dir.path);
    env["CLAUDE_CODE_HOST_SESSION_ID"] = "chat-7";
    runMcpSession({call(1, R"({"name":"screenshot"})")}, env);
    auto requests = app.record();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["chat"], "chat-7");
    EXPECT_FALSE(requests[1].contains("chat"));
}

struct NameCase {
    const char* name;
    std::vector<std::string> before;  // lines before the call
    std::string app;
};
using ostrel::test::PrintTo;  // the cases print as their name

class DisplayNames : public AppFixture, public testing::WithParamInterface<NameCase> {};

TEST_P(DisplayNames, SentForCallsAndTheEnd) {
    StandInApp app(socket, dir.path);
    std::vector<std::string> lines = GetParam().before;
    lines.push_back(call(1, R"({"name":"list_windows"})"));
    runMcpSession(lines, env);
    auto requests = app.record();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["app"], GetParam().app);
    EXPECT_EQ(requests[1]["app"], GetParam().app);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Clients, DisplayNames, testing::Values(
    NameCase{"claude_code", {initialize(R"({"name":"claude-code"})")}, "Claude Code"},
    NameCase{"codex_cli", {initialize(R"({"name":"Codex CLI"})")}, "Codex"},
    NameCase{"gemini", {initialize(R"({"name":"gemini-cli-mcp-client"})")}, "Gemini"},
    NameCase{"antigravity", {initialize(R"({"name":"ANTIGRAVITY"})")}, "Antigravity"},
    NameCase{"codex_and_claude", {initialize(R"({"name":"codex-claude-bridge"})")}, "Claude Code"},
    NameCase{"other_unchanged", {initialize(R"({"name":"Cursor"})")}, "Cursor"},
    NameCase{"no_initialize", {}, "An agent"},
    NameCase{"name_not_text", {initialize(R"({"name":5})")}, "An agent"},
    NameCase{"second_initialize_clears", {initialize(R"({"name":"Codex CLI"})"), initialize("")}, "An agent"},
    NameCase{"second_initialize_replaces", {initialize(R"({"name":"Codex CLI"})"), initialize(R"({"name":"gemini"})")}, "Gemini"}
), ostrel::test::caseName);
// clang-format on

// The reply is the result as the app wrote it: every member, and each slash unescaped.
TEST_F(AppFixture, ReplyPassesThroughUnchanged) {
    const nlohmann::json reply = {
        {"content",
         {{{"type", "text"}, {"text", "Opened /Applications/Safari.app"}},
          {{"type", "image"},
           {"data", "iVBORw0KGgo="},
           {"mimeType", "image/png"},
           {"extra", {{"a", {1, 2.5, nullptr}}}}}}},
        {"isError", false},
        {"structuredContent", {{"path", "/Applications/Safari.app"}, {"unicode", "é \u2028 😀"}}},
        {"_meta", {{"n", -3}}}};
    StandInApp app(socket, dir.path,
                   {{"tools",
                     {{"screenshot", {{"answer", reply}}},
                      // The app's bytes come back as they were, but for its escaped slashes.
                      {"open_app",
                       {{"raw", R"({"content":[{"type":"text","text":"\/Applications\/Safari.app"}]})"
                                "\n"}}}}}});
    RunResult r = runMcpSession(
        {call(1, R"({"name":"screenshot"})"), call(2, R"({"name":"open_app","arguments":{"name":"Safari"}})")}, env);
    auto answers = answerLines(r.out);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["result"], reply);
    EXPECT_EQ(answers[1]["result"]["content"][0]["text"], "/Applications/Safari.app");
    EXPECT_NE(r.out.find(R"({"content":[{"type":"text","text":"/Applications/Safari.app"}]})"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"/Applications/Safari.app\""), std::string::npos);
    EXPECT_EQ(schemaProblems(r.out), "");
}

// Anything but one JSON object is no reply: the fallback, with no second attempt while the
// socket comes from the environment. Most of these are nearly objects, with or without a
// backslash anywhere in them (which decides how closely their strings are looked at).
TEST_F(AppFixture, NoReplyGivesTheFallbackOnce) {
    const std::string deep = std::string(1024, '[') + std::string(1024, ']');
    const std::vector<std::pair<std::string, std::string>> raw = {
        {"array", "[1,2]"},
        {"text", "not json"},
        {"unknown_escape", R"({"content":[],"a":"\q"})"},
        {"short_unicode_escape", R"({"content":[],"a":"\u12"})"},
        {"tab_in_a_string", "{\"content\":[],\"a\":\"x\ty\"}"},
        {"trailing_comma", R"({"content":[],})"},
        {"missing_colon", R"({"content" []})"},
        {"missing_comma", R"({"content":[1 2]})"},
        {"key_not_a_string", R"({"content":[],1:2})"},
        {"cut_literal", R"({"content":[tru]})"},
        {"leading_zero", R"({"content":[01]})"},
        {"unclosed", R"({"content":[])"},
        {"closed_twice", R"({"content":[]}})"},
        {"two_objects", R"({"content":[]} {"content":[]})"},
        {"nested_1025_deep", R"({"content":[],"a":)" + deep + "}"},
    };
    std::vector<std::pair<std::string, json>> tools = {{"closes", {{"close", true}}},
                                                       {"string", {{"answer", "a string"}}}};
    for (const auto& [name, text] : raw) tools.push_back({name, {{"raw", text + "\n"}}});
    json script = {{"tools", json::object()}};
    std::vector<std::string> calls;
    for (const auto& [name, action] : tools) {
        script["tools"][name] = action;
        calls.push_back(call(int(calls.size()) + 1, json{{"name", name}}.dump()));
    }
    StandInApp app(socket, dir.path, script);
    RunResult r = runMcpSession(calls, env);
    const json fallback = {{"content", {{{"type", "text"}, {"text", kFallbackText}}}}, {"isError", true}};
    auto answers = answerLines(r.out);
    ASSERT_EQ(answers.size(), tools.size());
    for (size_t i = 0; i < tools.size(); ++i) {
        EXPECT_EQ(answers[i]["id"], i + 1);
        EXPECT_EQ(answers[i]["result"], fallback) << tools[i].first;
    }
    auto requests = app.record();
    ASSERT_EQ(requests.size(), tools.size() + 1);
    EXPECT_EQ(requests.back()["tool"], "__end");
    EXPECT_EQ(schemaProblems(r.out), "");
}

// Results one after another through the memory the session keeps: a large one that comes
// in pieces with its one escape and carriage return in the last, then small ones, one that
// is no object, and the large one again. Each comes back exactly, with nothing of another.
TEST_F(AppFixture, ResultsOneAfterAnotherComeBackExactly) {
    const std::string large =
        R"({"content":[{"type":"text","text":")" + std::string(1 << 20, 'x') + R"("},{"type":"text","text":"a\/b"}]})";
    const std::string largeOut =
        R"({"content":[{"type":"text","text":")" + std::string(1 << 20, 'x') + R"("},{"type":"text","text":"a/b"}]})";
    const std::string small = R"({"content":[{"type":"text","text":"ok"}]})";
    StandInApp app(socket, dir.path,
                   {{"tools",
                     {{"large", {{"raw", large + "\r\n"}, {"fragments", 8}, {"fragmentPause", 0.02}}},
                      {"small", {{"raw", " " + small + "\n"}}},
                      {"cut",
                       {{"raw", R"({"content":[)"
                                "\n"}}}}}});
    RunResult r =
        runMcpSession({call(1, R"({"name":"large"})"), call(2, R"({"name":"small"})"), call(3, R"({"name":"cut"})"),
                       call(4, R"({"name":"small"})"), call(5, R"({"name":"large"})")},
                      env);
    EXPECT_TRUE(r.out == resultLine(1, largeOut) + resultLine(2, small) + resultLine(3, kFallbackResult) +
                             resultLine(4, small) + resultLine(5, largeOut))
        << r.out.size() << " bytes: " << r.out.substr(0, 200);
    EXPECT_EQ(r.status, 0);
}

// An agent may hand over its own pipe set not to block, and read it late: each result goes
// out in many short writes, which split it anywhere, and still arrives whole and in order.
TEST_F(AppFixture, ResultsToOutputSetNotToBlockArriveWhole) {
    const size_t sizes[] = {(1 << 20) + 1, (1 << 20) + 4095, (300 << 10) + 7};
    json tools = json::object();
    std::vector<std::string> results;
    for (size_t size : sizes) {
        results.push_back(R"({"content":[{"type":"text","text":")" + std::string(size, 'n') + R"("}]})");
        tools["size" + std::to_string(results.size())] = {{"raw", results.back() + "\n"}};
    }
    StandInApp app(socket, dir.path, {{"tools", tools}});
    std::string input, expected;
    for (int id = 1; id <= 12; ++id) {
        const size_t which = size_t(id) % std::size(sizes);
        input += call(id, json{{"name", "size" + std::to_string(which + 1)}}.dump()) + "\n";
        expected += resultLine(id, results[which]);
    }
    RunResult r = runMcpSessionReadLate(input, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes of " << expected.size();
}

// An app of the test's own whose first answer never ends: it streams the start of a result
// and then text without end, until the reader goes. Later connections get a small result.
struct EndlessApp {
    explicit EndlessApp(const std::string& path) {
        listener = listenAt(path);
        server = std::thread([this] { serve(); });
    }
    ~EndlessApp() {
        shutdown(listener, SHUT_RDWR);
        server.join();
        close(listener);
    }
    void serve() {
        const std::string text(1 << 20, 'e');
        for (int fd, connection = 0; (fd = accept(listener, nullptr, nullptr)) >= 0; ++connection) {
            char byte = 0;
            while (read(fd, &byte, 1) == 1 && byte != '\n') {}
            if (connection > 0) {
                const std::string small = R"({"content":[{"type":"text","text":"after"}]})"
                                          "\n";
                send(fd, small.data(), small.size(), MSG_NOSIGNAL);
            } else {
                const std::string start = R"({"content":[{"type":"text","text":")";
                send(fd, start.data(), start.size(), MSG_NOSIGNAL);
                // At most 2 GiB, far more than the reader may hold.
                for (int mib = 0; mib < 2048 && send(fd, text.data(), text.size(), MSG_NOSIGNAL) > 0; ++mib)
                    streamed = mib + 1;
            }
            close(fd);
        }
    }
    int listener = -1;
    std::thread server;
    std::atomic<int> streamed = 0;  // MiB of the endless answer sent
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// Under a limit on its memory, a result too large to hold is no reply (the fallback), not
// the end of the session, which answers the next call.
TEST_F(AppFixture, AResultTooLargeToHoldUnderAMemoryLimitGetsTheFallback) {
    EndlessApp app(socket);
    RunOptions options;
    options.env = env;
    options.input = call(1, R"({"name":"screenshot"})") + "\n" + call(2, R"({"name":"screenshot"})") + "\n";
    std::string program = "/usr/bin/prlimit";
    if (kSanitized) {
        // A sanitizer reserves more address space than any limit would leave; its own
        // allocator refuses the large block instead.
        program = agentPath();
        options.args = {"--mcp"};
        options.env["ASAN_OPTIONS"] = "allocator_may_return_null=1:max_allocation_size_mb=64";
        options.env["TSAN_OPTIONS"] = "allocator_may_return_null=1:max_allocation_size_mb=64";
    } else {
        options.args = {"--as=" + std::to_string(192 << 20), "--", agentPath(), "--mcp"};
    }
    RunResult r = runProgram(program, options);
    EXPECT_EQ(r.status, 0);
    if (!kSanitized) {  // the sanitizer warns of the block it refused
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(r.out, resultLine(1, kFallbackResult) + resultLine(2, R"({"content":[{"type":"text","text":"after"}]})"));
    EXPECT_LT(app.streamed, 2048) << "the reader held on to the end";
}

TEST_F(AppFixture, AppAbsentGivesTheFallbackAndTheSessionEnds) {
    RunResult r = runMcpSession({call(1, R"({"name":"ostrel_status"})")}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto answers = answerLines(r.out);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["result"]["isError"], true);
    EXPECT_EQ(answers[0]["result"]["content"][0]["text"], kFallbackText);
}

}  // namespace
}  // namespace ostrel::test
