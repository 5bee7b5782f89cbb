// The hook entry through the built program, as an agent runs it.

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/print_case.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {
namespace {

// Starts the built hook program as a child process and checks its exit status, its output and its
// error stream. runHook serves the tests that can hand over everything at once; those that write
// late or close a pipe early call startProgram and finishProgram themselves. OSTREL_AGENT_PRINT
// switches on printing by being set at all, so the default passes it empty, and nullopt stands for
// a variable that is absent.
RunResult runHook(std::vector<std::string> args, const std::string& input,
                  std::map<std::string, std::optional<std::string>> env = {{"OSTREL_AGENT_PRINT", ""}}) {
    RunOptions options;
    options.args = std::move(args);
    options.input = input;
    options.env = std::move(env);
    // Looks at the key alone, so a socket the caller names is kept. The path leads nowhere, which
    // keeps a run outside print mode from reaching an agent socket that is live on this machine.
    if (!options.env.count("OSTREL_AGENT_SOCKET")) options.env["OSTREL_AGENT_SOCKET"] = "/nonexistent/agent.sock";
    return runProgram(agentPath(), options);
}

struct PrintCase {
    const char* name;
    std::string input;
    std::string cwd, session, agent;
};
using ostrel::test::PrintTo;  // the cases print as their name

class PrintMode : public testing::TestWithParam<PrintCase> {};

TEST_P(PrintMode, PrintsTheBaseRecord) {
    const PrintCase& c = GetParam();
    // SessionStart adds only its kind and state to the base record.
    RunResult r = runHook({"--event", "SessionStart"}, c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Has to stop the test here, since back() on an empty string is undefined.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    // The first newline is also the last character, so the record is exactly one line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    auto record = nlohmann::json::parse(r.out);
    EXPECT_EQ(record["cwd"], c.cwd);
    EXPECT_EQ(record["session"], c.session);
    EXPECT_EQ(record["agent"], c.agent);
    EXPECT_EQ(record["project"], c.cwd.empty() ? "" : c.cwd.substr(c.cwd.rfind('/') + 1));
    // The program is started without a shell between, so the process it reports is this test.
    EXPECT_EQ(record["agentPid"], getpid());
    EXPECT_EQ(record["kind"], "state");
    EXPECT_EQ(record["state"], "started");
    // Counts agent, agentPid, cwd, project, session, kind and state, so a stray extra field fails.
    // A lookup above adds a missing key as null, but its own check has failed by then.
    EXPECT_EQ(record.size(), 7u);
}

// Input that is no usable object still gives a record, with empty fields. In invalid_utf8 the byte
// c3 opens a two-byte character that 28 cannot finish. An empty cwd still wins over
// workspacePaths, and one number in that list discards the whole list.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PrintMode,
    testing::Values(PrintCase{"object", R"({"cwd":"/tmp/nowhere/shop","session_id":"s1","agent_id":"a1"})",
                              "/tmp/nowhere/shop", "s1", "a1"},
                    PrintCase{"array", R"([{"cwd":"/tmp/x","session_id":"s1"}])", "", "", ""},
                    PrintCase{"not_json", "hello", "", "", ""},
                    PrintCase{"invalid_utf8", "{\"session_id\":\"\xc3\x28\"}", "", "", ""},
                    PrintCase{"empty", "", "", "", ""},
                    PrintCase{"empty_cwd_over_workspace_paths", R"({"cwd":"","workspacePaths":["/tmp/w"]})", "", "",
                              ""},
                    PrintCase{"workspace_paths_with_number", R"({"workspacePaths":["/tmp/w",1]})", "", "", ""},
                    PrintCase{"workspace_paths", R"({"workspacePaths":["/tmp/w/proj"],"conversationId":"c9"})",
                              "/tmp/w/proj", "c9", ""}),
    caseName);

TEST(HookEntry, PrintModeWithTheEmptyValueAndWithout) {
    std::string input = R"({"hook_event_name":"SessionStart","session_id":"s"})";
    EXPECT_NE(runHook({}, input, {{"OSTREL_AGENT_PRINT", ""}}).out, "");
    RunResult quiet = runHook({}, input, {{"OSTREL_AGENT_PRINT", std::nullopt}});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

TEST(HookEntry, McpAnywhereHandsOverBeforeHookMode) {
    // In the second list --mcp stands where the value of --event would be, and must still be seen
    // as the switch.
    for (auto args : {std::vector<std::string>{"--from", "codex", "--mcp", "--event", "Stop"},
                      std::vector<std::string>{"--event", "--mcp"}}) {
        RunResult r = runHook(args, R"({"hook_event_name":"SessionStart"})");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find("agentPid"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(HookEntry, LargeInputIsReadWhole) {
    // 5 << 20 is 5,242,880 bytes, far more than a pipe holds by default. session_id comes after
    // this padding, so "end" is found only if reading goes on to the last byte.
    std::string big(5 << 20, 'x');
    RunResult r = runHook({}, R"({"pad":")" + big + R"(","session_id":"end","hook_event_name":"SessionStart"})");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(nlohmann::json::parse(r.out)["session"], "end");
}

TEST(HookEntry, InputSetNotToBlockIsWaitedFor) {
    // An agent may hand over its own pipe with O_NONBLOCK set, and write the event late.
    const std::string event = R"({"session_id":"late","hook_event_name":"SessionStart"})";
    RunOptions options;
    options.env = {{"OSTREL_AGENT_PRINT", ""}, {"OSTREL_AGENT_SOCKET", "/nonexistent/agent.sock"}};
    options.nonBlockingStreams = true;
    Started started = startProgram(agentPath(), options);
    // For 0.3 seconds the pipe is open but empty, so a non-blocking read fails with EAGAIN. Taking
    // that for the end of input would lose the session.
    usleep(300000);
    RunResult r = finishProgram(started, event, 30);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(nlohmann::json::parse(r.out, nullptr, false).value("session", ""), "late") << r.out;
}

TEST(HookEntry, ClosedStandardOutputIsNoFailure) {
    // Gemini may close the hook's output before the exit output is written.
    for (std::string from : {"claude", "gemini"}) {
        RunOptions options;
        options.args = {"--from", from};
        options.input = R"({"hook_event_name":"SessionEnd"})";
        options.env = {{"OSTREL_AGENT_PRINT", ""}};
        Started started = startProgram(agentPath(), options);
        // Must come before finishProgram passes the input on: the program is still waiting for its
        // event, so its later writes meet a pipe without a reader. Neither SIGPIPE nor EPIPE may
        // change the status.
        close(started.outFd);
        // The closed number can be given to another file, so it must not stay in the struct.
        started.outFd = -1;
        RunResult r = finishProgram(started, options.input, 30);
        EXPECT_EQ(r.status, 0) << from;
        EXPECT_EQ(r.err, "") << from;
    }
}

}  // namespace
}  // namespace ostrel::test
