// The trace of hook runs through the built program: one line per outcome with the members
// a person reads, a run that is the same with and without it, and many runs appending to
// one file at once.

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "tests/support/display.h"
#include "tests/support/print_case.h"
#include "tests/support/stand_in_app.h"
#include "tests/trace/trace_support.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

// The typed_reply case expects this text, then the reply and a line feed, on standard error with
// exit status 2. It is compared byte for byte, so the two line feeds at its end count.
const std::string kReplySentence =
    "The user replied from their iPhone (sent through the Ostrel app). Treat this as their next message to you:\n\n";

enum class App { running, absent, otherUser };

// One row of the outcome table. The defaults describe a run that prints nothing and exits with 0,
// so a case names just what differs. The cases use designated initializers, which must follow the
// order of these fields; moving a field breaks the rows that name it.
struct OutcomeCase {
    const char* name = "";
    std::string outcome{};
    std::string agent{};
    std::string event{};  // "{{transcript}}" becomes a transcript file of the case's own
    std::vector<std::string> args{};
    json script{};  // the app's answers
    App app = App::running;
    bool print = false;
    bool personActive = false;  // a fresh display: a Codex permission gets the 25-s time-out
    bool agentLeaves = false;   // the calling agent exits once the app has the records
    bool transcriptMovesOn = false;
    // What the run gives, and what its line holds.
    std::string out{};
    std::string err{};
    int status = 0;
    bool sent = false;  // a record reached the app (or, printed, standard output)
    // Unset means that the trace line must have no answer member. An empty string means that the
    // member must be there and be empty, as in the bare_line_feed_reply case.
    std::optional<std::string> answer{};
};
using ostrel::test::PrintTo;  // the cases print as their name

// The transcript path is a placeholder here because the case table is built before any test has a
// folder; the test body puts the real path in.
std::string stopEvent() {
    return json{{"hook_event_name", "Stop"},
                {"session_id", "s1"},
                {"cwd", "/tmp"},
                {"last_assistant_message", "All done."},
                {"transcript_path", "{{transcript}}"}}
        .dump();
}

// Each doubled brace makes a JSON object, so this reads
// {"kinds":{"permission":{"answer":{"decision":"allow"}}}}.
const json kAllowPermissions = {{"kinds", {{"permission", {{"answer", {{"decision", "allow"}}}}}}}};
const json kSilentPermissions = {{"kinds", {{"permission", {{"silent", true}}}}}};
// An empty reply is a case of its own: the hook must then end with status 0 and print nothing,
// where "run the tests" gives status 2 and text on standard error.
json replying(const std::string& reply) { return {{"kinds", {{"settled", {{"answer", {{"reply", reply}}}}}}}}; }
// Compared with standard output as text, not as parsed JSON, so the order of the members and the
// lack of spaces matter.
const std::string kAllowed =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";

