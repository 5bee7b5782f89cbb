#include "agent/link/app_socket.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/signal_storm.h"
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/print_case.h"
#include "tests/support/temp_dir.h"

namespace ostrel::link {
namespace {

using test::listenAt;
using test::TempDir;

void sendBytes(int fd, std::string_view bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

std::string readRequest(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

// An app that serves one connection on a thread: it reads the request line and then
// does what the test says with the connection.
struct OneShotApp {
    OneShotApp(const std::string& path, std::function<void(int fd)> serve) {
        listener = listenAt(path);
        server = std::thread([this, serve] {
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            request = readRequest(fd);
            serve(fd);
            close(fd);
        });
    }
    ~OneShotApp() { finish(); }
    // Stops serving and gives the request line it read.
    std::string finish() {
        if (listener < 0) return request;
        shutdown(listener, SHUT_RDWR);
        server.join();
        close(listener);
        listener = -1;
        return request;
    }
    int listener = -1;
    std::thread server;
    std::string request;
};

struct SocketVariable {
    explicit SocketVariable(const std::string& path) { setenv("OSTREL_AGENT_SOCKET", path.c_str(), 1); }
    ~SocketVariable() { unsetenv("OSTREL_AGENT_SOCKET"); }
};

TEST(SocketPath, TheVariableWinsEvenEmptyElseTheHomeFolder) {
    const char* home = std::getenv("HOME");
    std::string savedHome = home ? home : "";
    setenv("HOME", "/Users/a", 1);
    unsetenv("OSTREL_AGENT_SOCKET");
    EXPECT_EQ(resolveSocketPath(), "/Users/a/Library/Application Support/Ostrel/agent.sock");
    {
        SocketVariable variable("");
        EXPECT_EQ(resolveSocketPath(), "");
    }
    {
        SocketVariable variable("~/x.sock");
        EXPECT_EQ(resolveSocketPath(), "~/x.sock");
    }
    setenv("HOME", savedHome.c_str(), 1);
}

TEST(SocketPath, APathLongerThan103BytesHasNoAddressAndIsNotCut) {
    TempDir dir;
    std::string base = dir.path + "/";
    std::string exact = base + std::string(kLongestSocketPath - base.size(), 'a');
    std::string longer = base + std::string(150 - base.size(), 'a');
    ASSERT_EQ(exact.size(), 103u);
    ASSERT_TRUE(socketAddress(exact));
    EXPECT_FALSE(socketAddress(longer));
    EXPECT_FALSE(socketAddress(""));

    // A listener on the first 103 bytes of the long path must not be reached through it.
    OneShotApp app(exact, [](int fd) { sendBytes(fd, "{\"decision\":\"allow\"}\n"); });
    Connection connection = connectToApp(socketAddress(longer));
    EXPECT_FALSE(connection);
    EXPECT_EQ(connection.failure, ConnectFailure::connect);
    Connection direct = connectToApp(socketAddress(exact));
    ASSERT_TRUE(direct);
    sendLine(direct.fd, {{"kind", "state"}}, 5);
    EXPECT_EQ(readAnswerLine(direct.fd, kHookChunk, 5).line, "{\"decision\":\"allow\"}");
}

TEST(Connect, AnAbsentAppIsAFailedConnect) {
    TempDir dir;
    Connection connection = connectToApp(socketAddress(dir / "agent.sock"));
    EXPECT_FALSE(connection);
    EXPECT_EQ(connection.failure, ConnectFailure::connect);
    SocketVariable variable(dir / "agent.sock");
    ReadBuffer answer;
    EXPECT_FALSE(exchangeLine("{\"kind\":\"ping\"}\n", answer));
}

TEST(Connect, APeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    TempDir dir;
    chmod(dir.path.c_str(), 0777);
    std::string path = dir / "agent.sock";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        // The listener's credentials are taken when it listens.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) _exit(1);
        (void)!write(ready[1], "r", 1);
        for (;;) {
            int peer = accept(fd, nullptr, nullptr);
            if (peer >= 0) close(peer);
        }
    }
    close(ready[1]);
    char c = 0;
    bool listening = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    Connection connection = connectToApp(socketAddress(path));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(listening);
    EXPECT_FALSE(connection);
    EXPECT_EQ(connection.failure, ConnectFailure::untrusted);
}

struct FramingCase {
    const char* name;
    std::vector<std::string> packets;  // written one after another, a little apart
    bool closeAfter;
    std::string line;  // what readAnswerLine gives
};
using ostrel::test::PrintTo;  // the cases print as their name

class Framing : public testing::TestWithParam<FramingCase> {};

TEST_P(Framing, ReadsUpToTheFirstLineFeed) {
    const FramingCase& c = GetParam();
    TempDir dir;
    std::atomic<bool> done = false;
    OneShotApp app(dir / "agent.sock", [&](int fd) {
        for (const auto& packet : c.packets) {
            sendBytes(fd, packet);
            usleep(20000);
        }
        if (!c.closeAfter)
            while (!done) usleep(1000);  // keeps the connection open: the reader must not need the close
    });
    Connection connection = connectToApp(socketAddress(dir / "agent.sock"));
    ASSERT_TRUE(connection);
    setReceiveTimeout(connection.fd, 5);
    sendLine(connection.fd, {{"kind", "permission"}, {"message", "a\nb"}}, 5);
    AnswerLine answer = readAnswerLine(connection.fd, kHookChunk, 5);
    EXPECT_EQ(answer.line, c.line);
    EXPECT_FALSE(answer.timedOut);
    done = true;
    EXPECT_EQ(app.finish(), "{\"kind\":\"permission\",\"message\":\"a\\nb\"}");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Answers, Framing, testing::Values(
    FramingCase{"three_packets", {"{\"deci", "sion\":\"al", "low\"}\n"}, false, "{\"decision\":\"allow\"}"},
    FramingCase{"more_bytes_after_the_line", {"{\"decision\":\"deny\"}\n{\"decision\":\"allow\"}\ngarbage"}, false,
                "{\"decision\":\"deny\"}"},
    FramingCase{"no_line_feed_then_close", {"{\"decision\":\"allow\"}"}, true, "{\"decision\":\"allow\"}"},
    FramingCase{"close_without_answer", {}, true, ""}
), ostrel::test::caseName);
// clang-format on

TEST(SendLine, WritesOneCompactLineAndSurvivesAClosedPeer) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_TRUE(sendLine(pair[0], {{"message", "one\ntwo"}, {"path", "/a/b"}}, 5));
    char buffer[256];
    ssize_t n = read(pair[1], buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, size_t(std::max<ssize_t>(n, 0))), "{\"message\":\"one\\ntwo\",\"path\":\"/a/b\"}\n");
    close(pair[1]);
    EXPECT_TRUE(sendLine(pair[0], {{"kind", "state"}}, 5));  // no SIGPIPE ends the test
    close(pair[0]);
}

TEST(ExchangeLine, ReadsALargeAnswerWhole) {
    TempDir dir;
    SocketVariable variable(dir / "agent.sock");
    std::string picture(3 << 20, 'A');
    std::string answer = R"({"content":[{"type":"image","data":")" + picture + R"(","mimeType":"image/png"}]})";
    OneShotApp app(dir / "agent.sock", [&](int fd) {
        // In uneven pieces, as a busy app might write it.
        for (size_t at = 0; at < answer.size(); at += 70001) sendBytes(fd, std::string_view(answer).substr(at, 70001));
        sendBytes(fd, "\n");
    });
    ReadBuffer received;
    ASSERT_TRUE(exchangeLine("{\"kind\":\"drive\",\"tool\":\"screenshot\"}\n", received));
    EXPECT_TRUE(view(received) == answer) << received.size << " bytes";
    // Read as it came, the answer is known to need no rewrite of escapes or carriage returns.
    EXPECT_FALSE(received.mayHold.backslash || received.mayHold.carriageReturn);
    EXPECT_EQ(app.finish(), R"({"kind":"drive","tool":"screenshot"})");
}

// An app that has stopped taking connections, or takes one and never reads nor answers,
// or a session told to end: the request gives nothing once its wait is over, or at once.
TEST(ExchangeLine, NoAppHoldsARequestPastItsWait) {
    TempDir dir;
    const std::string path = dir / "agent.sock";
    SocketVariable variable(path);
    ReadBuffer answer;
    const std::string large =
        nlohmann::json{{"kind", "drive"}, {"tool", "type_text"}, {"args", {{"text", std::string(8 << 20, 'a')}}}}
            .dump() +
        "\n";

    {  // Listening, never accepting, its backlog full: the connect itself would wait.
        int listener = listenAt(path);
        ASSERT_EQ(listen(listener, 0), 0);
        std::vector<int> waiting;
        for (int i = 0; i < 64; ++i) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            path.copy(address.sun_path, sizeof address.sun_path - 1);
            bool queued = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            waiting.push_back(fd);
            if (!queued) break;
        }
        EXPECT_FALSE(exchangeLine("{\"kind\":\"ping\"}\n", answer, {1, -1}));
        for (int fd : waiting) close(fd);
        close(listener);
        unlink(path.c_str());
    }
    {  // Accepting and never reading: a request larger than the buffers would wait in the send.
        int listener = listenAt(path);
        int held = -1;
        std::thread app([&] { held = accept(listener, nullptr, nullptr); });
        EXPECT_TRUE(exchangeLine(large, answer, {1, -1}));
        EXPECT_EQ(answer.size, 0u);
        app.join();
        close(held);
        close(listener);
        unlink(path.c_str());
    }
    {  // Silent, while the session is told to end: the request goes out, no answer is awaited.
        int stop[2];
        ASSERT_EQ(pipe(stop), 0);
        OneShotApp app(path, [](int) { usleep(3000000); });
        std::thread signal([&] {
            usleep(200000);
            EXPECT_EQ(write(stop[1], "", 1), 1);
        });
        EXPECT_TRUE(exchangeLine("{\"kind\":\"drive\",\"tool\":\"click\"}\n", answer, {60, stop[0]}));
        EXPECT_EQ(answer.size, 0u);
        signal.join();
        EXPECT_TRUE(stopRequested(stop[0]));
        EXPECT_EQ(app.finish(), R"({"kind":"drive","tool":"click"})");
        close(stop[0]);
        close(stop[1]);
    }
}

