// The app failing while hook runs and an MCP session talk to it: killed in the middle of an
// answer, killed and started again, slow, silent, or answering garbage. No hook run outlives
// its receive time-out, none prints a decision the app did not give, and the MCP session
// answers every request and goes on.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/load/load_support.h"
#include "tests/support/display.h"
#include "tests/support/print_case.h"
#include "tests/support/stand_in_app.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

constexpr int kHooksPerWave = 8;
// A Codex permission while the person is at the computer has the shortest answer wait, 25 s.
constexpr double kHookTimeOut = 25;
constexpr double kHookBound = kHookTimeOut + 20;  // the margin covers a loaded sanitizer build
constexpr size_t kMegabytes = 3 << 20;

const json kHookAnswer = {{"decision", "deny"}};
// clang-format off
const json kHookDecision = {
    {"hookSpecificOutput",
     {{"hookEventName", "PermissionRequest"},
      {"decision", {{"behavior", "deny"}, {"message", "Denied from the iPhone with Ostrel."}}}}}};
// clang-format on
const json kToolAnswer = {{"content", {{{"type", "text"}, {"text", "Answered {{tool}} for {{app}}"}}}},
                          {"isError", false}};
const json kToolResultContent = {{{"type", "text"}, {"text", "Answered click for An agent"}}};
// clang-format off
const json kFallback = {
    {"content",
     {{{"type", "text"}, {"text", "Ostrel isn't running on this Mac, so its tools can't be used right now."}}}},
    {"isError", true}};
// clang-format on

enum class Interruption { None, KillMidAnswer, KillThenRestart };

struct Fault {
    std::string name;
    std::function<json(const json& answer)> action;  // how the app gives a good answer
    bool delivered;                                  // whether that answer reaches the caller
    Interruption interruption = Interruption::None;
    bool hooksOnly = false;  // the MCP call gets the plain answer: its own wait would be a minute
};
using ostrel::test::PrintTo;  // the cases print as their name

std::string withoutLastCharacter(const json& answer) {
    std::string text = answer.dump();
    return text.substr(0, text.size() - 1);
}

// clang-format off
const Fault kFaults[] = {
    {"slow", [](const json& a) { return json{{"answer", a}, {"delay", 3}}; }, true},
    {"bytes_after_the_line",
     [](const json& a) { return json{{"answer", a}, {"then", "{\"decision\":\"allow\"}\n{\"content\":[]}\ntail"}}; },
     true},
    {"no_line_feed_then_close", [](const json& a) { return json{{"raw", a.dump()}}; }, true},
    {"line_of_megabytes",
     [](const json& a) {
         json padded = a;
         padded["padding"] = std::string(kMegabytes, 'x');
         return json{{"answer", padded}};
     },
     true},
    {"invalid_json", [](const json& a) { return json{{"raw", withoutLastCharacter(a) + "\n"}}; }, false},
    {"json_array", [](const json& a) { return json{{"raw", "[" + a.dump() + "]\n"}}; }, false},
    {"megabytes_of_garbage",
     [](const json& a) {
         return json{{"raw", withoutLastCharacter(a) + ",\"padding\":\"" + std::string(kMegabytes, 'x') + "\n"}};
     },
     false},
    {"closed_without_answer", [](const json&) { return json{{"close", true}}; }, false},
    // Killed once every request has arrived: the first of three pieces is out, the rest
    // would follow only after the kill.
    {"killed_after_the_first_fragment",
     [](const json& a) { return json{{"answer", a}, {"fragments", 3}, {"fragmentPause", 10}}; }, false,
     Interruption::KillMidAnswer},
    {"killed_then_restarted", [](const json& a) { return json{{"answer", a}, {"delay", 10}}; }, false,
     Interruption::KillThenRestart},
};
// clang-format on

// Waited out to the hooks' quick time-out.
// clang-format off
const Fault kSoakFaults[] = {
    {"silent_past_the_time_out", [](const json&) { return json{{"silent", true}}; }, false, Interruption::None,
     true},
};
// clang-format on

json scriptFor(const json& hookAction, const json& toolAction) {
    return {{"kinds", {{"permission", hookAction}, {"drive", toolAction}}}};
}

class AppFaults : public ::testing::TestWithParam<Fault> {
protected:
    void SetUp() override {
        if (display_.name.empty()) GTEST_SKIP() << "no virtual X server on this host";
    }

    std::vector<RunOptions> wave(const std::string& socket, const std::string& label) {
        std::vector<RunOptions> runs;
        for (int i = 0; i < kHooksPerWave; ++i) {
            json event = json::parse(fixture("codex", "PermissionRequest"));
            event["session_id"] = label + "-" + std::to_string(i);
            RunOptions options = hookRun(socket, event.dump(), {"--from", "codex"});
            options.env["DISPLAY"] = display_.name;
            runs.push_back(options);
        }
        return runs;
    }

