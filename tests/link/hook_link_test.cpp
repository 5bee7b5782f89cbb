// Hook runs through the built program against the stand-in app: what the calling agent
// receives, the decisions, and the framing of the app's answers.

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/display.h"
#include "tests/support/print_case.h"
#include "tests/support/stand_in_app.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

// The json type keeps object keys sorted and dump() adds no spaces, so kAllow gives
// {"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}}.
// Where a test compares this text with the program's output as a string, key order and spacing are
// part of the check.
std::string hookOutput(const json& decision) {
    return json{{"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", decision}}}}.dump();
}

const json kAllow = {{"behavior", "allow"}};
const json kDeny = {{"behavior", "deny"}, {"message", "Denied from the iPhone with Ostrel."}};
const std::string kReplySentence =
    "The user replied from their iPhone (sent through the Ostrel app). Treat this as their next message to you:\n\n";

// The app answers every kind of record at once: permissions and questions with the
// decision given, typed-reply waits with a reply, everything else by closing.
json answeringScript(const std::string& decision, const std::string& reply = "run the tests") {
    // Only settled answers carry a reply. The decision travels along, so a typed-reply run has to
    // pick the reply out of an answer that holds both, such as "run the tests" beside "allow".
    return {{"kinds",
             {{"permission", {{"answer", {{"decision", decision}}}}},
              {"question", {{"answer", {{"decision", decision}}}}},
              {"finished", {{"answer", {{"decision", decision}}}}},
              {"settled", {{"answer", {{"reply", reply}, {"decision", decision}}}}}}},
            {"default", {{"close", true}}}};
}

// One run per row. The agent serves both as the --from value and to pick the fixture. `out` and
// `err` are compared whole, so "" means that the stream has to stay empty.
struct ReceiveCase {
    const char* name;
    std::string agent;
    std::string fixtureName;
    std::vector<std::string> args;
    // Scripted also where it must not change the output: antigravity_pre_tool_use is told deny and
    // still prints {"decision":"allow"}.
    std::string decision;
    std::string out;
    std::string err;
    int status;
    // False where the hook settles the event by itself: the app is there to be reached, yet must
    // get no record.
    bool sent;
};
using ostrel::test::PrintTo;  // the cases print as their name

class AgentReceives : public testing::TestWithParam<ReceiveCase> {};

