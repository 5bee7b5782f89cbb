// Five hundred hook runs at once against one app: every decision reaches its own process.

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "tests/load/load_support.h"
#include "tests/support/stand_in_app.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

constexpr int kHooks = 500;

std::string sessionOf(int i) { return "crowd-" + std::to_string(i); }

// A quick question of its own: the question and both labels name the session.
json questionOf(int i) {
    return {{"questions",
             {{{"question", "Where does " + sessionOf(i) + " go?"},
               {"header", "Route"},
               {"options", {{{"label", "Left for " + sessionOf(i)}}, {{"label", "Right for " + sessionOf(i)}}}},
               {"multiSelect", false}}}}};
}

TEST(HookCrowd, FiveHundredQuestionsAtOnceEachGetTheAnswerNamingTheirSession) {
    // The answer names the session of the record it answers and comes in pieces, after a
    // pause that keeps the early runs connected while the later ones start.
    StandInApp app(json{{"kinds",
                         {{"question",
                           {{"answer", {{"decision", "text:{{session}} via {{project}}"}}},
                            {"delay", 2},
                            {"fragments", 2},
                            {"fragmentPause", 0.1}}}}}});
    std::vector<RunOptions> runs;
    for (int i = 0; i < kHooks; ++i) {
        json event = {{"session_id", sessionOf(i)},
                      {"cwd", "/Users/me/dev/shop"},
                      {"hook_event_name", "PermissionRequest"},
                      {"tool_name", "AskUserQuestion"},
                      {"tool_input", questionOf(i)}};
        runs.push_back(hookRun(app.socketPath, event.dump(), {"--from", "claude"}));
    }
    // The app answers every run; the bound only stops a stuck run from holding the test.
    auto outcomes = runHooksTogether(runs, 240);

    int own = 0, hung = 0, others = 0, shown = 0;
    double slowest = 0;
    for (int i = 0; i < kHooks; ++i) {
        const HookOutcome& o = outcomes[size_t(i)];
        slowest = std::max(slowest, o.seconds);
        if (o.hung) ++hung;
        json want = {{"hookSpecificOutput",
                      {{"hookEventName", "PermissionRequest"},
                       {"decision", {{"behavior", "allow"}, {"updatedInput", questionOf(i)}}}}}};
        want["hookSpecificOutput"]["decision"]["updatedInput"]["answers"] = {
            {"Where does " + sessionOf(i) + " go?", sessionOf(i) + " via shop"}};
        json got = json::parse(o.result.out, nullptr, false);
        if (o.result.status == 0 && o.result.err.empty() && got == want) {
            ++own;
            continue;
        }
        // A decision naming another run's session would be a crossed answer.
        if (o.result.out.find("crowd-") != std::string::npos &&
            o.result.out.find("\"" + sessionOf(i) + " via") == std::string::npos)
            ++others;
        if (++shown <= 10)
            ADD_FAILURE() << "run " << i << " status " << o.result.status << (o.hung ? " (hung)" : "") << ": "
                          << o.result.out.substr(0, 300) << " | " << o.result.err.substr(0, 300);
    }
    EXPECT_EQ(own, kHooks);
    EXPECT_EQ(others, 0) << "answers crossed between runs";
    EXPECT_EQ(hung, 0);

    // Each run sent exactly one record, and every session was heard once.
    std::map<std::string, int> heard;
    for (const json& r : app.requests()) ++heard[r.value("session", "")];
    EXPECT_EQ(heard.size(), size_t(kHooks));
    for (const auto& [session, times] : heard) EXPECT_EQ(times, 1) << session;

    std::printf("%d of %d runs got their own decision (%d crossed, %d hung); slowest run %.1f s\n", own, kHooks, others,
                hung, slowest);
}

}  // namespace
}  // namespace ostrel::test
