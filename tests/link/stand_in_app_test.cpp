// The stand-in app on its own: the heartbeat and quit contract, its answer script, and
// its interactive mode.

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/stand_in_app.h"

namespace ostrel::test {
namespace {

using nlohmann::json;

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

timespec modified(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mtim;
}

// One request over a fresh connection; the bytes the app wrote before closing.
std::string askApp(const std::string& socketPath, const std::string& line) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy adds no terminator; the zeroed address and the byte held back provide it. A path that
    // is too long is cut, not written past the array.
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return "(no connection)";
    }
    (void)!write(fd, line.data(), line.size());
    std::string answer;
    char chunk[65536];
    // Reads until the app closes its end, so an answer may span many chunks, and a close without
    // an answer gives an empty string.
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) answer.append(chunk, size_t(n));
    close(fd);
    return answer;
}

TEST(StandInApp, TouchesTheHeartbeatAndLeavesTheQuitMarkerOnlyWhenThePersonQuits) {
    for (int signal : {SIGUSR1, SIGTERM, SIGINT}) {
        TempDir dir;
        // The support folder does not exist yet: the app makes it.
        std::string heartbeat = dir / "Support/heartbeat", marker = dir / "Support/quit-on-purpose";
        Started app = startStandInApp({"--heartbeat", heartbeat, "--quit-marker", marker, "--heartbeat-every", "0.1",
                                       "--socket", dir / "agent.sock"},
                                      heartbeat);
        ASSERT_TRUE(exists(heartbeat));
        timespec first = modified(heartbeat);
        // Longer than three intervals of 0.1 s, so at least one further touch is due.
        usleep(350000);
        timespec later = modified(heartbeat);
        // Both times can fall within the same second, as 10.2 and 10.5 do; then the nanoseconds
        // decide.
        EXPECT_TRUE(later.tv_sec > first.tv_sec || (later.tv_sec == first.tv_sec && later.tv_nsec > first.tv_nsec));
        kill(app.pid, signal);
        RunResult r = finishProgram(app, "", 10);
        EXPECT_EQ(r.status, 0) << signal;
        // All three signals end the app with status 0, so the marker is what tells a quit by the
        // person from the other two.
        EXPECT_EQ(exists(marker), signal == SIGUSR1) << signal;
        EXPECT_FALSE(exists(dir / "agent.sock")) << signal;
        EXPECT_EQ(r.err, "");
    }
}

TEST(StandInApp, AnswersAsTheScriptSaysAndRecordsEveryRequest) {
    // Two mebibytes, so that the reply needs more than 32 of askApp's 64 KiB reads.
    std::string picture(2 << 20, 'Q');
    // Keys in an order of their own and numbers as written: returned unchanged.
    std::string shot = R"({"content":[{"type":"image","mimeType":"image/png","data":")" + picture +
                       R"("},{"type":"text","text":"1440x900"}],"zeta":1.5,"alpha":null})";
    TempDir dir;
    writeFile(dir / "script.json", R"({"tools":{"screenshot":{"answer":)" + shot + R"(}},
        "kinds":{"permission":[{"close":true},{"answer":{"decision":"text:{{session}}","pid":"{{agentPid}}"}}]}})");
    Started app =
        startStandInApp({"--socket", dir / "agent.sock", "--script", dir / "script.json", "--record",
                         dir / "requests.jsonl", "--heartbeat", dir / "heartbeat", "--quit-marker", dir / "quit"},
                        dir / "heartbeat");
    std::string socket = dir / "agent.sock";
    // Compared as text, not as parsed JSON: parsing would hide a changed key order.
    EXPECT_EQ(askApp(socket, R"({"kind":"drive","tool":"screenshot"})"
                             "\n"),
              shot + "\n");
    // The script has no entry for this tool, so the app's default answer is expected, with the
    // tool's name in it.
    EXPECT_EQ(json::parse(askApp(socket, R"({"kind":"app","tool":"ostrel_status"})"
                                         "\n")),
              json::parse(R"({"content":[{"type":"text","text":"Done: ostrel_status."}]})"));
    EXPECT_TRUE(json::parse(askApp(socket, "{\"kind\":\"ping\"}\n")).is_object());
    // The session holds a quote, which must be escaped again when it is put into the answer. The
    // number 42 comes back as the string "42" because its placeholder stands inside quotes.
    std::string permission = R"({"kind":"permission","session":"s\"7","agentPid":42})"
                             "\n";
    EXPECT_EQ(askApp(socket, permission), "");  // the first action of the list
    EXPECT_EQ(askApp(socket, permission), R"({"decision":"text:s\"7","pid":"42"})"
                                          "\n");
    EXPECT_EQ(askApp(socket, permission), R"({"decision":"text:s\"7","pid":"42"})"
                                          "\n");  // the last repeats
    EXPECT_EQ(askApp(socket, R"({"kind":"state"})"
                             "\n"),
              "");  // status records close at once

    kill(app.pid, SIGTERM);
    finishProgram(app, "", 10);
    std::string recorded = readFile(dir / "requests.jsonl");
    // Two tool calls, one ping, three permissions and one state make seven; requests that got no
    // answer are recorded too.
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 7);
    EXPECT_EQ(recorded.substr(0, recorded.find('\n')), R"({"kind":"drive","tool":"screenshot"})");
}