    // Every run ended in time with status 0 and printed the decision or nothing.
    void expectWave(const std::vector<HookOutcome>& outcomes, bool decided, const std::string& wave) {
        double slowest = 0;
        for (size_t i = 0; i < outcomes.size(); ++i) {
            const HookOutcome& o = outcomes[i];
            slowest = std::max(slowest, o.seconds);
            SCOPED_TRACE(wave + " run " + std::to_string(i));
            EXPECT_FALSE(o.hung) << "still running " << kHookBound << " s after it started";
            EXPECT_EQ(o.result.status, 0);
            EXPECT_EQ(o.result.err, "");
            if (decided) EXPECT_EQ(json::parse(o.result.out, nullptr, false), kHookDecision) << o.result.out;
            else EXPECT_EQ(o.result.out, "");
        }
        std::printf("%s: %zu runs, the slowest ended after %.1f s\n", wave.c_str(), outcomes.size(), slowest);
    }

    PrivateDisplay display_;
};

std::string call(int id) {
    return json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "tools/call"},
                {"params", {{"name", "click"}, {"arguments", {{"x", id}, {"y", 1}}}}}}
        .dump();
}

// The one answer line of `id`, as its `result`; null when the answer is missing or wrong.
json resultOf(const std::vector<std::string>& lines, int id) {
    if (lines.size() != 1) return nullptr;
    json answer = json::parse(lines[0], nullptr, false);
    if (!answer.is_object() || answer.value("id", json()) != id || !answer.contains("result")) return nullptr;
    return answer["result"];
}

// The result the app gives when the fault lets its answer through: every member unchanged,
// the placeholders filled in.
json deliveredResult(const json& action) {
    json result = action.contains("raw") ? json::parse(action["raw"].get<std::string>(), nullptr, false)
                                         : action.value("answer", json());
    if (result.is_object()) result["content"] = kToolResultContent;
    return result;
}

void expectToolResult(const json& result, bool delivered, const json& answer, const std::string& wave) {
    SCOPED_TRACE(wave);
    const json& want = delivered ? answer : kFallback;
    // A megabyte result is not worth printing.
    EXPECT_TRUE(result == want) << result.dump().substr(0, 300);
}

TEST_P(AppFaults, NoHookOutlivesItsTimeOutNorPrintsAWrongDecisionAndTheSessionAnswersEverything) {
    const Fault& fault = GetParam();
    TempDir folder;
    const std::string socket = folder / "agent.sock";
    const json plainToolAction = {{"answer", kToolAnswer}};
    const json toolAction = fault.hooksOnly ? plainToolAction : fault.action(kToolAnswer);
    auto app = std::make_unique<StandInApp>(scriptFor(fault.action(kHookAnswer), toolAction), socket);
    McpSession mcp({{"OSTREL_AGENT_SOCKET", socket}, {"DISPLAY", std::nullopt}});
    const bool toolDelivered = fault.delivered || fault.hooksOnly;
    const json answer = deliveredResult(toolAction);
    int id = 0;
    auto callNow = [&] {
        int own = ++id;
        return resultOf(mcp.exchange({call(own)}, 1, 90), own);
    };

    // First wave: the hooks and one tool call meet the fault together.
    ASSERT_EQ(mcp.exchange({call(++id)}, 0, 30).size(), 0u);
    std::thread killer;
    if (fault.interruption != Interruption::None) {
        killer = std::thread([&] {
            waitUntil([&] { return app->requests().size() >= size_t(kHooksPerWave + 1); }, 60);
            usleep(500'000);
            kill(app->process.pid, SIGKILL);
        });
    }
    auto outcomes = runHooksTogether(wave(socket, "first"), kHookBound);
    if (killer.joinable()) killer.join();
    expectWave(outcomes, fault.delivered, "first wave");
    expectToolResult(resultOf(mcp.exchange({}, 1, 90), id), toolDelivered, answer, "first call");

    bool appGone = fault.interruption != Interruption::None;
    if (appGone) app->stop();  // reaps the killed app; its socket file stays behind

    // The session goes on: a ping, the list, and another call, answered as the app now can.
    auto more = mcp.exchange(
        {R"({"jsonrpc":"2.0","id":"after","method":"ping"})", R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})"},
        2, 30);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(json::parse(more[0], nullptr, false), json::parse(R"({"jsonrpc":"2.0","id":"after","result":{}})"));
    json list = json::parse(more[1], nullptr, false);
    EXPECT_EQ(list.is_object() && list["id"] == "list" ? list["result"]["tools"].size() : 0u, 30u) << more[1];
    expectToolResult(callNow(), toolDelivered && !appGone, answer, "second call");

    if (fault.interruption == Interruption::KillThenRestart) {
        expectWave(runHooksTogether(wave(socket, "gone"), kHookBound), false, "wave without the app");
        app = std::make_unique<StandInApp>(scriptFor({{"answer", kHookAnswer}}, plainToolAction), socket);
        expectWave(runHooksTogether(wave(socket, "back"), kHookBound), true, "wave after the restart");
        expectToolResult(callNow(), true, deliveredResult(plainToolAction), "call after the restart");
    }

    std::string rest;
    EXPECT_EQ(mcp.finish(30, &rest), 0);
    EXPECT_EQ(rest, "");
    EXPECT_EQ(mcp.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Load, AppFaults, ::testing::ValuesIn(kFaults), caseName);
INSTANTIATE_TEST_SUITE_P(Soak, AppFaults, ::testing::ValuesIn(kSoakFaults), caseName);

}  // namespace
}  // namespace ostrel::test
