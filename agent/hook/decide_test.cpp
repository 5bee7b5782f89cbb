#include "agent/hook/decide.h"

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/hook/run.h"
#include "agent/hook/translate.h"
#include "tests/support/print_case.h"

namespace ostrel::hook {
namespace {

using namespace std::chrono_literals;

// A translated run from a hook input, as main has it before connecting.
RunState translatedRun(const std::string& hookInput, const std::string& agentKind = "claude", bool reply = false) {
    std::vector<std::string_view> args = {"ostrel-agent", "--from", agentKind};
    RunState run = startRun(args, parseHookInput(hookInput));
    EXPECT_TRUE(translateEvent(run, reply)) << hookInput;
    addTitleAndMessage(run);
    return run;
}

struct TimeoutCase {
    const char* name;
    const char* agentKind;
    const char* eventName;
    double idleSeconds;
    double timeout;
    bool needsIdle;  // the display is asked at all
};
using ostrel::test::PrintTo;  // the cases print as their name

class AnswerTimeout : public testing::TestWithParam<TimeoutCase> {};

TEST_P(AnswerTimeout, QuickOnlyForACodexPermissionWhileThePersonIsThere) {
    const TimeoutCase& c = GetParam();
    EXPECT_EQ(answerTimeout(c.agentKind, c.eventName, c.idleSeconds, 540), c.timeout);
    EXPECT_EQ(answerTimeoutNeedsIdle(c.agentKind, c.eventName), c.needsIdle);
}

INSTANTIATE_TEST_SUITE_P(Table, AnswerTimeout, testing::Values(
    TimeoutCase{"codex_typed_30s_ago", "codex", "PermissionRequest", 30, 25, true},
    TimeoutCase{"codex_just_under_120", "codex", "PermissionRequest", 119.9, 25, true},
    TimeoutCase{"codex_exactly_120", "codex", "PermissionRequest", 120, 540, true},
    TimeoutCase{"codex_away_10_minutes", "codex", "PermissionRequest", 600, 540, true},
    TimeoutCase{"codex_other_event", "codex", "PreToolUse", 5, 540, false},
    TimeoutCase{"claude_permission", "claude", "PermissionRequest", 5, 540, false},
    TimeoutCase{"capital_codex", "Codex", "PermissionRequest", 5, 540, false}
), [](const auto& info) { return std::string(info.param.name); });

const std::string kBash =
    R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"ls -la"}})";
const std::string kColour =
    R"({"hook_event_name":"PermissionRequest","tool_name":"AskUserQuestion","tool_input":{"questions":[)"
    R"({"question":"Which colour?","options":[{"label":"Red"},{"label":"Green"}]}],"answers":{"old":"x"}}})";

TEST(OptionIndex, AcceptsASignAndDigitsOnly) {
    struct { const char* text; std::optional<int64_t> index; } cases[] = {
        {"1", 1}, {"+1", 1}, {"-1", -1}, {"0", 0}, {"-0", 0}, {"007", 7},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"+-1", std::nullopt}, {"++1", std::nullopt},
        {"1.0", std::nullopt}, {"0x1", std::nullopt}, {"one", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(optionIndex(c.text), c.index) << '"' << c.text << '"';
}

struct DecisionCase {
    const char* name;
    std::string hookInput;
    std::string answerLine;
    std::optional<nlohmann::json> decision;  // the decision object written, or no output
};

class Decision : public testing::TestWithParam<DecisionCase> {};

TEST_P(Decision, FollowsTheAnswer) {
    const DecisionCase& c = GetParam();
    RunState run = translatedRun(c.hookInput);
    auto output = decisionOutput(run, c.answerLine);
    if (!c.decision) {
        EXPECT_FALSE(output) << *output;
        return;
    }
    ASSERT_TRUE(output);
    EXPECT_EQ(nlohmann::json::parse(*output),
              (nlohmann::json{{"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", *c.decision}}}}));
}

nlohmann::json colourAnswered(const char* answer) {
    nlohmann::json input = nlohmann::json::parse(kColour)["tool_input"];
    input["answers"] = {{"Which colour?", answer}};
    return {{"behavior", "allow"}, {"updatedInput", input}};
}

