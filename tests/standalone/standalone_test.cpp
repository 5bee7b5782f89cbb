// ostrel-agent is one self-contained program: whatever it is asked, it opens no shared
// object (a second C library in a static program crashes where the host's differs), and a
// user the passwd file does not hold is no reason to crash. Each run is watched with strace,
// which follows the agent and its children up to the moment they start another program.

#include <filesystem>
#include <fstream>
#include <functional>
#include <pwd.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/workspace.h"
#include "tests/support/display.h"
#include "tests/support/stand_in_app.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uid_t kUnknownUser = 54321;
const std::string kReplySentence =
    "The user replied from their iPhone (sent through the Ostrel app). Treat this as their next message to you:\n\n";

std::string programOnPath(const std::string& name) {
    for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/usr/local/bin"}) {
        std::string path = std::string(folder) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// A run of the agent: how it is started.
struct AgentRun {
    RunOptions options;
    std::string program = agentPath();
    std::vector<std::string> before;  // put before the program: a wrapper such as setpriv
};

// What a run's caller must see, checked on its result.
using Expect = std::function<void(const RunResult&)>;
// Runs a case's run and checks it as the case says: alone, or watched.
using Runner = std::function<void(AgentRun, Expect)>;

// Runs it, under strace when `traceTo` names a file: the wrapper first, so that the trace
// holds the agent alone.
RunResult runAgent(AgentRun run, const std::string& traceTo = "") {
    std::vector<std::string> command = run.before;
    if (!traceTo.empty())
        command.insert(command.end(), {programOnPath("strace"), "-f", "-b", "execve", "-qq", "-e",
                                       "trace=open,openat,openat2,execve,uselib", "-o", traceTo});
    command.push_back(run.program);
    command.insert(command.end(), run.options.args.begin(), run.options.args.end());
    run.options.args.assign(command.begin() + 1, command.end());
    return runProgram(command.front(), run.options);
}

// The files a trace shows opened (or tried) that are shared objects or the loader's own.
std::vector<std::string> sharedObjectsOpened(const std::string& trace) {
    static const std::regex opened(R"re((open|openat|openat2|uselib)\([^"]*"([^"]*)")re");
    static const std::regex shared(R"re(\.so(\.|$)|/ld\.so|/gconv/)re");
    std::vector<std::string> found;
    std::ifstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, opened) && std::regex_search(m[2].str(), shared)) found.push_back(line);
    }
    return found;
}

// The hook input of a Claude Code "Stop" with a typed-reply wait on a transcript of another
// user's home, whom nobody knows.
std::string stopOfUnknownUser() {
    return json{{"hook_event_name", "Stop"},
                {"session_id", "s1"},
                {"cwd", "/tmp"},
                {"last_assistant_message", "All done."},
                {"transcript_path", "~nosuchuser/t.jsonl"}}
        .dump();
}

// The app first closes without a reply, as when the phone is away, then the person types one.
const json kCloseThenReply = {
    {"kinds", {{"settled", json::array({{{"close", true}}, {{"answer", {{"reply", "run the tests"}}}}})}}}};

void unknownUserPrintMode(const Runner& check) {
    AgentRun run;
    run.options.input = fixture("codex", "PreToolUse");
    run.options.args = {"--from", "codex"};
    run.options.env = {{"HOME", std::nullopt}, {"OSTREL_AGENT_PRINT", "1"}, {"OSTREL_AGENT_SOCKET", std::nullopt}};
    run.before = {programOnPath("setpriv"),     "--reuid",       std::to_string(kUnknownUser), "--regid",
                  std::to_string(kUnknownUser), "--clear-groups"};
    check(run, [](const RunResult& r) {
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(json::parse(r.out)["app"], "Codex") << r.out;
    });
}

void typedReplyOnUnknownUsersTranscript(const Runner& check) {
    StandInApp app(kCloseThenReply);
    AgentRun run;
    run.options = hookRun(app.socketPath, stopOfUnknownUser(), {"--reply"});
    check(run, [](const RunResult& r) {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kReplySentence + "run the tests\n");
    });
}

bool canTakeOnAnUnknownUser() {
    return geteuid() == 0 && !programOnPath("setpriv").empty() && getpwuid(kUnknownUser) == nullptr;
}

// Without HOME, as a user missing from the passwd file, whatever else the host's user
// database consults: the record, not a crash.
TEST(UnknownUser, APrintModeHookGivesTheRecord) {
    if (!canTakeOnAnUnknownUser()) GTEST_SKIP() << "needs root, setpriv and a user id the host does not know";
    unknownUserPrintMode([](AgentRun run, auto expect) { expect(runAgent(run)); });
}

// A "~name" transcript path of a user nobody knows is no transcript: the wait goes on,
// and the person's reply arrives.
TEST(UnknownUser, ATypedReplyOnTheirTranscriptArrives) {
    typedReplyOnUnknownUsersTranscript([](AgentRun run, auto expect) { expect(runAgent(run)); });
}