// The two runs, without and with the trace, from a calling agent (a shell) that exits
// once the app holds both records; this process then adopts and collects them.
std::vector<RunResult> runFromAgentThatLeaves(const std::vector<RunOptions>& runs, const std::string& tracePath,
                                              const StandInApp& app, TempDir& dir) {
    // When the shell exits, its background hooks become children of this process instead of init.
    // Without this, waitpid below could not collect them or learn their exit status. The setting
    // stays on for the rest of the test process.
    EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::string script;
    for (size_t i = 0; i < runs.size(); ++i) {
        // The run's number ties its files together: run 0 uses in0, out0, err0 and pid0 in the
        // folder.
        std::string n = std::to_string(i);
        writeFile(dir / ("in" + n), runs[i].input);
        // The traced run alone gets the assignment in front of its command. The lookup with at()
        // needs an entry for the variable in each run's environment, even one without a value. The
        // path and the arguments go inside single quotes, so they must contain none.
        std::string command = runs[i].env.at("OSTREL_AGENT_TRACE") ? "OSTREL_AGENT_TRACE='" + tracePath + "' " : "";
        command += "\"$0\"";
        for (const std::string& arg : runs[i].args) command += " '" + arg + "'";
        // Each hook runs in the background, so the shell can go on to start the next one and then
        // exit while they wait. $! is the process id of the hook just started, kept in a file
        // because the shell will be gone when it is needed.
        script += command + " <\"$1/in" + n + "\" >\"$1/out" + n + "\" 2>\"$1/err" + n + "\" & echo $! >\"$1/pid" + n +
                  "\"\n";
    }
    // The shell stays until the app's request file has one line per run, checking every 0.02 s for
    // at most 1,000 rounds, about 20 s. Leaving earlier could end a hook before its record was
    // sent, and the case expects the record in the trace.
    script += "i=0; while [ \"$(wc -l <\"$2\" 2>/dev/null || echo 0)\" -lt " + std::to_string(runs.size()) +
              " ] && [ $i -lt 1000 ]; do sleep 0.02; i=$((i+1)); done\n";
    RunOptions agent = runs[0];
    // The shell itself runs without the trace variable, so that the untraced hook cannot inherit
    // it and the traced one gets it from its command prefix.
    agent.env["OSTREL_AGENT_TRACE"] = std::nullopt;
    agent.input.clear();
    // After -c and the script, sh takes the next arguments as $0, $1 and $2: the agent, the folder
    // and the app's request file.
    agent.args = {"-c", script, agentPath(), dir.path, app.folder / "requests.jsonl"};
    runProgram("/bin/sh", agent);

    std::vector<RunResult> results;
    for (size_t i = 0; i < runs.size(); ++i) {
        std::string n = std::to_string(i);
        pid_t hook = std::stoi(readFile(dir / ("pid" + n)));
        // The wait gives each hook up to 60 s after the shell has exited, polling so that a hook
        // that hangs cannot block the test for good.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = -1;
        while (waitpid(hook, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) usleep(50000);
        RunResult r;
        // If the loop above already collected the hook, this call fails with -1 and leaves status
        // as it was. A result of 0 means that the hook still runs past the deadline, so it is
        // killed and then collected with a blocking wait.
        if (waitpid(hook, &status, WNOHANG) == 0) {
            kill(hook, SIGKILL);
            waitpid(hook, &status, 0);
            r.timedOut = true;
        }
        // Follows the shell's convention for a process ended by a signal: SIGKILL, number 9, gives
        // 137.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = readFile(dir / ("out" + n));
        r.err = readFile(dir / ("err" + n));
        results.push_back(r);
    }
    return results;
}

// The event name a run works with: --event, else the input's.
std::string eventNameOf(const std::vector<std::string>& args, const std::string& event) {
    // The bound i + 1 keeps a last "--event" without a value from reading past the end; such an
    // argument is passed over.
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--event") return args[i + 1];
    // With exceptions off, broken JSON gives a discarded value that is no object. The bad_input
    // case therefore expects an empty event name in its line.
    json input = json::parse(event, nullptr, false);
    return input.is_object() ? input.value("hook_event_name", "") : "";
}

class TraceLine : public testing::TestWithParam<OutcomeCase> {};

// Runs the hook twice with the same input, without and with the trace. The untraced run is checked
// against the case, the traced run against the untraced one, and the single trace line against
// what the traced run gave. Set-up that the host cannot provide, a display or a second user, skips
// the case before either run starts.
TEST_P(TraceLine, NamesTheOutcomeAndLeavesTheRunAsItWas) {
    const OutcomeCase& c = GetParam();
    TempDir dir;
    std::optional<PrivateDisplay> display;
    if (c.personActive) {
        display.emplace();
        if (display->name.empty()) GTEST_SKIP() << "no virtual X server on this host";
    }
    std::optional<StandInApp> app;
    pid_t otherApp = -1;
    // For an absent app this path stays unused: nothing is created there, so the hook has nothing
    // to connect to.
    std::string socket = dir / "agent.sock";
    if (c.app == App::running) {
        app.emplace(c.script.is_null() ? json::object() : c.script);
        socket = app->socketPath;
    }
    if (c.app == App::otherUser && (otherApp = startStandInAppAsOtherUser(dir, kAllowPermissions)) < 0)
        GTEST_SKIP() << "needs root";

    std::string transcript = dir / "transcript.jsonl";
    writeFile(transcript, "{}\n");
    if (c.transcriptMovesOn) {
        // Written 20 s after the wait begins: the modification time says so.
        timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 20, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, transcript.c_str(), later, 0), 0);
    }
    std::string event = c.event;
    // 14 is the length of "{{transcript}}". An event without the placeholder, such as one from a
    // fixture, goes through unchanged.
    if (auto at = event.find("{{transcript}}"); at != std::string::npos) event.replace(at, 14, transcript);

    std::vector<std::string> args = {"--from", c.agent};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions plain = hookRun(socket, event, args);
    plain.env["OSTREL_AGENT_TRACE"] = std::nullopt;
    // The variable is set but empty, and the print case expects this to be enough to turn printing
    // on.
    if (c.print) plain.env["OSTREL_AGENT_PRINT"] = "";
    if (display) {
        plain.env["DISPLAY"] = display->name;
        // The permission case with a display waits out a 25-s time-out, so the run gets far more
        // time than that before it counts as hung.
        plain.timeoutSeconds = 120;
    }
    RunOptions traced = plain;
    std::string tracePath = dir / "trace.jsonl";
    traced.env["OSTREL_AGENT_TRACE"] = tracePath;

    // Both at once, so that the slow outcomes take their time only once.
    std::vector<RunResult> results;
    if (c.agentLeaves) {
        // Both branches fill results in the same order, the untraced run first; the checks below
        // index them by position.
        results = runFromAgentThatLeaves({plain, traced}, tracePath, *app, dir);
    } else {
        Started first = startHook(plain), second = startHook(traced);
        KillOnExit cleanFirst(first), cleanSecond(second);
        results.push_back(finishProgram(first, "", plain.timeoutSeconds));
        results.push_back(finishProgram(second, "", traced.timeoutSeconds));
    }
    // The other user's app is stopped after both runs have ended, since they need it while they
    // run. It is then waited for, so that no zombie stays behind.
    if (otherApp > 0) {
        kill(otherApp, SIGTERM);
        waitpid(otherApp, nullptr, 0);
    }
    const RunResult& without = results[0];
    const RunResult& with = results[1];
    EXPECT_FALSE(without.timedOut);
    EXPECT_FALSE(with.timedOut);
    EXPECT_EQ(without.status, c.status);
    // In print mode standard output starts with the record line, so it cannot equal c.out alone.
    // It is checked at the end of the test, where the record is at hand.
    if (!c.print) {
        EXPECT_EQ(without.out, c.out);
    }
    EXPECT_EQ(without.err, c.err);
    // The trace changes nothing the agent sees.
    EXPECT_EQ(with.status, without.status);
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(with.err, without.err);

    std::vector<json> lines = traceLines(tracePath);
    // Stops the test here when the count is wrong, because the checks below read the first line.
    ASSERT_EQ(lines.size(), 1u);
    const json& line = lines[0];
    EXPECT_EQ(line.value("outcome", ""), c.outcome) << line;
    EXPECT_EQ(line["agentKind"], c.agent);
    EXPECT_EQ(line["event"], eventNameOf(args, event));
    EXPECT_EQ(line["status"], with.status);
    // Exactly what the agent read: a decision or a printed record, then the exit output.
    EXPECT_EQ(line["stdout"], with.out);
    EXPECT_EQ(line["stderr"], with.err);
    EXPECT_TRUE(isIsoTime(line.value("time", ""))) << line["time"];
    EXPECT_TRUE(line["pid"].is_number_integer());
    // The default of -1 makes a missing ms member fail the check.
    EXPECT_GE(line.value("ms", -1.0), 0.0);
    EXPECT_EQ(line.contains("record"), c.sent) << line;
    if (c.answer) {
        // The default "(none)" tells a missing answer from an empty one.
        EXPECT_EQ(line.value("answer", "(none)"), *c.answer);
    } else {
        EXPECT_FALSE(line.contains("answer")) << line;
    }

    if (app && c.sent && !c.print) {
        // The record in the trace is the one the app received, and both runs sent the same.
        auto requests = app->requests();
        // The two runs race, so either record may arrive first. As the line below requires them to
        // be equal, the second one can stand for the traced run whichever it was.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0], requests[1]);
        EXPECT_EQ(line["record"], requests[1]);
    }
    // Print mode: the record line, then the exit output.
    if (c.print) {
        // The printed record must match the library's compact dump byte for byte, which means
        // sorted keys and no spaces. For the print case the whole output is the record, a line
        // feed and "{}".
        EXPECT_EQ(without.out, line["record"].dump() + "\n" + c.out);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Outcomes, TraceLine, testing::Values(
    OutcomeCase{.name = "no_rule", .outcome = "no-rule", .agent = "claude", .event = fixture("claude", "SessionStart"),
                .args = {"--event", "Nothing"}},
    OutcomeCase{.name = "left_out", .outcome = "left-out", .agent = "claude", .event = fixture("claude", "Notification")},
    OutcomeCase{.name = "bad_input", .outcome = "bad-input", .agent = "gemini", .event = "{\"hook_event_name\":",
                .out = "{}"},
    OutcomeCase{.name = "print", .outcome = "print", .agent = "codex", .event = fixture("codex", "Stop"),
                .print = true, .out = "{}", .sent = true},
    OutcomeCase{.name = "no_app", .outcome = "no-app", .agent = "antigravity",
                .event = fixture("antigravity", "PreToolUse--run_command"), .app = App::absent,
                .out = "{\"decision\":\"allow\"}"},
    OutcomeCase{.name = "untrusted_app", .outcome = "untrusted-app", .agent = "claude",
                .event = fixture("claude", "PermissionRequest--Bash"), .app = App::otherUser},
    OutcomeCase{.name = "sent", .outcome = "sent", .agent = "codex", .event = fixture("codex", "Stop"),
                .out = "{}", .sent = true},
    OutcomeCase{.name = "answered", .outcome = "answered", .agent = "claude",
                .event = fixture("claude", "PermissionRequest--Bash"), .script = kAllowPermissions,
                .out = kAllowed, .sent = true, .answer = R"({"decision":"allow"})"},
    OutcomeCase{.name = "typed_reply", .outcome = "typed-reply", .agent = "claude", .event = stopEvent(),
                .args = {"--reply"}, .script = replying("run the tests"), .err = kReplySentence + "run the tests\n",
                .status = 2, .sent = true, .answer = R"({"reply":"run the tests"})"},
    OutcomeCase{.name = "empty_reply", .outcome = "empty-reply", .agent = "claude", .event = stopEvent(),
                .args = {"--reply"}, .script = replying(""), .sent = true, .answer = R"({"reply":""})"},
    OutcomeCase{.name = "bare_line_feed_reply", .outcome = "empty-reply", .agent = "claude", .event = stopEvent(),
                .args = {"--reply"}, .script = {{"kinds", {{"settled", {{"raw", "\n"}}}}}}, .sent = true,
                .answer = ""},
    OutcomeCase{.name = "moved_on", .outcome = "moved-on", .agent = "claude", .event = stopEvent(),
                .args = {"--reply"}, .script = {{"kinds", {{"settled", {{"close", true}}}}}},
                .transcriptMovesOn = true, .sent = true}
), caseName);

