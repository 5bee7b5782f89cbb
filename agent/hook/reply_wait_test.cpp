/*
 * Tests the typed-reply wait without its hours, and readReply and transcriptMovedOn on real
 * sockets and files. FakeWorld replaces clock, pause, agent, transcript and reconnection: its time
 * moves by the pauses alone, while each connection it makes is a socket pair with its own thread
 * at the far end. Those threads append to the requests, so a test calls joinApp before it reads
 * them.
 */
#include "agent/hook/reply_wait.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/hook/input.h"
#include "agent/hook/testing/runs.h"
#include "tests/support/temp_dir.h"

namespace ostrel::hook {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::writeFile;

// A world whose clock moves only when the wait pauses, and whose app is a socket pair
// per reconnection, served by a thread of the test.
struct FakeWorld {
    std::chrono::system_clock::time_point clock = std::chrono::system_clock::from_time_t(1'000'000);
    int pauses = 0;
    bool agentGone = false;
    std::optional<std::chrono::system_clock::time_point> transcriptChangedAt;
    std::function<int(int attempt)> app = [](int) { return -1; };  // a fresh connection, or -1
    int attempts = 0;
    std::vector<std::thread> appThreads;
    std::vector<std::string> requests;  // written by the app threads, read after join

    // A std::thread destroyed while joinable ends the program, so a test that stops early must
    // still join.
    ~FakeWorld() { joinApp(); }
    void joinApp() {
        for (auto& thread : appThreads) thread.join();
        appThreads.clear();
    }