class NoSharedObject : public testing::Test {
protected:
    void SetUp() override {
        if (!OSTREL_AGENT_STATIC) GTEST_SKIP() << "this build links the agent dynamically";
        if (programOnPath("strace").empty()) GTEST_SKIP() << "strace is not installed";
        // The unknown user writes the trace as well.
        chmod(dir.path.c_str(), 0777);
    }
    void check(AgentRun run, const std::function<void(const RunResult&)>& expect) {
        const std::string trace = dir / ("trace." + std::to_string(++runs));
        RunResult r = runAgent(run, trace);
        expect(r);
        ASSERT_TRUE(fs::exists(trace)) << r.err;
        std::ifstream lines(trace);
        std::string first;
        std::getline(lines, first);
        EXPECT_NE(first.find(run.program), std::string::npos) << "the trace begins with the agent: " << first;
        for (const std::string& line : sharedObjectsOpened(trace)) ADD_FAILURE() << line;
    }
    Runner checker() {
        return [this](AgentRun run, std::function<void(const RunResult&)> expect) { check(std::move(run), expect); };
    }
    TempDir dir;
    int runs = 0;
};

TEST_F(NoSharedObject, APrintModeHook) {
    AgentRun run;
    run.options.input = fixture("claude", "PreToolUse");
    run.options.env = {{"OSTREL_AGENT_PRINT", "1"}};
    check(run, [](const RunResult& r) {
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.out.empty());
    });
}

TEST_F(NoSharedObject, AnAnsweredPermission) {
    StandInApp app(json{{"kinds", {{"permission", {{"answer", {{"decision", "allow"}}}}}}}});
    AgentRun run;
    run.options = hookRun(app.socketPath, fixture("claude", "PermissionRequest--Bash"));
    check(run, [](const RunResult& r) {
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("allow"), std::string::npos) << r.out;
    });
}

// The display is asked, and answers: the person has just been there (the server is new),
// so the quick time-out is the one set on the app's socket.
TEST_F(NoSharedObject, ACodexPermissionWithALiveDisplay) {
    PrivateDisplay display;
    if (display.name.empty()) GTEST_SKIP() << "no virtual X server on this host";
    StandInApp app(json{{"kinds", {{"permission", {{"answer", {{"decision", "allow"}}}}}}}});
    AgentRun run;
    run.options = hookRun(app.socketPath, fixture("codex", "PermissionRequest"), {"--from", "codex"});
    run.options.env["DISPLAY"] = display.name;
    check(run, [](const RunResult& r) {
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("allow"), std::string::npos) << r.out;
    });
    AgentRun timed = run;
    timed.before = {programOnPath("strace"), "-qq", "-e", "trace=setsockopt", "-o", dir / "timeouts"};
    EXPECT_EQ(runAgent(timed).status, 0);
    // (strace shows the time as a structure, or as its bytes: 25 is "\31")
    static const std::regex quick(R"re(SO_RCVTIMEO\w*, (\{tv_sec=25, tv_usec=0\}|"\\31(\\0){15}"))re");
    EXPECT_TRUE(std::regex_search(readFile(dir / "timeouts"), quick)) << readFile(dir / "timeouts");
}

TEST_F(NoSharedObject, AnUnknownUserWithoutHome) {
    if (!canTakeOnAnUnknownUser()) GTEST_SKIP() << "needs root, setpriv and a user id the host does not know";
    unknownUserPrintMode(checker());
}

TEST_F(NoSharedObject, ATildePathOfAnUnknownUser) { typedReplyOnUnknownUsersTranscript(checker()); }

// The app is not running: the server reads its bundle's Info.plist and the app's
// preferences, starts the app, and the call is answered. The started app is another
// program, and not followed.
TEST_F(NoSharedObject, AnMcpSessionThatReadsBothPropertyLists) {
    const std::string identifier = "com.example.ostrel-fixture";  // the fixture's own
    const std::string bundle = dir / "Ostrel Test.app";
    const std::string home = dir / "home";
    fs::create_directories(bundle + "/Contents/MacOS");
    fs::create_directories(home + "/Library/Preferences");
    fs::create_directories(home + "/Library/Application Support/Ostrel");
    fs::copy_file(agentPath(), bundle + "/Contents/MacOS/ostrel-agent");
    fs::copy_file(std::string(OSTREL_MACOS_DIR) + "/Ostrel", bundle + "/Contents/MacOS/Ostrel");
    // The Info.plist in the binary form, the preferences as XML.
    fs::copy_file(sourceDir() + "/tests/fixtures/plist/Info.binary.plist", bundle + "/Contents/Info.plist");
    writeFile(home + "/Library/Preferences/" + identifier + ".plist",
              R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>OstrelAgentsCanUseMac</key>
	<true/>
</dict>
</plist>
)");
    AgentRun run;
    run.program = bundle + "/Contents/MacOS/ostrel-agent";
    run.options.args = {"--mcp"};
    run.options.env = {{"HOME", home}, {"OSTREL_AGENT_SOCKET", std::nullopt}, {"DISPLAY", std::nullopt}};
    run.options.input =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"click","arguments":{"x":1,"y":2}}})"
        "\n";
    check(run, [&](const RunResult& r) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Done: click."), std::string::npos) << r.out;
    });
    for (int i = 0; i < 100; ++i) {
        auto running = platform::runningApplications(identifier);
        if (running.empty()) break;
        for (const auto& started : running) kill(started.pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace
}  // namespace ostrel::test
