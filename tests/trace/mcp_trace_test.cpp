// The trace of an MCP session through the built program: a line per request with what a
// tool call came to, a line at the end, and a session that is the same without it.

#include <csignal>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/workspace.h"
#include "tests/support/stand_in_app.h"
#include "tests/trace/trace_support.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kCall =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"click","arguments":{"x":1}}})";

// Builds a run of the agent as an MCP server, with one message per line on standard input. A trace
// without a value means a session with no tracing, and an empty list of lines leaves the input for
// the test to write itself.
RunOptions session(const std::vector<std::string>& lines, const std::string& socket,
                   const std::optional<std::string>& trace) {
    RunOptions run;
    run.args = {"--mcp"};
    for (const std::string& line : lines) run.input += line + "\n";
    run.env = {{"OSTREL_AGENT_SOCKET", socket}, {"OSTREL_AGENT_TRACE", trace}};
    run.timeoutSeconds = 60;
    return run;
}

// The lines of the file as text, to see each id as it was written.
std::vector<std::string> rawLines(const std::string& path) {
    std::vector<std::string> lines;
    std::string text = readFile(path);
    // Text after the last line feed is left out, so an unfinished line shows up as a missing one
    // in the count.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(McpTrace, OneLinePerRequestAndOneAtTheEndWithTheSessionUnchanged) {
    StandInApp app(json::object());
    TempDir dir;
    std::string trace = dir / "trace.jsonl";
    // Eight lines, six of them requests that must be traced. The notification carries no id and
    // "not json" is no message, so neither gets a line of its own. The ids cover a number, a
    // string, null, a number too large for 64 bits and a lone surrogate.
    std::vector<std::string> lines = {
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"claude-code"}}})",
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
        R"({"jsonrpc":"2.0","id":"abc","method":"ping"})",
        kCall,
        R"({"jsonrpc":"2.0","id":null,"method":"resources/list"})",
        "not json",
        R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"tools/list"})",
        R"({"jsonrpc":"2.0","id":"\ud83d","method":"ping"})",
    };
    RunResult without = runProgram(agentPath(), session(lines, app.socketPath, std::nullopt));
    RunResult with = runProgram(agentPath(), session(lines, app.socketPath, trace));
    EXPECT_EQ(with.status, 0);
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(with.err, without.err);
    EXPECT_EQ(with.err, "");

    auto raw = rawLines(trace);
    // A lone surrogate escape is valid JSON, but not to the test's parser.
    std::vector<json> parsed;
    // The loop variable is a copy, so raw keeps the text as the agent wrote it.
    for (std::string text : raw) {
        // Both escapes are six characters long. The replacement character is valid for the parser,
        // and the id itself is checked in the raw text.
        if (auto at = text.find("\\ud83d"); at != std::string::npos) text.replace(at, 6, "\\ufffd");
        parsed.push_back(json::parse(text, nullptr, false));
    }
    // A null tool means that the line must have no tool member. A null outcome means that the
    // outcome must be missing or empty, as for the requests that are not tool calls.
    struct Want {
        const char* method;
        const char* idText;
        const char* tool;
        const char* outcome;
    };
    const Want want[] = {
        {"initialize", "1", nullptr, nullptr},
        {"ping", "\"abc\"", nullptr, nullptr},
        {"tools/call", "3", "click", "answered"},
        {"resources/list", "null", nullptr, nullptr},
        {"tools/list", "123456789012345678901234567890", nullptr, nullptr},
        {"ping", "\"\\ud83d\"", nullptr, nullptr},
    };
    // One more than the requests, for the line at the end of the session. It must hold before the
    // loop, which indexes both lists by the same number.
    ASSERT_EQ(parsed.size(), std::size(want) + 1) << readFile(trace);
    for (size_t i = 0; i < std::size(want); ++i) {
        const json& line = parsed[i];
        EXPECT_EQ(line["method"], want[i].method);
        // The id as the client wrote it.
        EXPECT_NE(raw[i].find(std::string("\"id\":") + want[i].idText + "}"), std::string::npos) << raw[i];
        EXPECT_EQ(line.contains("tool"), want[i].tool != nullptr) << raw[i];
        if (want[i].tool) {
            EXPECT_EQ(line["tool"], want[i].tool);
        }
        EXPECT_EQ(line.value("outcome", ""), want[i].outcome ? want[i].outcome : "") << raw[i];
        EXPECT_TRUE(isIsoTime(line.value("time", "")));
        EXPECT_GE(line.value("ms", -1.0), 0.0);
        // One process serves the whole session, so the lines must share a single pid.
        EXPECT_EQ(line["pid"], parsed[0]["pid"]);
    }
    const json& end = parsed.back();
    EXPECT_EQ(end["end"], "input closed");
    // The count is 6: the notification and the unreadable line are not in it.
    EXPECT_EQ(end["requests"], std::size(want));
    EXPECT_EQ(end["pid"], parsed[0]["pid"]);
}