INSTANTIATE_TEST_SUITE_P(Answers, Decision, testing::Values(
    DecisionCase{"allow", kBash, R"({"decision":"allow"})", nlohmann::json{{"behavior", "allow"}}},
    DecisionCase{"deny", kBash, R"({"decision":"deny","extra":1})",
                 nlohmann::json{{"behavior", "deny"}, {"message", "Denied from the iPhone with Ostrel."}}},
    DecisionCase{"other_text", kBash, R"({"decision":"Allow"})", std::nullopt},
    DecisionCase{"option_for_a_permission", kBash, R"({"decision":"option:0"})", std::nullopt},
    DecisionCase{"decision_not_a_string", kBash, R"({"decision":true})", std::nullopt},
    DecisionCase{"empty_line", kBash, "", std::nullopt},
    DecisionCase{"not_json", kBash, "allow", std::nullopt},
    DecisionCase{"array", kBash, R"(["allow"])", std::nullopt},
    DecisionCase{"option_1", kColour, R"({"decision":"option:1"})", colourAnswered("Green")},
    DecisionCase{"option_plus_1", kColour, R"({"decision":"option:+1"})", colourAnswered("Green")},
    DecisionCase{"option_0", kColour, R"({"decision":"option:0"})", colourAnswered("Red")},
    DecisionCase{"option_2", kColour, R"({"decision":"option:2"})", std::nullopt},
    DecisionCase{"option_minus_1", kColour, R"({"decision":"option:-1"})", std::nullopt},
    DecisionCase{"option_huge", kColour, R"({"decision":"option:99999999999999999999"})", std::nullopt},
    DecisionCase{"text_blue", kColour, R"({"decision":"text:Blue"})", colourAnswered("Blue")},
    DecisionCase{"text_kept_untrimmed", kColour, R"({"decision":"text: Blue "})", colourAnswered(" Blue ")},
    DecisionCase{"text_empty", kColour, R"({"decision":"text:"})", std::nullopt},
    DecisionCase{"allow_for_a_question", kColour, R"({"decision":"allow"})", std::nullopt},
    DecisionCase{"exit_plan_mode_allow", R"({"hook_event_name":"PermissionRequest","tool_name":"ExitPlanMode"})",
                 R"({"decision":"allow"})", std::nullopt},
    DecisionCase{"pre_tool_use_is_never_decided",
                 R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})",
                 R"({"decision":"allow"})", std::nullopt}
), [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyText, IsTheSentenceTwoLineFeedsTheReplyAndALineFeed) {
    EXPECT_EQ(replyText("run the tests"),
              "The user replied from their iPhone (sent through the Ostrel app). Treat this as their next "
              "message to you:\n\nrun the tests\n");
}

// A world whose clock moves only when the wait pauses, and whose app is a socket pair
// per reconnection, served by a thread of the test.
struct FakeWorld {
    std::chrono::system_clock::time_point clock = std::chrono::system_clock::from_time_t(1'000'000);
    int pauses = 0;
    bool agentGone = false;
    std::optional<std::chrono::system_clock::time_point> transcriptChangedAt;
    std::function<int(int attempt)> app = [](int) { return -1; };  // a fresh connection, or -1
    int attempts = 0;
    std::vector<std::thread> appThreads;
    std::vector<std::string> requests;  // written by the app threads, read after join

    ~FakeWorld() { joinApp(); }
    void joinApp() {
        for (auto& thread : appThreads) thread.join();
        appThreads.clear();
    }

