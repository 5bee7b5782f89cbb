/*
 * Pins down the waiting time, the option index, the decision output and the reply text, mostly
 * with tables of named cases. A decision case starts from the raw hook input and passes it through
 * translatedRun before decisionOutput sees it, so the quick question and the kind come from the
 * translation and are not set by hand. Outputs are compared as parsed JSON, which leaves key order
 * and spacing free. A new rule usually needs just one more row in a table.
 */
#include "agent/hook/decide.h"

#include <gtest/gtest.h>

#include "agent/hook/testing/runs.h"
#include "tests/support/print_case.h"

namespace ostrel::hook {
namespace {

// One row checks both functions, so the time-out and the need for the idle time can't drift apart.
// A row may need the idle time and still get the full time-out, as at 600 seconds.
struct TimeoutCase {
    const char* name;
    // Looked up with agentRow, which compares exactly: "Codex" finds no row, so that case tests a
    // null agent.
    const char* agentKind;
    const char* eventName;
    double idleSeconds;
    double timeout;
    bool needsIdle;  // the display is asked at all
};
using ostrel::test::PrintTo;  // the cases print as their name

class AnswerTimeout : public testing::TestWithParam<TimeoutCase> {};

// The cases at 119.9 and 120 hold the limit from both sides: the first gets 25, the second 540.
TEST_P(AnswerTimeout, QuickOnlyForACodexPermissionWhileThePersonIsThere) {
    const TimeoutCase& c = GetParam();
    const common::AgentRow* agent = common::agentRow(c.agentKind);
    // The 540 passed here is the reply time-out, so a result of 540 means that the quick rule did
    // not apply. Comparing doubles exactly works because the function returns one of its constants
    // or arguments without calculating.
    EXPECT_EQ(answerTimeout(agent, c.eventName, c.idleSeconds, 540), c.timeout);
    EXPECT_EQ(answerTimeoutNeedsIdle(agent, c.eventName), c.needsIdle);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, AnswerTimeout, testing::Values(
    TimeoutCase{"codex_typed_30s_ago", "codex", "PermissionRequest", 30, 25, true},
    TimeoutCase{"codex_just_under_120", "codex", "PermissionRequest", 119.9, 25, true},
    TimeoutCase{"codex_exactly_120", "codex", "PermissionRequest", 120, 540, true},
    TimeoutCase{"codex_away_10_minutes", "codex", "PermissionRequest", 600, 540, true},
    TimeoutCase{"codex_other_event", "codex", "PreToolUse", 5, 540, false},
    TimeoutCase{"claude_permission", "claude", "PermissionRequest", 5, 540, false},
    TimeoutCase{"capital_codex", "Codex", "PermissionRequest", 5, 540, false}
), ostrel::test::caseName);
// clang-format on

const std::string kBash =
    R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"ls -la"}})";
// The input already carries an "answers" object with an old entry, so the cases also show that the
// new answer replaces it instead of being merged into it.
const std::string kColour =
    R"({"hook_event_name":"PermissionRequest","tool_name":"AskUserQuestion","tool_input":{"questions":[)"
    R"({"question":"Which colour?","options":[{"label":"Red"},{"label":"Green"}]}],"answers":{"old":"x"}}})";

// The two 64-bit limits must parse, and one above the maximum must give nothing rather than wrap
// or clamp. "-0" and "007" show that a signed zero and leading zeros are accepted.
TEST(OptionIndex, AcceptsASignAndDigitsOnly) {
    struct {
        const char* text;
        std::optional<int64_t> index;
    } cases[] = {
        {"1", 1},
        {"+1", 1},
        {"-1", -1},
        {"0", 0},
        {"-0", 0},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"+-1", std::nullopt},
        {"++1", std::nullopt},
        {"1.0", std::nullopt},
        {"0x1", std::nullopt},
        {"one", std::nullopt},
    };
    // The quotes around the text make cases such as " 1" and the empty one readable in a failure
    // message.
    for (const auto& c : cases) EXPECT_EQ(optionIndex(c.text), c.index) << '"' << c.text << '"';
}

struct DecisionCase {
    const char* name;
    std::string hookInput;
    std::string answerLine;
    // nullopt expects no output at all, which differs from a decision with the behavior "deny".
    std::optional<nlohmann::json> decision;  // the decision object written, or no output
};

class Decision : public testing::TestWithParam<DecisionCase> {};

TEST_P(Decision, FollowsTheAnswer) {
    const DecisionCase& c = GetParam();
    RunState run = translatedRun(c.hookInput);
    auto output = decisionOutput(run, c.answerLine);
    if (!c.decision) {
        // The streamed value is evaluated only when the expectation fails, and then the output
        // does exist.
        EXPECT_FALSE(output) << *output;
        return;
    }
    // ASSERT ends the test here, so the next statement never dereferences an empty optional.
    ASSERT_TRUE(output);
    EXPECT_EQ(
        nlohmann::json::parse(*output),
        (nlohmann::json{{"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", *c.decision}}}}));
}

// Builds the expected decision from kColour itself, so every field of the tool input must come
// back unchanged except "answers", which holds just the question and its answer.
nlohmann::json colourAnswered(const char* answer) {
    nlohmann::json input = nlohmann::json::parse(kColour)["tool_input"];
    input["answers"] = {{"Which colour?", answer}};
    return {{"behavior", "allow"}, {"updatedInput", input}};
}

// clang-format off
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
), ostrel::test::caseName);
// clang-format on

TEST(ReplyText, IsTheSentenceTwoLineFeedsTheReplyAndALineFeed) {
    // Compares the whole text, since the blank line before the reply and the line feed after it
    // are part of the result.
    EXPECT_EQ(replyText("run the tests"),
              "The user replied from their iPhone (sent through the Ostrel app). Treat this as their next "
              "message to you:\n\nrun the tests\n");
}

}  // namespace
}  // namespace ostrel::hook
