// Faults found in use, through the built program: job control in the agent's terminal
// during a wait and during a large send, standard descriptors closed or pointing the
// wrong way at start, JSON-RPC batches, the app's escaped slashes, and what the trace
// says the agent read. Stops and continues come from the test (SIGSTOP, then SIGCONT),
// as a shell's Ctrl-Z and fg do, with no handler involved.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/display.h"
#include "tests/support/print_case.h"
#include "tests/support/stand_in_app.h"
#include "tests/support/temp_dir.h"
#include "tests/trace/trace_support.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

const std::string kAllowed =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})";

// An app of the test's own that reads a request slowly, so that a large one waits in the
// sender: it takes each connection, notes when the first bytes are there, reads nothing
// more until told to go on, then reads the line in small pieces and answers.
struct SlowReader {
    explicit SlowReader(const std::string& path) {
        listener = listenAt(path);
        server = std::thread([this] { serve(); });
    }
    ~SlowReader() {
        goOn = true;
        shutdown(listener, SHUT_RDWR);
        server.join();
        close(listener);
    }
    void serve() {
        for (int fd; (fd = accept(listener, nullptr, nullptr)) >= 0;) {
            pollfd in{fd, POLLIN, 0};
            poll(&in, 1, 10000);
            firstBytes = true;
            while (!goOn) usleep(1000);
            std::string line;
            char chunk[16384];
            for (ssize_t n; line.find('\n') == std::string::npos && (n = read(fd, chunk, sizeof chunk)) > 0;) {
                line.append(chunk, size_t(n));
                usleep(100);
            }
            const bool whole = line.ends_with('\n');
            json request = json::parse(line, nullptr, false);
            requests.push_back(request.is_object() ? request : json(whole ? "not json" : "cut short"));
            std::string answer = R"({"content":[{"type":"text","text":"typed"}]})"
                                 "\n";
            if (write(fd, answer.data(), answer.size()) < 0) ADD_FAILURE() << "cannot answer";
            close(fd);
        }
    }
    int listener = -1;
    std::thread server;
    std::atomic<bool> firstBytes = false, goOn = false;
    std::vector<json> requests;  // read by the test once the session has ended
};

enum class Mode { hook, mcp };
enum class Peer { standIn, slowReader, none };
// How the program's standard descriptors are handed over.
enum class Start { plain, stdinClosed, stdinWriteEnd };

struct InUseCase {
    const char* name = "";
    Mode mode = Mode::hook;
    std::vector<std::string> args{};
    std::string input{};  // the hook event, or the MCP lines
    Start start = Start::plain;
    Peer peer = Peer::standIn;
    json script = json::object();  // the stand-in app's answers
    bool personActive = false;     // a fresh display: a Codex permission gets the 25-s time-out
    double stopSeconds = 0;        // stopped this long once the app has the request, then continued
    double boundSeconds = 30;      // the run must end this soon after it was continued (or began)
    // What the agent gets: its exact output (hook; none given: longer than the trace keeps),
    // or its answer lines (MCP; a null one stands for any result).
    std::optional<std::string> out = "";
    std::vector<json> answers{};
    std::string outcome{};      // the trace's word for a hook run
    std::string requestTool{};  // the one request the app got carries this tool
    std::string outHolds{};     // bytes the output holds as they are
};
using ostrel::test::PrintTo;  // the cases print as their name

std::string mcpLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string initialize(const std::string& version) {
    return json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", version}}}}
        .dump();
}

json result(const json& id, const json& value) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", value}}; }
json error(const json& id, int code, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

const std::string kTwentyMegabytes(20 << 20, 'k');

std::string typeTextCall() {
    return json{{"jsonrpc", "2.0"},
                {"id", 2},
                {"method", "tools/call"},
                {"params", {{"name", "type_text"}, {"arguments", {{"text", kTwentyMegabytes}}}}}}
        .dump();
}

std::vector<std::string> parsedLines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    EXPECT_EQ(start, out.size()) << "output does not end in a line feed";
    return lines;
}

// The stand-in program as the caller hands it over: through a shell that closes or
// redirects a descriptor and then becomes the program.
Started startAgent(const InUseCase& c, RunOptions options) {
    std::string redirect;
    switch (c.start) {
    case Start::plain: break;
    case Start::stdinClosed: redirect = " <&-"; break;
    case Start::stdinWriteEnd: redirect = " 0>&1"; break;  // the write end of the output pipe
    }
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\"" + redirect, agentPath()};
    if (c.mode == Mode::mcp) args.push_back("--mcp");
    args.insert(args.end(), c.args.begin(), c.args.end());
    options.args = args;
    return startProgram("/bin/sh", options);
}

