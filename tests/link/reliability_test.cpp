// Many hook processes at once against one app: each gets its own decision.

#include <thread>

#include <gtest/gtest.h>

#include "tests/support/stand_in_app.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

TEST(Reliability, TwoHundredPermissionsAtOnceEachGetTheirOwnDecision) {
    constexpr int kHooks = 200;
    // Every answer names the session of the record it answers.
    StandInApp app(json{{"kinds", {{"question", {{"answer", {{"decision", "text:{{session}}"}}}}}}}});
    std::vector<RunResult> results(kHooks);
    std::vector<std::thread> hooks;
    for (int i = 0; i < kHooks; ++i) {
        hooks.emplace_back([&, i] {
            json event = {
                {"hook_event_name", "PermissionRequest"},
                {"session_id", "session-" + std::to_string(i)},
                {"cwd", "/tmp"},
                {"tool_name", "AskUserQuestion"},
                {"tool_input",
                 {{"questions",
                   {{{"question", "Whose turn?"}, {"options", {{{"label", "Mine"}}, {{"label", "Yours"}}}}}}}}}};
            // Each thread writes only its own slot of a vector sized beforehand, so no lock is
            // needed; appending here would be a race.
            results[size_t(i)] = runProgram(agentPath(), hookRun(app.socketPath, event.dump()));
        });
    }
    for (auto& hook : hooks) hook.join();

    int answered = 0;
    for (int i = 0; i < kHooks; ++i) {
        const RunResult& r = results[size_t(i)];
        EXPECT_EQ(r.status, 0) << i;
        json out = json::parse(r.out, nullptr, false);
        // The decision text:session-7 has to come out as session-7. An absent key yields null,
        // which equals no session and is reported.
        auto answer =
            out.is_object() ? out["hookSpecificOutput"]["decision"]["updatedInput"]["answers"]["Whose turn?"] : json();
        if (answer == "session-" + std::to_string(i)) ++answered;
        else ADD_FAILURE() << "hook " << i << " got " << r.out;
    }
    EXPECT_EQ(answered, kHooks);
    // Exactly one request per hook: a repeated send would push the count over 200.
    EXPECT_EQ(app.requests().size(), size_t(kHooks));
    std::printf("%d of %d hooks got their own decision\n", answered, kHooks);
}

}  // namespace
}  // namespace ostrel::test
