/*
 * Turns the app's one-line JSON answer into the output object for a permission request, and picks
 * how long that answer is waited for. decisionOutput takes one of two paths: when the run holds a
 * quick question, the answer has to be an option or a text and travels back inside the tool input;
 * otherwise it has to be exactly "allow" or "deny". An answer that fails a check gives no output
 * rather than a default decision. The functions keep no state, and the run is only read.
 */
#include "agent/hook/decide.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "agent/common/agents.h"
#include "agent/hook/run.h"
#include "agent/json/write.h"

namespace ostrel::hook {

namespace {

constexpr double kQuickPermissionTimeout = 25;
constexpr double kRecentlyActiveSeconds = 120;
constexpr std::string_view kDenied = "Denied from the iPhone with Ostrel.";
constexpr std::string_view kReplyIntroduction =
    "The user replied from their iPhone (sent through the Ostrel app). Treat this as their next message to you:";

// With the options Red and Green, "option:1" gives Green, while "option:2" and "option:-1" give
// nothing.
std::optional<std::string> questionAnswer(const QuickQuestion& question, std::string_view decision) {
    if (decision.starts_with("option:")) {
        auto index = optionIndex(decision.substr(7));
        // The sign is checked before the cast, because a negative index would become a huge
        // size_t.
        if (index && *index >= 0 && *index < int64_t(question.options.size())) return question.options[size_t(*index)];
        return std::nullopt;
    }
    // A bare "text:" is five characters long and counts as no answer; blanks in a longer one are
    // kept.
    if (decision.starts_with("text:") && decision.size() > 5) return std::string(decision.substr(5));
    return std::nullopt;
}

}  // namespace

std::optional<int64_t> optionIndex(std::string_view digits) {
    std::string_view number = digits;
    // One sign at most; from_chars takes the minus itself but not a plus.
    std::string_view unsigned_part = number.starts_with('+') || number.starts_with('-') ? number.substr(1) : number;
    // Demanding a digit here stops "+-1", which from_chars would accept as -1 once the plus is
    // removed.
    if (unsigned_part.empty() || unsigned_part.front() < '0' || unsigned_part.front() > '9') return std::nullopt;
    if (number.starts_with('+')) number.remove_prefix(1);
    int64_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The error covers values beyond 64 bits; the end check refuses leftovers, such as ".0" in
    // "1.0".
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

double answerTimeout(const common::AgentRow* agent, std::string_view eventName, double idleSeconds,
                     double replyTimeout) {
    // An idle time of exactly 120 already gets the full reply time-out.
    if (answerTimeoutNeedsIdle(agent, eventName) && idleSeconds < kRecentlyActiveSeconds)
        return kQuickPermissionTimeout;
    return replyTimeout;
}

bool answerTimeoutNeedsIdle(const common::AgentRow* agent, std::string_view eventName) {
    return agent && agent->quickPermissionTimeout && eventName == "PermissionRequest";
}

std::optional<std::string> decisionOutput(const RunState& run, std::string_view answerLine) {
    if (run.facts.eventName != "PermissionRequest") return std::nullopt;
    simdjson::dom::parser parser;
    auto answer = json::parseObject(parser, answerLine);
    if (!answer) return std::nullopt;
    auto decision = json::textAt(*answer, "decision");
    if (!decision) return std::nullopt;

    nlohmann::json decided;
    if (run.out.quickQuestion) {
        auto chosen = questionAnswer(*run.out.quickQuestion, *decision);
        if (!chosen) return std::nullopt;
        nlohmann::json updatedInput = nlohmann::json::object();
        for (auto field : run.facts.toolInput) updatedInput[std::string(field.key)] = json::toTree(field.value);
        // Set after the copy, so it replaces any "answers" the tool input already had.
        updatedInput["answers"] = {{run.out.quickQuestion->question, *chosen}};
        decided = {{"behavior", "allow"}, {"updatedInput", std::move(updatedInput)}};
    } else {
        // Keeps "allow" from deciding runs of another kind.
        if (run.out.kind != "permission") return std::nullopt;
        if (*decision == "allow") decided = {{"behavior", "allow"}};
        else if (*decision == "deny") decided = {{"behavior", "deny"}, {"message", kDenied}};
        else return std::nullopt;
    }
    return json::compactText(
        {{"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", std::move(decided)}}}});
}

std::string replyText(std::string_view reply) {
    std::string text(kReplyIntroduction);
    text += "\n\n";
    text += reply;
    text += "\n";
    return text;
}

}  // namespace ostrel::hook