TEST_P(AgentReceives, WhatTheTableSays) {
    const ReceiveCase& c = GetParam();
    StandInApp app(answeringScript(c.decision));
    std::vector<std::string> args = {"--from", c.agent};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = runProgram(agentPath(), hookRun(app.socketPath, fixture(c.agent, c.fixtureName), args));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(app.requests().size(), c.sent ? 1u : 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, AgentReceives, testing::Values(
    ReceiveCase{"claude_permission_allow", "claude", "PermissionRequest--Bash", {}, "allow", hookOutput(kAllow), "", 0, true},
    ReceiveCase{"claude_permission_deny", "claude", "PermissionRequest--Write", {}, "deny", hookOutput(kDeny), "", 0, true},
    ReceiveCase{"claude_permission_other_text", "claude", "PermissionRequest--Bash", {}, "maybe", "", "", 0, true},
    ReceiveCase{"claude_stop_typed_reply", "claude", "Stop", {"--reply"}, "allow", "",
                kReplySentence + "run the tests\n", 2, true},
    ReceiveCase{"claude_stop_without_reply_flag", "claude", "Stop", {}, "allow", "", "", 0, true},
    ReceiveCase{"claude_pre_tool_use", "claude", "PreToolUse--Bash", {}, "allow", "", "", 0, true},
    ReceiveCase{"claude_permission_prompt_notification", "claude", "Notification", {}, "allow", "", "", 0, false},
    ReceiveCase{"claude_session_start", "claude", "SessionStart", {}, "allow", "", "", 0, true},
    ReceiveCase{"codex_permission_allow", "codex", "PermissionRequest", {}, "allow", hookOutput(kAllow), "", 0, true},
    ReceiveCase{"codex_permission_deny", "codex", "PermissionRequest", {}, "deny", hookOutput(kDeny), "", 0, true},
    ReceiveCase{"codex_stop", "codex", "Stop", {}, "allow", "{}", "", 0, true},
    ReceiveCase{"codex_pre_tool_use", "codex", "PreToolUse", {}, "allow", "", "", 0, true},
    ReceiveCase{"gemini_before_tool", "gemini", "BeforeTool", {}, "allow", "{}", "", 0, true},
    ReceiveCase{"gemini_after_agent", "gemini", "AfterAgent", {}, "allow", "{}", "", 0, true},
    ReceiveCase{"gemini_unhandled_event", "gemini", "SessionStart", {"--event", "Stop"}, "allow", "{}", "", 0, false},
    ReceiveCase{"antigravity_session_start", "antigravity", "SessionStart", {}, "allow", "{}", "", 0, true},
    ReceiveCase{"antigravity_post_tool_use", "antigravity", "PostToolUse", {}, "allow", "{}", "", 0, true},
    ReceiveCase{"antigravity_pre_tool_use", "antigravity", "PreToolUse--run_command", {}, "deny",
                R"({"decision":"allow"})", "", 0, true},
    ReceiveCase{"antigravity_stop", "antigravity", "Stop", {}, "allow", R"({"decision":"stop"})", "", 0, true},
    ReceiveCase{"antigravity_stop_busy", "antigravity", "Stop--busy", {}, "allow", R"({"decision":"stop"})", "", 0, false}
), caseName);
// clang-format on

struct DecisionCase {
    const char* name;
    std::string fixtureName;
    std::string decision;
    std::optional<std::string> answer;  // the quick question's answer, or no output
};

// Options count from 0, so the fixture's two are option:0 and option:1. A leading plus is
// accepted, making option:+1 SQLite; 2 and -1 name no option, and empty text or a plain allow is
// no answer either, so those runs print nothing.
class QuickQuestion : public testing::TestWithParam<DecisionCase> {};

TEST_P(QuickQuestion, AnswersWithAnOptionOrText) {
    const DecisionCase& c = GetParam();
    StandInApp app(answeringScript(c.decision));
    std::string event = fixture("claude", c.fixtureName);
    RunResult r = runProgram(agentPath(), hookRun(app.socketPath, event));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    if (!c.answer) {
        EXPECT_EQ(r.out, "");
        return;
    }
    // The expected input starts as the event's own tool_input, so each field the agent sent has to
    // come back unchanged beside the added answers.
    json toolInput = json::parse(event)["tool_input"];
    std::string question = toolInput["questions"][0]["question"];
    // Answers are keyed by the question's full text: option:1 gives {"Which database should the
    // shop use?":"SQLite"}.
    toolInput["answers"] = {{question, *c.answer}};
    // Both sides are parsed, so spacing and key order do not count here, unlike in the table
    // above.
    EXPECT_EQ(json::parse(r.out), json::parse(hookOutput({{"behavior", "allow"}, {"updatedInput", toolInput}})));
}

// The fixture asks "Which database should the shop use?" with PostgreSQL and SQLite.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Decisions, QuickQuestion, testing::Values(
    DecisionCase{"option_0", "PermissionRequest--AskUserQuestion", "option:0", "PostgreSQL"},
    DecisionCase{"option_1", "PermissionRequest--AskUserQuestion", "option:1", "SQLite"},
    DecisionCase{"option_plus_1", "PermissionRequest--AskUserQuestion", "option:+1", "SQLite"},
    DecisionCase{"option_2_out_of_range", "PermissionRequest--AskUserQuestion", "option:2", std::nullopt},
    DecisionCase{"option_minus_1", "PermissionRequest--AskUserQuestion", "option:-1", std::nullopt},
    DecisionCase{"text_blue", "PermissionRequest--AskUserQuestion", "text:Blue", "Blue"},
    DecisionCase{"text_empty", "PermissionRequest--AskUserQuestion", "text:", std::nullopt},
    DecisionCase{"allow_is_not_an_answer", "PermissionRequest--AskUserQuestion", "allow", std::nullopt}
), caseName);
// clang-format on