using test::SignalStorm;

// Interrupted sends and waits go on until their own deadline: a large line arrives whole
// at a peer that starts reading late, and an answer that comes late is still read.
TEST(Interrupted, SendAndAnswerWaitGoOnUntilTheirDeadline) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const std::string text(8 << 20, 't');
    std::string received;
    std::thread app([&] {
        usleep(100000);  // the buffers fill first, so the send waits and is interrupted
        char chunk[65536];
        for (ssize_t n; (n = read(pair[1], chunk, sizeof chunk)) > 0;) {
            received.append(chunk, size_t(n));
            if (received.back() == '\n') break;
        }
        usleep(200000);
        sendBytes(pair[1], "{\"decision\":\"allow\"}\n");
    });
    AnswerLine answer;
    {
        SignalStorm storm;
        sendLine(pair[0], {{"text", text}}, 30);
        answer = readAnswerLine(pair[0], kHookChunk, 30);
    }
    app.join();
    close(pair[1]);
    const std::string sent = nlohmann::json{{"text", text}}.dump() + "\n";
    EXPECT_TRUE(received == sent) << received.size() << " bytes";
    EXPECT_EQ(answer.line, "{\"decision\":\"allow\"}");
    EXPECT_FALSE(answer.timedOut);
}

// A silent peer: the wait ends at its deadline and says so; a send nobody reads gives up.
TEST(Interrupted, ASilentPeerEndsTheWaitAtItsDeadline) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    AnswerLine answer;
    {
        SignalStorm storm;
        const nlohmann::json large = {{"text", std::string(8 << 20, 't')}};
        EXPECT_TRUE(sendLine(pair[0], large, 0.3));
        answer = readAnswerLine(pair[0], kHookChunk, 0.3);
    }
    EXPECT_EQ(answer.line, "");
    EXPECT_TRUE(answer.timedOut);
    close(pair[1]);
}

// The fraction counts: half a second is a time-out, not none.
TEST(ReceiveTimeout, KeepsTheFractionOfASecond) {
    struct Case {
        double seconds;
        time_t wholeSeconds;
        suseconds_t microseconds;
    };
    for (auto [seconds, wholeSeconds, microseconds] :
         {Case{0.5, 0, 500000}, Case{25.9, 25, 900000}, Case{540, 540, 0}, Case{0, 0, 0}}) {
        // The send time-out, which also bounds a connect, keeps it the same way.
        for (auto [option, set] :
             {std::pair{SO_RCVTIMEO, &setReceiveTimeout}, std::pair{SO_SNDTIMEO, &setSendTimeout}}) {
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(fd, 0);
            set(fd, seconds);
            timeval value{};
            socklen_t size = sizeof value;
            ASSERT_EQ(getsockopt(fd, SOL_SOCKET, option, &value, &size), 0);
            EXPECT_EQ(value.tv_sec, wholeSeconds) << seconds << " " << option;
            // The kernel keeps the time-out in its own ticks: allow for its rounding.
            EXPECT_NEAR(double(value.tv_usec), double(microseconds), 10000) << seconds << " " << option;
            close(fd);
        }
    }
}

}  // namespace
}  // namespace ostrel::link