    // A connection on which the app reads the request line, then writes the answer
    // (nothing: it closes without one).
    int connection(std::string answer) {
        int pair[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        // The descriptor and the answer are captured by value because the thread outlives this
        // call; the requests are reached through this, so the FakeWorld must stay where it is.
        appThreads.emplace_back([this, fd = pair[1], answer] {
            std::string line;
            char c;
            while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
            // Stored before the answer and the close, which the wait must see before it
            // reconnects, so the appends of successive connections follow one another.
            requests.push_back(line);
            (void)!write(fd, answer.data(), answer.size());
            close(fd);
        });
        return pair[0];
    }

    ReplyWaitWorld world() {
        ReplyWaitWorld w;
        w.now = [this] { return clock; };
        w.pause = [this](double seconds) {
            ++pauses;
            clock += std::chrono::milliseconds(int64_t(seconds * 1000));
        };
        w.agentGone = [this] { return agentGone; };
        // Repeats the 15 s margin of the real check, so a change of kTranscriptMargin has to be
        // made here too.
        w.transcriptMovedOn = [this](auto since) { return transcriptChangedAt && *transcriptChangedAt > since + 15s; };
        w.reconnect = [this] { return app(++attempts); };
        return w;
    }
};

const std::string kStop = R"({"hook_event_name":"Stop","last_assistant_message":"Done."})";

// The first connection gives no answer, attempts 1 and 2 fail, attempt 3 closes empty and attempt
// 4 answers. A pause comes before each attempt, hence 4 pauses, and only attempts 3 and 4 carry a
// request, hence 2.
TEST(TypedReplyWait, ReconnectsAndResendsTheRecordWithResumedUntilTheReplyComes) {
    RunState run = translatedRun(kStop, "claude", true);
    ASSERT_EQ(run.out.record["awaitReply"], true);
    FakeWorld fake;
    fake.app = [&](int attempt) {
        if (attempt <= 2) return -1;                                // the app is away
        if (attempt == 3) return fake.connection("");               // back, closes without a line
        return fake.connection("{\"reply\":\"run the tests\"}\n");  // answers
    };
    auto end = waitForTypedReply(run.out, firstConnection(), fake.world());
    fake.joinApp();
    EXPECT_EQ(end.reply, "run the tests");
    EXPECT_EQ(end.outcome, Outcome::typedReply);
    EXPECT_EQ(fake.attempts, 4);
    EXPECT_EQ(fake.pauses, 4);
    ASSERT_EQ(fake.requests.size(), 2u);
    for (const auto& request : fake.requests) {
        nlohmann::json sent = nlohmann::json::parse(request);
        EXPECT_EQ(sent["resumed"], true);
        EXPECT_EQ(sent["awaitReply"], true);
        EXPECT_EQ(sent["lastMessage"], "Done.");
    }
}

TEST(TypedReplyWait, EndsBetweenConnectionsWhenTheWaitIsOver) {
    struct Case {
        const char* name;
        std::function<void(FakeWorld&)> arrange;
        int attempts;
        bool replied;
        Outcome outcome;
    };
    // The first two cases end before any reconnection. With the change at 10 s the wait goes on to
    // attempt 3, which answers. Without the app, attempt 17280 falls at 86400 s, which is not over
    // the limit; the next pause makes it 86405 s and ends the wait before another attempt.
    Case cases[] = {
        {"agent_gone", [](FakeWorld& f) { f.agentGone = true; }, 0, false, Outcome::agentGone},
        {"transcript_written_20s_after_the_start", [](FakeWorld& f) { f.transcriptChangedAt = f.clock + 20s; }, 0,
         false, Outcome::movedOn},
        {"transcript_written_10s_after_the_start_is_not_enough",
         [](FakeWorld& f) {
             f.transcriptChangedAt = f.clock + 10s;
             f.app = [&f](int attempt) { return attempt < 3 ? -1 : f.connection("{\"reply\":\"x\"}\n"); };
         },
         3, true, Outcome::typedReply},
        {"a_day_without_the_app", [](FakeWorld&) {}, 86400 / 5, false, Outcome::timeout},
    };
    for (auto& c : cases) {
        RunState run = translatedRun(kStop, "claude", true);
        FakeWorld fake;
        c.arrange(fake);
        auto end = waitForTypedReply(run.out, firstConnection(), fake.world());
        EXPECT_EQ(end.reply, c.replied ? std::optional<std::string>("x") : std::nullopt) << c.name;
        EXPECT_EQ(end.outcome, c.outcome) << c.name;
        EXPECT_EQ(fake.attempts, c.attempts) << c.name;
    }
}

TEST(TypedReplyWait, AnEmptyOrMissingReplyGivesNothing) {
    // The first four end as emptyReply: an empty text, no field, a number, and an array that
    // readReply turns into an empty object. The last has no line feed, but bytes followed by a
    // close still count as an answer.
    for (const char* answer : {"{\"reply\":\"\"}\n", "{}\n", "{\"reply\":5}\n", "[1]\n", "{\"reply\":\"late\"}"}) {
        RunState run = translatedRun(kStop, "claude", true);
        FakeWorld fake;
        auto end = waitForTypedReply(run.out, firstConnection(answer), fake.world());
        if (std::string_view(answer).find("late") != std::string_view::npos) {
            EXPECT_EQ(end.reply, "late");
            EXPECT_EQ(end.outcome, Outcome::typedReply);
        } else {
            EXPECT_FALSE(end.reply) << answer;
            EXPECT_EQ(end.outcome, Outcome::emptyReply) << answer;
        }
        EXPECT_EQ(fake.attempts, 0) << answer;
    }
}

// MSG_NOSIGNAL makes a closed peer an error that the assertion reports, where SIGPIPE would end
// the test program.
void sendBytes(int fd, std::string_view bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

TEST(ReadReply, WaitsThroughTimeOutsWhileTheAgentLives) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::thread app([&] {
        usleep(1500000);  // longer than one wait
        sendBytes(pair[1], "{\"reply\":\"run the tests\"}\nmore");
    });
    simdjson::dom::parser parser;
    int asked = 0;
    // The wait of 1 s runs out once before the bytes arrive at 1.5 s, so the agent is asked about
    // at least once. The limit of 5 keeps a reply that never comes from hanging the test.
    ReplyRead read = readReply(
        pair[0], parser, [&] { return ++asked > 5; }, 1);
    app.join();
    ASSERT_EQ(read.outcome, ReplyOutcome::object);
    EXPECT_GE(asked, 1);
    EXPECT_EQ(json::textAt(*read.object, "reply"), "run the tests");
    close(pair[0]);
    close(pair[1]);
}

TEST(ReadReply, EndsWhenTheAgentIsGoneOrThePeerCloses) {
    simdjson::dom::parser parser;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(readReply(
                  pair[0], parser, [] { return true; }, 1)
                  .outcome,
              ReplyOutcome::agentGone);

    close(pair[1]);
    EXPECT_EQ(readReply(
                  pair[0], parser, [] { return false; }, 1)
                  .outcome,
              ReplyOutcome::nothing);
    close(pair[0]);

    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Neither a line feed nor an object, yet bytes came: the outcome is still an answer, with an
    // empty object in place of the array.
    sendBytes(pair[1], "[\"not an object\"]");
    close(pair[1]);
    ReplyRead read = readReply(
        pair[0], parser, [] { return false; }, 1);
    ASSERT_EQ(read.outcome, ReplyOutcome::object);
    EXPECT_EQ(read.object->size(), 0u);
    close(pair[0]);
}

class TranscriptMovedOn : public testing::Test {
protected:
    // The parsed input has to live through the call, since its object refers to the parser it
    // owns.
    bool movedOn(const std::string& input) {
        auto hook = parseHookInput(input);
        return transcriptMovedOn(hook->object, since);
    }
    void touch(const std::string& path, int secondsAfterSince) {
        // Written first, because writing sets the modification time that utimensat then replaces.
        writeFile(path, "{}\n");
        auto at = std::chrono::system_clock::to_time_t(since) + secondsAfterSince;
        timespec times[2] = {{at, 0}, {at, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    TempDir tmp;
    // Cut to whole seconds, as touch works in them, so that the 15 s case falls exactly on the
    // margin.
    std::chrono::system_clock::time_point since =
        std::chrono::system_clock::from_time_t(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
};

TEST_F(TranscriptMovedOn, ComparesTheModificationTimeWithAMargin) {
    struct Case {
        int after;
        bool expected;
    };
    for (Case c : {Case{10, false}, Case{15, false}, Case{16, true}, Case{-60, false}}) {
        touch(tmp / "t.jsonl", c.after);
        EXPECT_EQ(movedOn(R"({"transcript_path":")" + (tmp / "t.jsonl") + "\"}"), c.expected) << c.after;
    }
}

TEST_F(TranscriptMovedOn, MissingPathsAndFilesGiveFalse) {
    EXPECT_FALSE(movedOn("{}"));
    EXPECT_FALSE(movedOn(R"({"transcript_path":7})"));
    EXPECT_FALSE(movedOn(R"({"transcript_path":")" + (tmp / "missing") + "\"}"));
}

TEST_F(TranscriptMovedOn, ExpandsTheHomeFolder) {
    std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", tmp.path.c_str(), 1);
    // 16 s is over the margin, so true shows that the file was found: an unexpanded path would
    // fail in stat and give false.
    touch(tmp / "t.jsonl", 16);
    EXPECT_TRUE(movedOn(R"({"transcript_path":"~/t.jsonl"})"));
    setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace ostrel::hook