TEST(Decisions, ExitPlanModeAnsweredAllowGivesNoOutput) {
    // The script gives its allow to finished records too, so the empty output below cannot come
    // from an app that gave no decision.
    StandInApp app(answeringScript("allow"));
    RunResult r = runProgram(
        agentPath(),
        hookRun(
            app.socketPath,
            R"({"hook_event_name":"PermissionRequest","tool_name":"ExitPlanMode","cwd":"/tmp","tool_input":{"plan":"x"}})"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(app.requests().size(), 1u);
    EXPECT_EQ(app.requests()[0]["kind"], "finished");
}

// With WNOHANG, waitpid gives 0 while the child runs. Once it has ended, the call reaps it and
// returns its pid, and a later wait finds no status, so ask only about a child expected to be
// alive.
bool stillRunning(int pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

TEST(Decisions, PreToolUseWaitsForTheAnswerOrTheClose) {
    for (const char* ending : {"close", "answer"}) {
        // In the "close" ending the app takes the record and says nothing, so the hook has to be
        // freed by the connection closing in stop(); in the other ending the answer comes after
        // one second.
        json action = std::string(ending) == "close" ? json{{"silent", true}}
                                                     : json{{"delay", 1.0}, {"answer", {{"decision", "allow"}}}};
        StandInApp app(json{{"kinds", {{"state", action}}}});
        Started hook = startHook(hookRun(app.socketPath, fixture("claude", "PreToolUse--Bash")));
        // An ASSERT that fails below returns from the test at once, and this guard is there for
        // the program started above. Declared after app, it is destroyed before app is.
        KillOnExit cleanup(hook);
        for (int i = 0; i < 500 && app.requests().empty(); ++i) usleep(10000);
        ASSERT_EQ(app.requests().size(), 1u) << ending;
        // Ends 0.3 s after the record was seen, well before the 1 s answer, so in both endings a
        // hook that waits is still there, while one that sends and leaves has had time to exit.
        usleep(300000);
        EXPECT_TRUE(stillRunning(hook.pid)) << ending;
        if (std::string(ending) == "close") app.stop();  // the app goes away: the connection closes
        RunResult r = finishProgram(hook, "", 30);
        EXPECT_EQ(r.status, 0) << ending;
        // Empty even when the app said allow: for this event the answer ends the wait and decides
        // nothing.
        EXPECT_EQ(r.out, "") << ending;
        EXPECT_FALSE(r.timedOut) << ending;
    }
}

struct FramingCase {
    const char* name;
    json action;
    std::string out;
};

// The first line ends at a line feed, or at the close if none came. Bytes behind it are ignored: a
// deny followed by an allow stays a deny. An empty first line also counts, so a bare line feed
// before a valid allow gives no output.
class Framing : public testing::TestWithParam<FramingCase> {};

TEST_P(Framing, ThePermissionAnswerIsTheFirstLine) {
    const FramingCase& c = GetParam();
    StandInApp app(json{{"kinds", {{"permission", c.action}}}});
    RunOptions run = hookRun(app.socketPath, fixture("claude", "PermissionRequest--Bash"));
    // Well inside the 30 s an app holds the connection open: a hook that waits for the
    // close before it takes the first line is killed, and fails the case.
    run.timeoutSeconds = 20;
    RunResult r = runProgram(agentPath(), run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.timedOut);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Answers, Framing, testing::Values(
    FramingCase{"three_packets", {{"answer", {{"decision", "allow"}}}, {"fragments", 3}, {"fragmentPause", 0.1}},
                hookOutput(kAllow)},
    FramingCase{"more_bytes_after_the_line_and_kept_open",
                {{"answer", {{"decision", "deny"}}}, {"then", "{\"decision\":\"allow\"}\nmore"}, {"hold", 30}},
                hookOutput(kDeny)},
    FramingCase{"no_line_feed_then_close", {{"raw", "{\"decision\":\"allow\"}"}}, hookOutput(kAllow)},
    FramingCase{"close_without_answer", {{"close", true}}, ""},
    FramingCase{"an_array", {{"raw", "[{\"decision\":\"allow\"}]\n"}}, ""},
    FramingCase{"not_json", {{"raw", "allow\n"}}, ""},
    FramingCase{"bare_line_feed_then_an_answer", {{"raw", "\n{\"decision\":\"allow\"}\n"}, {"hold", 30}}, ""}
), caseName);
// clang-format on

TEST(AppAbsent, OnlyTheExitOutputIsWritten) {
    TempDir dir;
    for (auto [agent, name, out] : {std::tuple{"claude", "PermissionRequest--Bash", ""},
                                    std::tuple{"codex", "Stop", "{}"}, std::tuple{"gemini", "BeforeTool", "{}"},
                                    std::tuple{"antigravity", "PreToolUse--run_command", "{\"decision\":\"allow\"}"}}) {
        // Nothing has listened at this path, so there is no socket file to connect to. Each agent
        // still gets its own form of output: nothing for claude, {} for codex.
        RunResult r = runProgram(agentPath(), hookRun(dir / "agent.sock", fixture(agent, name), {"--from", agent}));
        EXPECT_EQ(r.status, 0) << agent;
        EXPECT_EQ(r.out, out) << agent;
        EXPECT_EQ(r.err, "") << agent;
    }
    // A socket file that nobody serves any more.
    {
        StandInApp gone(answeringScript("allow"), dir / "stale.sock");
        // SIGKILL cannot be caught, so the app gets no chance to remove its socket file: the path
        // exists, but a connection to it is refused.
        kill(gone.process.pid, SIGKILL);
        gone.stop();
    }
    RunResult r = runProgram(agentPath(), hookRun(dir / "stale.sock", fixture("claude", "PermissionRequest--Bash")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST(SocketPath, A150BytePathIsNotCutToReachAnotherSocket) {
    TempDir dir;
    std::string base = dir.path + "/";
    // 103 bytes and the closing NUL fill the 104-byte sun_path of macOS. With a base of 23 bytes,
    // 80 are added here and 47 more below make 150. The base must be no longer than 103 bytes, or
    // the subtraction wraps.
    std::string cut = base + std::string(103 - base.size(), 's');
    std::string full = cut + std::string(150 - cut.size(), 's');
    StandInApp app(answeringScript("allow"), cut);
    ASSERT_EQ(full.size(), 150u);
    ASSERT_EQ(full.substr(0, 103), cut);
    // An app listens at the first 103 bytes of this path and would say allow, so a hook that cut
    // the path there would print a decision and leave a request behind.
    RunResult r = runProgram(agentPath(), hookRun(full, fixture("claude", "PermissionRequest--Bash")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(app.requests().empty());
    // The same app is reached through its own path.
    EXPECT_EQ(runProgram(agentPath(), hookRun(cut, fixture("claude", "PermissionRequest--Bash"))).out,
              hookOutput(kAllow));
}

TEST(Peer, AnAppOfAnotherUserIsNotTrusted) {
    TempDir dir;
    pid_t app = startStandInAppAsOtherUser(dir, answeringScript("allow"));
    if (app < 0) GTEST_SKIP() << "needs root to start the app as another user";
    RunResult r = runProgram(agentPath(), hookRun(dir / "agent.sock", fixture("claude", "PermissionRequest--Bash")));
    // The app is a bare pid with no object to end it, so it is stopped and reaped before the
    // checks and before the folder goes.
    kill(app, SIGTERM);
    waitpid(app, nullptr, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST(CodexPermissionSoak, ThePersonAtTheComputerGetsTheQuickTimeOut) {
    PrivateDisplay display;
    if (display.name.empty()) GTEST_SKIP() << "no virtual X server on this host";
    // The app never answers, so the run ends either through the hook's own wait or at the limit
    // below.
    StandInApp app(json{{"kinds", {{"permission", {{"silent", true}}}}}});
    RunOptions options = hookRun(app.socketPath, fixture("codex", "PermissionRequest"), {"--from", "codex"});
    options.env["DISPLAY"] = display.name;
    // A fresh display has just been used; the 540-s wait would run into this limit.
    options.timeoutSeconds = 120;
    RunResult r = runProgram(agentPath(), options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(app.requests().size(), 1u);
}

// A display that is no working server leaves the person away: the record still reaches the
// app and its answer the agent. So does an authority file far too large to read whole.
TEST(CodexPermission, ADisplayThatDoesNotAnswerDoesNotHoldTheRecord) {
    using Behaviour = BrokenDisplay::Behaviour;
    TempDir dir;
    const std::string hugeAuthority = dir / "Xauthority";
    {
        // The unnamed stream creates the file and closes it at once; resize_file needs one that
        // exists.
        std::ofstream{hugeAuthority};
        std::filesystem::resize_file(hugeAuthority, 4ull << 30);  // holes: nothing is written
    }
    struct Case {
        const char* name;
        Behaviour behaviour;
        std::string setup;
        std::string screen;  // after the display's number
        std::string authority;
    };
    const Case cases[] = {
        {"never answers", Behaviour::neverAnswers, "", "", ""},
        {"closes at once", Behaviour::closesAtOnce, "", "", ""},
        {"a setup that claims what it does not hold", Behaviour::sendsSetup, setupReplyClaiming(8, 65535, 255, 255),
         ".1", ""},
        {"a screen past those of a setup without any", Behaviour::sendsSetup, setupReplyClaiming(8, 0, 0, 0), ".200",
         ""},
        {"a 4 GB authority file", Behaviour::neverAnswers, "", "", hugeAuthority},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrokenDisplay display(c.behaviour, c.setup);
        ASSERT_FALSE(display.name.empty()) << "no free display number";
        StandInApp app(answeringScript("allow"));
        RunOptions options = hookRun(app.socketPath, fixture("codex", "PermissionRequest"), {"--from", "codex"});
        // Appended as in an X display string: ":5" and ".1" give ":5.1", screen 1 of display 5.
        options.env["DISPLAY"] = display.name + c.screen;
        if (!c.authority.empty()) options.env["XAUTHORITY"] = c.authority;
        // Far below the 540-s wait, so a hook that hangs on the display is stopped and fails the
        // case.
        options.timeoutSeconds = 20;
        RunResult r = runProgram(agentPath(), options);
        EXPECT_FALSE(r.timedOut) << display.name;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, hookOutput(kAllow));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(app.requests().size(), 1u);
    }
}

}  // namespace
}  // namespace ostrel::test