    // A connection on which the app reads the request line, then writes the answer
    // (nothing: it closes without one).
    int connection(std::string answer) {
        int pair[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        appThreads.emplace_back([this, fd = pair[1], answer] {
            std::string line;
            char c;
            while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
            requests.push_back(line);
            (void)!write(fd, answer.data(), answer.size());
            close(fd);
        });
        return pair[0];
    }

    ReplyWaitWorld world() {
        ReplyWaitWorld w;
        w.now = [this] { return clock; };
        w.pause = [this](double seconds) {
            ++pauses;
            clock += std::chrono::milliseconds(int64_t(seconds * 1000));
        };
        w.agentGone = [this] { return agentGone; };
        w.transcriptMovedOn = [this](auto since) { return transcriptChangedAt && *transcriptChangedAt > since + 15s; };
        w.reconnect = [this] { return app(++attempts); };
        return w;
    }
};

// The run's first connection, already carrying the record: the app answers with these
// bytes (or nothing) and closes.
int firstConnection(const std::string& answer = "") {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    (void)!write(pair[1], answer.data(), answer.size());
    close(pair[1]);
    return pair[0];
}

const std::string kStop = R"({"hook_event_name":"Stop","last_assistant_message":"Done."})";

TEST(TypedReplyWait, ReconnectsAndResendsTheRecordWithResumedUntilTheReplyComes) {
    RunState run = translatedRun(kStop, "claude", true);
    ASSERT_EQ(run.out.record["awaitReply"], true);
    FakeWorld fake;
    fake.app = [&](int attempt) {
        if (attempt <= 2) return -1;                              // the app is away
        if (attempt == 3) return fake.connection("");             // back, closes without a line
        return fake.connection("{\"reply\":\"run the tests\"}\n");  // answers
    };
    auto end = waitForTypedReply(run.out, firstConnection(), fake.world());
    fake.joinApp();
    EXPECT_EQ(end.reply, "run the tests");
    EXPECT_EQ(end.outcome, trace::Outcome::typedReply);
    EXPECT_EQ(fake.attempts, 4);
    EXPECT_EQ(fake.pauses, 4);
    ASSERT_EQ(fake.requests.size(), 2u);
    for (const auto& request : fake.requests) {
        nlohmann::json sent = nlohmann::json::parse(request);
        EXPECT_EQ(sent["resumed"], true);
        EXPECT_EQ(sent["awaitReply"], true);
        EXPECT_EQ(sent["lastMessage"], "Done.");
    }
}

TEST(TypedReplyWait, EndsBetweenConnectionsWhenTheWaitIsOver) {
    using trace::Outcome;
    struct Case { const char* name; std::function<void(FakeWorld&)> arrange; int attempts; bool replied; Outcome outcome; };
    Case cases[] = {
        {"agent_gone", [](FakeWorld& f) { f.agentGone = true; }, 0, false, Outcome::agentGone},
        {"transcript_written_20s_after_the_start", [](FakeWorld& f) { f.transcriptChangedAt = f.clock + 20s; }, 0, false,
         Outcome::movedOn},
        {"transcript_written_10s_after_the_start_is_not_enough", [](FakeWorld& f) {
             f.transcriptChangedAt = f.clock + 10s;
             f.app = [&f](int attempt) { return attempt < 3 ? -1 : f.connection("{\"reply\":\"x\"}\n"); };
         }, 3, true, Outcome::typedReply},
        {"a_day_without_the_app", [](FakeWorld&) {}, 86400 / 5, false, Outcome::timeout},
    };
    for (auto& c : cases) {
        RunState run = translatedRun(kStop, "claude", true);
        FakeWorld fake;
        c.arrange(fake);
        auto end = waitForTypedReply(run.out, firstConnection(), fake.world());
        EXPECT_EQ(end.reply, c.replied ? std::optional<std::string>("x") : std::nullopt) << c.name;
        EXPECT_EQ(end.outcome, c.outcome) << c.name;
        EXPECT_EQ(fake.attempts, c.attempts) << c.name;
    }
}

TEST(TypedReplyWait, AnEmptyOrMissingReplyGivesNothing) {
    for (const char* answer : {"{\"reply\":\"\"}\n", "{}\n", "{\"reply\":5}\n", "[1]\n", "{\"reply\":\"late\"}"}) {
        RunState run = translatedRun(kStop, "claude", true);
        FakeWorld fake;
        auto end = waitForTypedReply(run.out, firstConnection(answer), fake.world());
        if (std::string_view(answer).find("late") != std::string_view::npos) {
            EXPECT_EQ(end.reply, "late");
            EXPECT_EQ(end.outcome, trace::Outcome::typedReply);
        } else {
            EXPECT_FALSE(end.reply) << answer;
            EXPECT_EQ(end.outcome, trace::Outcome::emptyReply) << answer;
        }
        EXPECT_EQ(fake.attempts, 0) << answer;
    }
}

// What finishRun hands back for main to write: the decision on standard output, a typed
// reply on standard error with status 2, or nothing; each with the trace's word for it.
TEST(FinishRun, ReturnsWhatTheRunWritesAndItsStatus) {
    using trace::Outcome;
    const std::string allowed =
        R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";
    struct Case {
        const char* name;
        std::string hookInput;
        bool reply;
        std::string answer;
        Outcome outcome;
        int status;
        std::string standardOutput, standardError;
    };
    const Case cases[] = {
        {"permission_allowed", kBash, false, "{\"decision\":\"allow\"}\n", Outcome::answered, 0, allowed, ""},
        {"permission_without_answer", kBash, false, "", Outcome::sent, 0, "", ""},
        {"permission_with_an_unknown_decision", kBash, false, "{\"decision\":\"maybe\"}\n", Outcome::answered, 0, "", ""},
        {"answer_to_an_event_that_asks_nothing", kStop, false, "{\"decision\":\"allow\"}\n", Outcome::answered, 0, "", ""},
        {"typed_reply", kStop, true, "{\"reply\":\"run the tests\"}\n", Outcome::typedReply, 2, "",
         replyText("run the tests")},
        {"empty_typed_reply", kStop, true, "{\"reply\":\"\"}\n", Outcome::emptyReply, 0, "", ""},
    };
    for (const Case& c : cases) {
        RunState run = translatedRun(c.hookInput, "claude", c.reply);
        run.app.socket = firstConnection(c.answer);
        run.app.answerSeconds = 5;
        RunEnd end = finishRun(run);
        EXPECT_EQ(end.outcome, c.outcome) << c.name;
        EXPECT_EQ(end.status, c.status) << c.name;
        EXPECT_EQ(end.standardOutput, c.standardOutput) << c.name;
        EXPECT_EQ(end.standardError, c.standardError) << c.name;
        EXPECT_EQ(run.app.socket, -1) << c.name;
    }
}

}  // namespace
}  // namespace ostrel::hook