class InUse : public testing::TestWithParam<InUseCase> {};

TEST_P(InUse, TheAgentGetsWhatTheTableSays) {
    const InUseCase& c = GetParam();
    std::signal(SIGPIPE, SIG_IGN);  // a program that has gone takes no more input
    TempDir dir;
    std::optional<PrivateDisplay> display;
    if (c.personActive) {
        display.emplace();
        if (display->name.empty()) GTEST_SKIP() << "no virtual X server on this host";
    }
    std::optional<StandInApp> app;
    std::optional<SlowReader> slow;
    std::string socket = dir / "agent.sock";
    if (c.peer == Peer::standIn) {
        app.emplace(c.script);
        socket = app->socketPath;
    } else if (c.peer == Peer::slowReader) {
        slow.emplace(socket);
    }

    RunOptions options = hookRun(socket, "");
    options.env["OSTREL_AGENT_TRACE"] = dir / "trace.jsonl";
    if (display) options.env["DISPLAY"] = display->name;
    Started agent = startAgent(c, options);
    // The input goes in from a thread: a large one is read while the test stops the program.
    // (Ended before the thread is joined, should the test leave early.)
    std::jthread feeder([fd = agent.inFd, input = std::string_view(c.input)]() mutable {
        while (!input.empty()) {
            ssize_t n = write(fd, input.data(), input.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            input.remove_prefix(size_t(n));
        }
        close(fd);
    });
    KillOnExit cleanup(agent);
    auto appHasTheRequest = [&] { return slow ? slow->firstBytes.load() : app && !app->requests().empty(); };
    if (c.stopSeconds > 0) {
        for (int i = 0; i < 2000 && !appHasTheRequest(); ++i) usleep(10000);
        ASSERT_TRUE(appHasTheRequest());
        usleep(100000);  // into the wait, or with the send stuck in a full socket buffer
        ASSERT_EQ(kill(agent.pid, SIGSTOP), 0);
        usleep(useconds_t(c.stopSeconds * 1e6));
        ASSERT_EQ(kill(agent.pid, SIGCONT), 0);
        if (slow) slow->goOn = true;
    } else if (slow) {
        slow->goOn = true;
    }
    feeder.join();
    agent.inFd = -1;
    RunResult r = finishProgram(agent, "", c.boundSeconds);
    EXPECT_FALSE(r.timedOut) << "still running " << c.boundSeconds << " s on";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    std::vector<json> lines = traceLines(dir / "trace.jsonl");
    if (c.mode == Mode::hook) {
        if (c.out) EXPECT_EQ(r.out, *c.out);
        else EXPECT_GT(r.out.size(), 4096u);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].value("outcome", ""), c.outcome) << lines[0];
        // What the agent read, cut at 4 KiB, not inside a character.
        const std::string& read = r.out;
        size_t cut = std::min<size_t>(read.size(), 4096);
        while (cut < read.size() && (static_cast<unsigned char>(read[cut]) & 0xC0) == 0x80) --cut;
        EXPECT_EQ(lines[0]["stdout"], read.substr(0, cut));
    } else {
        std::vector<json> answers;
        for (const std::string& line : parsedLines(r.out)) answers.push_back(json::parse(line, nullptr, false));
        ASSERT_EQ(answers.size(), c.answers.size()) << r.out.substr(0, 2000);
        for (size_t i = 0; i < answers.size(); ++i) {
            if (c.answers[i].is_null()) EXPECT_TRUE(answers[i].contains("result")) << answers[i];
            else EXPECT_EQ(answers[i], c.answers[i]);
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().value("end", ""), "input closed");
    }
    EXPECT_NE(r.out.find(c.outHolds), std::string::npos) << r.out.substr(0, 2000);
    if (!c.requestTool.empty()) {
        std::vector<json> requests = slow ? slow->requests : app->requests();
        ASSERT_GE(requests.size(), 1u);
        ASSERT_TRUE(requests[0].is_object()) << requests[0];
        EXPECT_EQ(requests[0]["tool"], c.requestTool);
        if (slow) {
            // Sent once, whole: the session's end notice is the only other request.
            EXPECT_EQ(requests[0]["args"]["text"].get<std::string>().size(), kTwentyMegabytes.size());
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1]["tool"], "__end");
        }
    }
}