TEST(StandInApp, RefusesAScriptItCannotRead) {
    TempDir dir;
    writeFile(dir / "script.json", R"({"kinds":{"permission":7}})");
    // Two ways to fail: valid JSON with a number where the actions belong, and a file that does
    // not exist.
    for (std::string script : {dir / "script.json", dir / "missing.json"}) {
        RunOptions options;
        options.args = {"--script", script, "--socket", dir / "agent.sock", "--heartbeat", dir / "hb"};
        RunResult r = runProgram(standInAppPath(), options);
        EXPECT_EQ(r.status, 64) << script;
        EXPECT_NE(r.err, "") << script;
        // The refusal has to come before the first heartbeat, or a caller waiting for that file
        // would take the app as started.
        EXPECT_FALSE(exists(dir / "hb"));
    }
}

TEST(StandInApp, InteractiveModeShowsTheRecordAndSendsThePersonsAnswer) {
    // typed goes to the app's input, shown must appear in the app's output, and out in the hook's.
    // With status 2 the hook's error output is checked instead and out is not used.
    struct Case {
        const char* name;
        std::string event;
        std::vector<std::string> args;
        std::string typed, shown, out;
        int status;
    };
    std::string question = fixture("claude", "PermissionRequest--AskUserQuestion");
    Case cases[] = {
        {"allow",
         fixture("claude", "PermissionRequest--Bash"),
         {},
         "allow\n",
         "asks for permission: shop - Run Command",
         R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})",
         0},
        {"option", question, {}, "2\n", "2) SQLite", "SQLite", 0},
        {"typed_reply", fixture("claude", "Stop"), {"--reply"}, "ship it\n", "type a reply", "", 2},
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunOptions appOptions;
        appOptions.args = {"--interactive", "--socket",      dir / "agent.sock", "--heartbeat",
                           dir / "hb",      "--quit-marker", dir / "quit"};
        Started app = startProgram(standInAppPath(), appOptions);
        // The person's answer waits on the terminal until the app asks for it.
        ASSERT_EQ(write(app.inFd, c.typed.data(), c.typed.size()), ssize_t(c.typed.size()));
        close(app.inFd);
        app.inFd = -1;
        // Waits up to 10 s (1000 steps of 10 ms) for the heartbeat, so that the hook does not run
        // before the app is up.
        for (int i = 0; i < 1000 && !exists(dir / "hb"); ++i) usleep(10000);
        RunResult hook = runProgram(agentPath(), hookRun(dir / "agent.sock", c.event, c.args));
        kill(app.pid, SIGTERM);
        RunResult shown = finishProgram(app, "", 10);
        EXPECT_NE(shown.out.find(c.shown), std::string::npos) << c.name << ": " << shown.out;
        EXPECT_EQ(hook.status, c.status) << c.name;
        // The typed reply must stand after a blank line and end with a line feed.
        if (c.status == 2) EXPECT_NE(hook.err.find("\n\nship it\n"), std::string::npos) << c.name;
        else EXPECT_NE(hook.out.find(c.out), std::string::npos) << c.name << ": " << hook.out;
    }
}

}  // namespace
}  // namespace ostrel::test
