// The end of an MCP session when the agent ends its server with a signal instead of
// closing its input, and a tool whose own wait is longer than the usual time-out.

#include <chrono>
#include <csignal>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/mcp/mcp_support.h"
#include "tests/support/print_case.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

std::string request(int id, const std::string& method, const std::string& params = "{}") {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params +
           "}\n";
}

template <typename Predicate>
bool waitFor(Predicate predicate, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What the server is doing when the signal comes.
enum class Moment { waitingForInput, callInFlight, resultArriving, answersNotRead, resultsNotRead };

struct SignalCase {
    const char* name;
    int signal;
    Moment moment;
};
using ostrel::test::PrintTo;  // the cases print as their name

class EndingSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(EndingSignal, TellsTheAppOnceAndEnds) {
    const SignalCase& c = GetParam();
    TempDir dir;
    const std::string socket = dir / "agent.sock";
    // The app never answers the call nor the notice: after a signal the notice's reply is
    // waited for briefly, not for the usual minute.
    // A result of 4 MiB takes the app 20 s to write in pieces; one of 2 MiB comes at once.
    auto result = [](size_t size) {
        return R"({"content":[{"type":"text","text":")" + std::string(size, 'r') + "\"}]}\n";
    };
    StandInApp app(socket, dir.path,
                   {{"tools",
                     {{"click", {{"silent", true}}},
                      {"stream", {{"raw", result(4 << 20)}, {"fragments", 400}, {"fragmentPause", 0.05}}},
                      {"large", {{"raw", result(2 << 20)}}},
                      {"__end", {{"silent", true}}}}}});
    RunOptions options;
    options.args = {"--mcp"};
    options.env = {{"OSTREL_AGENT_SOCKET", socket}};
    Started server = startProgram(agentPath(), options);
    auto send = [&](const std::string& lines) {
        ASSERT_EQ(write(server.inFd, lines.data(), lines.size()), ssize_t(lines.size()));
    };
    auto hasNotice = [&] {
        auto requests = app.record();
        return !requests.empty() && requests.back()["tool"] == "__end";
    };

    std::string out;
    auto readLine = [&] {
        pollfd wait{server.outFd, POLLIN, 0};
        while (out.find('\n') == std::string::npos && poll(&wait, 1, 10000) > 0) {
            char buf[4096];
            ssize_t n = read(server.outFd, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        return out.find('\n') != std::string::npos;
    };
    send(request(1, "ping"));
    ASSERT_TRUE(readLine()) << "the server answers before the signal";
    out.clear();
    switch (c.moment) {
    case Moment::waitingForInput: break;
    case Moment::callInFlight:
        send(request(2, "tools/call", R"({"name":"click","arguments":{"x":1,"y":2}})"));
        ASSERT_TRUE(waitFor([&] { return app.record().size() == 1; }, 10));
        break;
    case Moment::resultArriving:
        send(request(2, "tools/call", R"({"name":"stream"})"));
        ASSERT_TRUE(waitFor([&] { return app.record().size() == 1; }, 10));
        usleep(300000);  // well into the result, far from its end
        break;
    case Moment::answersNotRead:
    case Moment::resultsNotRead:
        // Far more answer bytes than the pipe holds, none of them read.
        for (int id = 3; id < 40; ++id)
            send(c.moment == Moment::answersNotRead ? request(id, "tools/list")
                                                    : request(id, "tools/call", R"({"name":"large"})"));
        ASSERT_TRUE(waitFor(
            [&] {
                return readFile("/proc/" + std::to_string(server.pid) + "/wchan").find("pipe_write") !=
                       std::string::npos;
            },
            10))
            << "the server should be held writing its answers";
        break;
    }
    kill(server.pid, c.signal);
    // Standard output is read only once the notice is there, so that a server stuck in
    // writing its answers is not freed by the test.
    EXPECT_TRUE(waitFor(hasNotice, 10)) << "no end-of-session notice";
    RunResult r = finishProgram(server, "", 10);
    EXPECT_FALSE(r.timedOut) << "the server waited on after the signal";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    if (c.moment == Moment::callInFlight || c.moment == Moment::resultArriving) {
        EXPECT_EQ(r.out, "") << "a call cut short is not answered";
    }

    auto requests = app.record();
    ASSERT_FALSE(requests.empty());
    size_t notices = 0;
    for (const json& line : requests) notices += line["tool"] == "__end";
    EXPECT_EQ(notices, 1u);
    EXPECT_EQ(requests.back(), (json{{"kind", "drive"},
                                     {"connection", requests.back()["connection"]},
                                     {"app", "An agent"},
                                     {"tool", "__end"},
                                     {"args", json::object()}}));
    if (c.moment != Moment::waitingForInput) {
        EXPECT_EQ(requests.front()["connection"], requests.back()["connection"]);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, testing::Values(
    SignalCase{"sigterm_waiting_for_input", SIGTERM, Moment::waitingForInput},
    SignalCase{"sighup_waiting_for_input", SIGHUP, Moment::waitingForInput},
    SignalCase{"sigint_waiting_for_input", SIGINT, Moment::waitingForInput},
    SignalCase{"sigterm_call_in_flight", SIGTERM, Moment::callInFlight},
    SignalCase{"sighup_call_in_flight", SIGHUP, Moment::callInFlight},
    SignalCase{"sigint_call_in_flight", SIGINT, Moment::callInFlight},
    SignalCase{"sigterm_result_arriving", SIGTERM, Moment::resultArriving},
    SignalCase{"sigterm_answers_not_read", SIGTERM, Moment::answersNotRead},
    SignalCase{"sigterm_results_not_read", SIGTERM, Moment::resultsNotRead}
), ostrel::test::caseName);
// clang-format on

// Closing the input still ends the session the usual way, and a signal that comes while
// the app keeps the notice waiting cuts only that wait short.
TEST(EndOfInput, ASignalDuringTheNoticeWaitEndsIt) {
    TempDir dir;
    const std::string socket = dir / "agent.sock";
    StandInApp app(socket, dir.path, {{"tools", {{"__end", {{"silent", true}}}}}});
    RunOptions options;
    options.args = {"--mcp"};
    options.env = {{"OSTREL_AGENT_SOCKET", socket}};
    Started server = startProgram(agentPath(), options);
    close(server.inFd);
    server.inFd = -1;
    ASSERT_TRUE(waitFor([&] { return app.record().size() == 1; }, 10));
    kill(server.pid, SIGTERM);
    RunResult r = finishProgram(server, "", 10);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    auto requests = app.record();
    ASSERT_EQ(requests.size(), 1u) << "the notice goes out once";
    EXPECT_EQ(requests[0]["tool"], "__end");
}

// ostrel_connect may wait for the other Mac's owner as long as it was asked to; an answer
// that comes after the minute every other tool gets still reaches the agent.
TEST(ConnectWaitSoak, AnAnswerAfterTheUsualTimeOutArrives) {
    TempDir dir;
    const std::string socket = dir / "agent.sock";
    const json connected = {{"content", {{{"type", "text"}, {"text", "Connected to Studio."}}}}};
    StandInApp app(socket, dir.path, {{"tools", {{"ostrel_connect", {{"delay", 62}, {"answer", connected}}}}}});
    RunOptions options;
    options.args = {"--mcp"};
    options.env = {{"OSTREL_AGENT_SOCKET", socket}};
    options.input = request(1, "tools/call", R"({"name":"ostrel_connect","arguments":{"mac":"Studio","wait":90}})");
    options.timeoutSeconds = 150;
    RunResult r = runProgram(agentPath(), options);
    EXPECT_FALSE(r.timedOut);
    auto answers = answerLines(r.out);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["result"], connected);
    EXPECT_EQ(app.record().size(), 2u) << "one call and the notice, no second attempt";
}

}  // namespace
}  // namespace ostrel::test
