// Starting the app when a tool call cannot reach it: a bundle of its own in a temporary
// folder, with the built ostrel-agent and the stand-in app inside, and a home folder
// holding the app's user defaults.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/workspace.h"
#include "tests/mcp/mcp_support.h"
#include "tests/support/print_case.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

const std::string kFallbackText = "Ostrel isn't running on this Mac, so its tools can't be used right now.";
const std::string kClick =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"click","arguments":{"x":1,"y":2}}})";

std::string propertyList(const std::string& entries) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>)" +
           entries + "</dict></plist>\n";
}

struct StartFixture : testing::Test {
    TempDir dir;
    std::string identifier = "com.example.ostrel-mcp-test." + std::to_string(getpid());
    std::string bundle = dir / "Ostrel Test.app";
    std::string agent = bundle + "/Contents/MacOS/ostrel-agent";
    std::string home = dir / "home";
    std::string defaultSocket = home + "/Library/Application Support/Ostrel/agent.sock";
    // The environment of an agent that starts the server: the default socket under HOME.
    Environment env = {{"HOME", home}, {"OSTREL_AGENT_SOCKET", std::nullopt}};

    void SetUp() override {
        fs::create_directories(bundle + "/Contents/MacOS");
        fs::create_directories(home + "/Library/Preferences");
        fs::create_directories(home + "/Library/Application Support/Ostrel");
        fs::copy_file(agentPath(), agent);
        fs::copy_file(standInAppPath(), bundle + "/Contents/MacOS/Ostrel");
        writeFile(bundle + "/Contents/Info.plist",
                  propertyList("<key>CFBundleIdentifier</key><string>" + identifier +
                               "</string><key>CFBundleExecutable</key><string>Ostrel</string>"));
    }
    void TearDown() override {
        // The started app is nobody's child here: stop it by its pid.
        for (int i = 0; i < 100; ++i) {
            auto running = platform::runningApplications(identifier);
            if (running.empty()) break;
            for (const auto& app : running) kill(app.pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void allow(const std::string& entries) {
        writeFile(home + "/Library/Preferences/" + identifier + ".plist", propertyList(entries));
    }
    bool appStarted() { return !platform::runningApplications(identifier).empty(); }
    nlohmann::json callResult(const std::string& program) {
        RunResult r = runMcpSession({kClick}, env, program);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        auto answers = answerLines(r.out);
        return answers.size() == 1 ? answers[0]["result"] : nlohmann::json();
    }
};

// Reached through a link from elsewhere, the agent still finds its bundle; the app it
// starts answers the check and then the repeated call.
TEST_F(StartFixture, StartsTheAppThroughALinkAndRetries) {
    allow("<key>OstrelAllowAIApps</key><false/><key>OstrelAgentsCanUseMac</key><true/>");
    fs::create_directories(dir / "bin");
    fs::create_symlink(agent, dir / "bin/ostrel-agent");
    nlohmann::json result = callResult(dir / "bin/ostrel-agent");
    ASSERT_TRUE(result.contains("content")) << result;
    EXPECT_NE(result["content"][0]["text"], kFallbackText);
    EXPECT_NE(result.dump().find("click"), std::string::npos) << "the stand-in app names the tool: " << result;
    EXPECT_TRUE(appStarted());
}

// An app that answers the first check: one check, no pause, and the same request again.
TEST_F(StartFixture, OneCheckWhenTheAppAnswersAtOnce) {
    allow("<key>OstrelAllowAIApps</key><true/>");
    const nlohmann::json clicked = {{"content", {{{"type", "text"}, {"text", "clicked"}}}}};
    StandInApp app(defaultSocket, dir.path,
                   {{"tools", {{"click", nlohmann::json::array({{{"close", true}}, {{"answer", clicked}}})}}}},
                   {{"HOME", home}});
    nlohmann::json result = callResult(agent);
    EXPECT_EQ(result, clicked);
    auto requests = app.record();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0]["tool"], "click");
    EXPECT_EQ(requests[1], (nlohmann::json{{"kind", "ping"}}));
    EXPECT_EQ(requests[2], requests[0]);
    EXPECT_EQ(requests[3]["tool"], "__end");
}

// The app of this very bundle runs but fails its first answer: the open that follows
// brings it forward and starts no second copy, and the call is answered on the retry.
TEST_F(StartFixture, ARunningAppThatFailsItsFirstAnswerStaysTheOnlyCopy) {
    allow("<key>OstrelAllowAIApps</key><true/>");
    const nlohmann::json clicked = {{"content", {{{"type", "text"}, {"text", "clicked"}}}}};
    StandInApp app(defaultSocket, dir.path,
                   {{"tools", {{"click", nlohmann::json::array({{{"close", true}}, {{"answer", clicked}}})}}}},
                   {{"HOME", home}}, bundle + "/Contents/MacOS/Ostrel");
    ASSERT_EQ(platform::runningApplications(identifier).size(), 1u);
    EXPECT_EQ(callResult(agent), clicked);
    auto running = platform::runningApplications(identifier);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, app.process.pid);
    auto requests = app.record();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1], (nlohmann::json{{"kind", "ping"}}));
    EXPECT_EQ(requests[2], requests[0]);
}