// The outcomes that wait out the hook's real time-outs.
INSTANTIATE_TEST_SUITE_P(Soak, TraceLine, testing::Values(
    OutcomeCase{.name = "timeout", .outcome = "timeout", .agent = "codex", .event = fixture("codex", "PermissionRequest"),
                .script = kSilentPermissions, .personActive = true, .sent = true},
    OutcomeCase{.name = "agent_gone", .outcome = "agent-gone", .agent = "claude", .event = stopEvent(),
                .args = {"--reply"}, .script = {{"kinds", {{"settled", {{"silent", true}}}}}}, .agentLeaves = true,
                .sent = true}
), caseName);

TEST(TraceLine, AnAnswerIsKeptAsReceivedUpTo4KiBWithoutCuttingACharacter) {
    // 4,095 bytes and then a three-byte character, which does not fit.
    std::string head = "{\"decision\":\"text:";
    // head is 18 bytes, so 4,077 letters bring the text to 4,095. The next character would take
    // bytes 4,096 to 4,098, past the limit of 4,096, and keeping its first byte alone would leave
    // broken UTF-8.
    std::string raw = head + std::string(4095 - head.size(), 'a') + "日本\"}\n";
    StandInApp app(json{{"kinds", {{"permission", {{"raw", raw}}}}}});
    TempDir dir;
    RunOptions run = hookRun(app.socketPath, fixture("claude", "PermissionRequest--Bash"));
    run.env["OSTREL_AGENT_TRACE"] = dir / "trace.jsonl";
    RunResult r = runProgram(agentPath(), run);
    EXPECT_EQ(r.status, 0);
    auto lines = traceLines(dir / "trace.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    std::string answer = lines[0].value("answer", "");
    // The kept text stops one byte short of the limit, before the character that did not fit.
    EXPECT_EQ(answer, raw.substr(0, 4095));
}

TEST(TraceLine, AnEmptyVariableOpensNothing) {
    TempDir dir;
    // The socket path lies in the same folder but is not created, so the folder stays empty unless
    // the hook makes something.
    RunOptions run = hookRun(dir / "none.sock", fixture("codex", "Stop"), {"--from", "codex"});
    run.env["OSTREL_AGENT_TRACE"] = "";
    // Starting in the empty folder makes a file opened under a relative name show up in the check
    // at the end.
    run.cwd = dir.path;
    RunResult r = runProgram(agentPath(), run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{}");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "a file was created in the working folder";
}

// Starts 200 hooks on one trace file before collecting the first, then splits the file at line
// feeds and parses each piece. Three checks work together: the file ends with a line feed, 200
// lines parse as answered, and they name 200 different sessions.
TEST(TraceCrowd, TwoHundredHooksAtOnceWriteTwoHundredWholeLines) {
    constexpr int kHooks = 200;
    // A long answer makes lines of about 4.5 KB, so that interleaved writes would show;
    // the pause keeps the early runs waiting while the later ones start.
    json answer = {{"decision", "allow"}, {"note", std::string(4000, 'n')}};
    StandInApp app(json{{"kinds", {{"permission", {{"answer", answer}, {"delay", 0.5}}}}}});
    TempDir dir;
    std::string tracePath = dir / "trace.jsonl";
    std::vector<Started> hooks;
    for (int i = 0; i < kHooks; ++i) {
        // The number makes each session id unique, from crowd-0 to crowd-199, so that a line can
        // be told apart from a repeated one.
        json event = {{"session_id", "crowd-" + std::to_string(i)}, {"cwd", "/tmp"},
                      {"hook_event_name", "PermissionRequest"}, {"tool_name", "Bash"},
                      {"tool_input", {{"command", "make test " + std::to_string(i)}}}};
        RunOptions run = hookRun(app.socketPath, event.dump());
        run.env["OSTREL_AGENT_TRACE"] = tracePath;
        hooks.push_back(startHook(run));
    }
    int allowed = 0;
    for (Started& hook : hooks) {
        RunResult r = finishProgram(hook, "", 60);
        // Counts the runs instead of checking each, so a failure shows one number and not up to
        // 200 messages. The note in the answer must not reach standard output, as the text has to
        // equal kAllowed.
        if (r.status == 0 && r.out == kAllowed) ++allowed;
    }
    EXPECT_EQ(allowed, kHooks);
    std::string text = readFile(tracePath);
    std::set<std::string> sessions;
    int whole = 0;
    size_t start = 0;
    // start moves to just past each line feed. With "a\nb\n" it goes 0, 2, 4 and ends at the
    // text's size; a last line without its line feed would leave it short of that, which the check
    // after the loop catches.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        // Two lines written into each other do not parse; the discarded value is no object, so the
        // line is not counted as whole.
        json line = json::parse(text.substr(start, end - start), nullptr, false);
        if (line.is_object() && line.value("outcome", "") == "answered") {
            ++whole;
            sessions.insert(line["record"].value("session", ""));
        }
    }
    EXPECT_EQ(start, text.size()) << "the file ends inside a line";
    EXPECT_EQ(whole, kHooks);
    // A set drops repeats, so this fails if one hook wrote twice while another wrote nothing, even
    // though the count of lines would be right.
    EXPECT_EQ(sessions.size(), size_t(kHooks));
}

}  // namespace
}  // namespace ostrel::test

// clang-format on