const json kSlowAllow = {{"kinds", {{"permission", {{"delay", 1.5}, {"answer", {{"decision", "allow"}}}}}}}};
const json kSilent = {{"kinds", {{"permission", {{"silent", true}}}}}};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, InUse, testing::Values(
    // 1: the person's answer arrives after a stop and continue during the wait.
    InUseCase{.name = "stop_during_the_answer_wait", .input = fixture("claude", "PermissionRequest--Bash"),
              .script = kSlowAllow, .stopSeconds = 0.5, .out = kAllowed, .outcome = "answered"},
    // 2: a large request is sent whole after a stop and continue in the middle of it.
    InUseCase{.name = "stop_during_a_large_send", .mode = Mode::mcp,
              .input = mcpLines({initialize("2025-06-18"), typeTextCall()}), .peer = Peer::slowReader,
              .stopSeconds = 0.5, .boundSeconds = 50,
              .answers = {json(), result(2, {{"content", {{{"type", "text"}, {"text", "typed"}}}}})},
              .requestTool = "type_text"},
    // 3: input closed, or the write end of a pipe: the end of input at once.
    InUseCase{.name = "mcp_input_closed", .mode = Mode::mcp, .start = Start::stdinClosed, .boundSeconds = 10,
              .requestTool = "__end"},
    InUseCase{.name = "mcp_input_a_write_end", .mode = Mode::mcp, .start = Start::stdinWriteEnd,
              .boundSeconds = 10, .requestTool = "__end"},
    // 4: batches.
    InUseCase{.name = "batch_under_2025_03_26", .mode = Mode::mcp,
              .input = mcpLines({initialize("2025-03-26"),
                                 R"([{"jsonrpc":"2.0","id":2,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},)"
                                 R"({"jsonrpc":"2.0","id":"x","method":"nope"},5])"}),
              .peer = Peer::none,
              .answers = {json(), json::array({result(2, json::object()), error("x", -32601, "Ostrel has no method nope."),
                                               error(nullptr, -32600, "Invalid Request")})}},
    InUseCase{.name = "batch_under_2025_06_18", .mode = Mode::mcp,
              .input = mcpLines({initialize("2025-06-18"), R"([{"jsonrpc":"2.0","id":2,"method":"ping"}])",
                                 R"({"jsonrpc":"2.0","id":3,"method":"ping"})"}),
              .peer = Peer::none,
              .answers = {json(), result(3, json::object())}},
    InUseCase{.name = "batch_of_notifications", .mode = Mode::mcp,
              .input = mcpLines({initialize("2025-03-26"),
                                 R"([{"jsonrpc":"2.0","method":"notifications/initialized"},{"method":"notifications/cancelled","params":{}}])",
                                 R"({"jsonrpc":"2.0","id":3,"method":"ping"})"}),
              .peer = Peer::none,
              .answers = {json(), result(3, json::object())}},
    InUseCase{.name = "empty_batch", .mode = Mode::mcp,
              .input = mcpLines({initialize("2025-03-26"), "[]"}),
              .peer = Peer::none,
              .answers = {json(), error(nullptr, -32600, "Invalid Request")}},
    // 5: the app's escaped slashes; an escaped backslash before a slash stays one.
    InUseCase{.name = "escaped_slashes_in_the_reply", .mode = Mode::mcp,
              .input = mcpLines({R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"screenshot"}})"}),
              .script = {{"tools", {{"screenshot", {{"raw", R"({"content":[{"type":"text","text":"\/a \\/b \\\/c"}]})" "\n"}}}}}},
              .answers = {result(2, {{"content", {{{"type", "text"}, {"text", "/a \\/b \\/c"}}}}})},
              .requestTool = "screenshot", .outHolds = R"("text":"/a \\/b \\/c")"},
    // 6: the trace's stdout is the decision the agent read, cut at 4 KiB between characters.
    InUseCase{.name = "trace_stdout_of_a_long_decision", .input = fixture("claude", "PermissionRequest--AskUserQuestion"),
              .script = {{"kinds", {{"question", {{"answer", {{"decision", "text:" + std::string(3000, 'e') + "日本語"
                                                                                     + std::string(3000, 'e')}}}}}}}},
              .out = std::nullopt, .outcome = "answered"}
), caseName);
// clang-format on

// 1: stopped past the 25-s time-out: the wait ends when continued, not 25 s later.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Soak, InUse, testing::Values(
    InUseCase{.name = "stop_longer_than_the_time_out", .args = {"--from", "codex"},
              .input = fixture("codex", "PermissionRequest"), .script = kSilent, .personActive = true,
              .stopSeconds = 30, .boundSeconds = 10, .outcome = "timeout"}
), caseName);
// clang-format on

}  // namespace
}  // namespace ostrel::test