// An app that never answers gets every one of the checks, then the call its fallback: a
// quarter of a second apart, a soak test.
using StartFixtureSoak = StartFixture;
TEST_F(StartFixtureSoak, SixtyChecksForAnAppThatNeverAnswers) {
    allow("<key>OstrelAgentsCanUseMac</key><true/>");
    StandInApp app(defaultSocket, dir.path,
                   {{"tools", {{"click", {{"close", true}}}}}, {"kinds", {{"ping", {{"close", true}}}}}},
                   {{"HOME", home}});
    nlohmann::json result = callResult(agent);
    EXPECT_EQ(result["content"][0]["text"], kFallbackText);
    EXPECT_EQ(result["isError"], true);
    auto requests = app.record();
    ASSERT_EQ(requests.size(), 62u);
    EXPECT_EQ(requests[0]["tool"], "click");
    for (size_t i = 1; i <= 60; ++i) EXPECT_EQ(requests[i], (nlohmann::json{{"kind", "ping"}})) << i;
    EXPECT_EQ(requests[61]["tool"], "__end");
}

// A file the start reads that is no regular file must neither hold the session nor count.
enum class SpecialFile { none, preferencesFifo, preferencesDevZero, infoPlistFifo, infoPlistDevZero };

struct NoStartCase {
    const char* name;
    std::string preferences;  // "" for no preferences file
    bool socketFromEnvironment;
    bool outsideTheBundle;
    SpecialFile special = SpecialFile::none;
};
using ostrel::test::PrintTo;  // the cases print as their name

class NothingStarts : public StartFixture, public testing::WithParamInterface<NoStartCase> {};

TEST_P(NothingStarts, AndTheCallGetsTheFallback) {
    const NoStartCase& c = GetParam();
    if (!c.preferences.empty()) allow(c.preferences);
    if (c.socketFromEnvironment) env["OSTREL_AGENT_SOCKET"] = dir / "none.sock";
    std::string program = agent;
    if (c.outsideTheBundle) {
        program = dir / "usr/local/bin/ostrel-agent";
        fs::create_directories(dir / "usr/local/bin");
        fs::copy_file(agent, program);
    }
    const std::string preferences = home + "/Library/Preferences/" + identifier + ".plist";
    const std::string infoPlist = bundle + "/Contents/Info.plist";
    auto replace = [](const std::string& path, bool fifo) {
        fs::remove(path);
        if (fifo) ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else fs::create_symlink("/dev/zero", path);
    };
    switch (c.special) {
    case SpecialFile::none: break;
    case SpecialFile::preferencesFifo: replace(preferences, true); break;
    case SpecialFile::preferencesDevZero: replace(preferences, false); break;
    case SpecialFile::infoPlistFifo: replace(infoPlist, true); break;
    case SpecialFile::infoPlistDevZero: replace(infoPlist, false); break;
    }
    nlohmann::json result = callResult(program);
    EXPECT_EQ(result["content"][0]["text"], kFallbackText);
    EXPECT_FALSE(appStarted());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, NothingStarts, testing::Values(
    NoStartCase{"socket_from_environment", "<key>OstrelAllowAIApps</key><true/>", true, false},
    NoStartCase{"both_preferences_false", "<key>OstrelAllowAIApps</key><false/><key>OstrelAgentsCanUseMac</key><false/>", false, false},
    NoStartCase{"no_preferences", "", false, false},
    NoStartCase{"outside_any_bundle", "<key>OstrelAllowAIApps</key><true/>", false, true},
    NoStartCase{"preferences_a_fifo", "<key>OstrelAllowAIApps</key><true/>", false, false, SpecialFile::preferencesFifo},
    NoStartCase{"preferences_dev_zero", "<key>OstrelAllowAIApps</key><true/>", false, false,
                SpecialFile::preferencesDevZero},
    NoStartCase{"info_plist_a_fifo", "<key>OstrelAllowAIApps</key><true/>", false, false, SpecialFile::infoPlistFifo},
    NoStartCase{"info_plist_dev_zero", "<key>OstrelAllowAIApps</key><true/>", false, false,
                SpecialFile::infoPlistDevZero}
), ostrel::test::caseName);
// clang-format on

}  // namespace
}  // namespace ostrel::test