TEST(McpTrace, AToolCallWithoutTheAppGetsTheFallback) {
    TempDir dir;
    // Nothing is created at this socket path, so the call finds no app. The session still ends
    // normally, with a line for the call and one for the end.
    RunResult r = runProgram(agentPath(), session({kCall}, dir / "none.sock", dir / "trace.jsonl"));
    EXPECT_EQ(r.status, 0);
    auto parsed = traceLines(dir / "trace.jsonl");
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0]["tool"], "click");
    EXPECT_EQ(parsed[0]["outcome"], "fallback");
    EXPECT_EQ(parsed[1]["requests"], 1);
}

TEST(McpTrace, ASignalWhileACallWaitsEndsBothLinesSayingSo) {
    // The silent script leaves the call without an answer, so it is still waiting when the signal
    // comes.
    StandInApp app(json{{"tools", {{"click", {{"silent", true}}}}}});
    TempDir dir;
    RunOptions run = session({}, app.socketPath, dir / "trace.jsonl");
    Started server = startProgram(agentPath(), run);
    std::string line = kCall + "\n";
    // Written by hand so that standard input stays open. If it were closed here, the session could
    // end for that reason instead of the signal.
    ASSERT_EQ(write(server.inFd, line.data(), line.size()), ssize_t(line.size()));
    // Waits up to 500 times 10 ms, about 5 s, until the app has the request. A signal sent earlier
    // could arrive before the call was waiting, and there would be no "stopped" line to check.
    for (int i = 0; i < 500 && app.requests().empty(); ++i) usleep(10000);
    ASSERT_EQ(app.requests().size(), 1u);
    kill(server.pid, SIGTERM);
    RunResult r = finishProgram(server, "", 20);
    EXPECT_EQ(r.status, 0);
    auto parsed = traceLines(dir / "trace.jsonl");
    ASSERT_EQ(parsed.size(), 2u) << readFile(dir / "trace.jsonl");
    // The waiting call gets its line before the session's last one, so it comes first.
    EXPECT_EQ(parsed[0]["outcome"], "stopped");
    EXPECT_EQ(parsed[1]["end"], "signal");
}

// A bundle of its own with the built agent and the stand-in app, allowed to start it.
TEST(McpTrace, AToolCallThatStartedTheAppSaysSo) {
    TempDir dir;
    // The process id makes the identifier differ between test programs running at once. The
    // clean-up below kills by identifier, so a shared one could hit another run's app.
    std::string identifier = "com.example.ostrel-trace-test." + std::to_string(getpid());
    std::string bundle = dir / "Ostrel Trace.app";
    std::string home = dir / "home";
    fs::create_directories(bundle + "/Contents/MacOS");
    fs::create_directories(home + "/Library/Preferences");
    fs::copy_file(agentPath(), bundle + "/Contents/MacOS/ostrel-agent");
    fs::copy_file(standInAppPath(), bundle + "/Contents/MacOS/Ostrel");
    // Wraps the given entries in the smallest property list that both files below need. The
    // entries go in as they are, without escaping.
    auto plist = [](const std::string& entries) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
               "</dict></plist>\n";
    };
    writeFile(bundle + "/Contents/Info.plist", plist("<key>CFBundleIdentifier</key><string>" + identifier +
                                                     "</string><key>CFBundleExecutable</key><string>Ostrel</string>"));
    // The permission to start the app is read from the home folder given to the run, under the
    // bundle's identifier, so the file name must match the one in Info.plist.
    writeFile(home + "/Library/Preferences/" + identifier + ".plist", plist("<key>OstrelAllowAIApps</key><true/>"));

    RunOptions run = session({kCall, kCall}, "", dir / "trace.jsonl");
    // Replaces the environment that session() made. The socket variable has no value here, so the
    // agent is not pointed at a given socket, and HOME leads to the folder with the preference
    // file.
    run.env = {{"HOME", home}, {"OSTREL_AGENT_SOCKET", std::nullopt}, {"OSTREL_AGENT_TRACE", dir / "trace.jsonl"}};
    RunResult r = runProgram(bundle + "/Contents/MacOS/ostrel-agent", run);
    // The started app belongs to no one here: stopped by its pid.
    for (int i = 0; i < 100 && !platform::runningApplications(identifier).empty(); ++i) {
        // The list is read again in each round, since a killed process can take a moment to
        // disappear. The loop gives up after 100 rounds of 20 ms, about 2 s.
        for (const auto& started : platform::runningApplications(identifier)) kill(started.pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(r.status, 0);
    auto parsed = traceLines(dir / "trace.jsonl");
    // Two calls and the end of the session. The first call has to start the app, and the second
    // finds it running, which gives "started" and then "answered".
    ASSERT_EQ(parsed.size(), 3u) << readFile(dir / "trace.jsonl");
    EXPECT_EQ(parsed[0]["outcome"], "started");
    EXPECT_EQ(parsed[1]["outcome"], "answered");
}

}  // namespace
}  // namespace ostrel::test
