// The typed-reply wait of a Claude Code "Stop" through the built program: across an app
// restart, until the transcript moves on, and until the calling agent goes away.

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "tests/support/print_case.h"
#include "tests/support/stand_in_app.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

std::string stopEvent(const std::string& transcript = "/nonexistent/transcript.jsonl") {
    return json{{"hook_event_name", "Stop"},
                {"session_id", "s1"},
                {"cwd", "/tmp"},
                {"last_assistant_message", "All done."},
                {"transcript_path", transcript}}
        .dump();
}

const json kSilent = {{"kinds", {{"settled", {{"silent", true}}}}}};

TEST(TypedReplySoak, SurvivesTheAppQuittingAndComingBack) {
    TempDir shared;
    std::string socket = shared / "agent.sock";
    auto first = std::make_unique<StandInApp>(kSilent, socket);
    Started hook = startHook(hookRun(socket, stopEvent(), {"--reply"}));
    KillOnExit cleanup(hook);
    for (int i = 0; i < 500 && first->requests().empty(); ++i) usleep(10000);
    ASSERT_EQ(first->requests().size(), 1u);
    EXPECT_EQ(first->requests()[0]["awaitReply"], true);
    EXPECT_FALSE(first->requests()[0].contains("resumed"));
    first->stop();  // the person quits the app before answering

    usleep(6500000);  // at least one reconnection finds no app
    StandInApp second(json{{"kinds", {{"settled", {{"answer", {{"reply", "run the tests"}}}}}}}}, socket);
    RunResult r = finishProgram(hook, "", 30);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "The user replied from their iPhone (sent through the Ostrel app). Treat this as their next "
              "message to you:\n\nrun the tests\n");
    auto resent = second.requests();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0]["resumed"], true);
    EXPECT_EQ(resent[0]["lastMessage"], "All done.");
}

TEST(TypedReply, EndsAtTheNextCheckOnceTheTranscriptMovedOn) {
    TempDir dir;
    // The app takes each record and closes without a reply, as while the phone is away.
    StandInApp app(json{{"kinds", {{"settled", {{"close", true}}}}}});
    std::string transcript = dir / "transcript.jsonl";
    writeFile(transcript, "{}\n");
    // Written 20 s after the wait begins: the modification time says so.
    timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 20, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, transcript.c_str(), later, 0), 0);
    RunResult r = runProgram(agentPath(), hookRun(app.socketPath, stopEvent(transcript), {"--reply"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(app.requests().size(), 1u) << "no reconnection after the check";
}

TEST(TypedReplySoak, EndsWhenTheCallingAgentExitsWhileTheAppIsSilent) {
    // This test takes the orphaned hook, so that it sees the hook's parent change to a
    // process that is not process 1.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    StandInApp app(kSilent);
    TempDir dir;
    writeFile(dir / "event.json", stopEvent());
    int pidPipe[2];
    ASSERT_EQ(pipe(pidPipe), 0);
    pid_t agent = fork();
    if (agent == 0) {
        // The calling agent: starts the hook and goes away.
        pid_t hook = fork();
        if (hook == 0) {
            int in = open((dir / "event.json").c_str(), O_RDONLY);
            int null = open("/dev/null", O_WRONLY);
            dup2(in, 0);
            dup2(null, 1);
            dup2(null, 2);
            setenv("OSTREL_AGENT_SOCKET", app.socketPath.c_str(), 1);
            std::string program = agentPath();
            execl(program.c_str(), program.c_str(), "--reply", static_cast<char*>(nullptr));
            _exit(127);
        }
        (void)!write(pidPipe[1], &hook, sizeof hook);
        // Waits until the hook's record reached the app.
        for (int i = 0; i < 500; ++i) {
            struct stat info;
            if (stat((app.folder / "requests.jsonl").c_str(), &info) == 0 && info.st_size > 0) break;
            usleep(10000);
        }
        _exit(0);
    }
    close(pidPipe[1]);
    pid_t hook = -1;
    ASSERT_EQ(read(pidPipe[0], &hook, sizeof hook), ssize_t(sizeof hook));
    close(pidPipe[0]);
    waitpid(agent, nullptr, 0);

    // The hook now waits on a silent connection; it must notice within a read time-out.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = -1;
    while (waitpid(hook, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) usleep(100000);
    bool ended = waitpid(hook, &status, WNOHANG) != 0;
    if (!ended) {
        kill(hook, SIGKILL);
        waitpid(hook, &status, 0);
    }
    EXPECT_TRUE(ended) << "the hook kept waiting after its agent exited";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(app.requests().size(), 1u);
}

TEST(TypedReply, AnEmptyReplyEndsQuietly) {
    StandInApp app(json{{"kinds", {{"settled", {{"answer", {{"reply", ""}}}}}}}});
    RunResult r = runProgram(agentPath(), hookRun(app.socketPath, stopEvent(), {"--reply"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// An answer that holds no reply ends the wait: a line that is not an object counts as an
// empty one. Only a connection closed without a byte means that the app is away.
struct NoReplyCase {
    const char* name;
    json action;
};
using ostrel::test::PrintTo;  // the cases print as their name

class AnswerWithoutReply : public testing::TestWithParam<NoReplyCase> {};

TEST_P(AnswerWithoutReply, EndsTheWaitWithoutSendingAgain) {
    StandInApp app(json{{"kinds", {{"settled", GetParam().action}}}});
    RunOptions options = hookRun(app.socketPath, stopEvent(), {"--reply"});
    // A reconnection would come after 5 s; the run must be over long before its limit.
    options.timeoutSeconds = 20;
    RunResult r = runProgram(agentPath(), options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(app.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerWithoutReply,
                         testing::Values(NoReplyCase{"bare_line_feed", {{"raw", "\n"}}},
                                         NoReplyCase{"carriage_return_line_feed", {{"raw", "\r\n"}}},
                                         NoReplyCase{"spaces_then_close", {{"raw", "  "}}},
                                         NoReplyCase{"line_feed_then_an_object", {{"raw", "\n{\"reply\":\"late\"}\n"}}},
                                         NoReplyCase{"an_array", {{"raw", "[\"run the tests\"]\n"}}},
                                         NoReplyCase{"reply_not_a_string", {{"answer", {{"reply", 7}}}}}),
                         caseName);

}  // namespace
}  // namespace ostrel::test
