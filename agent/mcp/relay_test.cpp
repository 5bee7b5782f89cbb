/*
 * Tests sendAppRequest against a one-shot app: a thread accepts one connection on a socket in a
 * temporary folder, reads the request line, writes a canned answer and closes. OSTREL_AGENT_SOCKET
 * names that socket for the length of the test, and one parser serves all the requests.
 */
#include "agent/mcp/relay.h"

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace ostrel::mcp {
namespace {

// An app on `listener` that answers one connection's request line with `answer` and closes.
std::thread answerOnce(int listener, std::string answer) {
    return std::thread([listener, answer] {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        char c;
        // Takes the whole request, up to its line feed, before answering, so that closing leaves
        // none of it unread.
        while (read(fd, &c, 1) == 1 && c != '\n') {}
        (void)!write(fd, answer.data(), answer.size());
        close(fd);
    });
}

TEST(SendAppRequest, GivesTheAnswerOnlyWhenItIsOneObject) {
    test::TempDir dir;
    const std::string path = dir / "agent.sock";
    setenv("OSTREL_AGENT_SOCKET", path.c_str(), 1);
    const int listener = test::listenAt(path);
    simdjson::dom::parser parser;
    // The empty answer stands for an app that closes the connection without a word.
    for (const char* answer : {"[1,2]\n", "not json\n", "\"text\"\n", ""}) {
        std::thread app = answerOnce(listener, answer);
        EXPECT_FALSE(sendAppRequest({{"kind", "drive"}}, parser)) << answer;
        app.join();
    }
    std::thread app = answerOnce(listener, "{\"content\":[]}\n");
    auto object = sendAppRequest({{"kind", "drive"}}, parser);
    app.join();
    ASSERT_TRUE(object);
    EXPECT_EQ(simdjson::minify(*object), R"({"content":[]})");
    close(listener);
    unsetenv("OSTREL_AGENT_SOCKET");
}

}  // namespace
}  // namespace ostrel::mcp
