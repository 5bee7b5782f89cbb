/*
 * Checks when an app bundle may be started, using a made-up bundle and home folder on disk. Each
 * test begins with a bundle that has an identifier but no defaults, then rewrites the property
 * lists to reach a start or a refusal. HOME points into the temporary folder meanwhile, so the
 * tests depend on their order of writes and not on the real preferences.
 */
#include "agent/mcp/launch.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace ostrel::mcp {
namespace {

std::string plist(const std::string& entries) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>)" +
           entries + "</dict></plist>\n";
}

// A bundle with an executable three levels down, and a home folder for its defaults.
struct BundleFixture : testing::Test {
    // Declared first because the paths below are initialised from it.
    test::TempDir dir;
    std::string bundle = dir / "Ostrel Test.app";
    std::string executable = bundle + "/Contents/MacOS/ostrel-agent";
    // Copied while the fixture is constructed, before SetUp replaces HOME.
    std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";

    void SetUp() override {
        std::filesystem::create_directories(bundle + "/Contents/MacOS");
        std::filesystem::create_directories(dir / "home/Library/Preferences");
        test::writeFile(executable, "");
        setIdentifier("<string>com.example.launch-test</string>");
        setenv("HOME", (dir / "home").c_str(), 1);
    }
    void TearDown() override { setenv("HOME", savedHome.c_str(), 1); }
    // The value is raw XML with its tag, so a test can give a wrong type or add further keys after
    // it.
    void setIdentifier(const std::string& value) {
        test::writeFile(bundle + "/Contents/Info.plist", plist("<key>CFBundleIdentifier</key>" + value));
    }
    // Replaces the whole file: entries from an earlier call are gone unless repeated.
    void setDefaults(const std::string& entries, const std::string& suite = "com.example.launch-test") {
        test::writeFile(dir / ("home/Library/Preferences/" + suite + ".plist"), plist(entries));
    }
};

TEST_F(BundleFixture, EitherPreferenceAllowsTheStart) {
    EXPECT_FALSE(startableAppBundle(executable)) << "no defaults at all";
    setDefaults("<key>OstrelAllowAIApps</key><false/><key>OstrelAgentsCanUseMac</key><false/>");
    EXPECT_FALSE(startableAppBundle(executable));
    setDefaults("<key>OstrelAllowAIApps</key><false/><key>OstrelAgentsCanUseMac</key><true/>");
    EXPECT_EQ(startableAppBundle(executable), bundle);
    // The second key is now absent rather than false, and one true preference is still enough.
    setDefaults("<key>OstrelAllowAIApps</key><true/>");
    EXPECT_EQ(startableAppBundle(executable), bundle);
    // The preferences are the app's user defaults, not entries of its Info.plist.
    setDefaults("");
    setIdentifier("<string>com.example.launch-test</string><key>OstrelAllowAIApps</key><true/>");
    EXPECT_FALSE(startableAppBundle(executable));
}

TEST_F(BundleFixture, NeedsABundleWithAnIdentifier) {
    setDefaults("<key>OstrelAllowAIApps</key><true/>");
    // Three levels up from here is the temporary folder around the bundle, not the .app itself.
    EXPECT_FALSE(startableAppBundle(bundle + "/Contents/ostrel-agent")) << "two levels down";
    EXPECT_FALSE(startableAppBundle(dir / "usr/local/bin/ostrel-agent"));
    // The defaults still allow a start, so this refusal comes from the identifier not being a
    // string.
    setIdentifier("<integer>7</integer>");
    EXPECT_FALSE(startableAppBundle(executable));
    // The identifier names the defaults file, so one with path parts would lead out of the
    // Preferences folder.
    setIdentifier("<string>../../escape</string>");
    EXPECT_FALSE(startableAppBundle(executable));
    std::filesystem::remove(bundle + "/Contents/Info.plist");
    EXPECT_FALSE(startableAppBundle(executable));
}

TEST_F(BundleFixture, LinkIntoTheBundleIsFollowed) {
    setDefaults("<key>OstrelAgentsCanUseMac</key><true/>");
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_symlink(executable, dir / "bin/ostrel-agent");
    // The result is built from the resolved path, so this equality also needs the temporary
    // folder's own path to be free of links.
    EXPECT_EQ(startableAppBundle(dir / "bin/ostrel-agent"), bundle);
}

TEST_F(BundleFixture, SocketFromTheEnvironmentNeverStarts) {
    // An empty value still counts as set: ensureAppRunning looks only at whether getenv gives a
    // pointer.
    setenv("OSTREL_AGENT_SOCKET", "", 1);
    simdjson::dom::parser parser;
    EXPECT_FALSE(ensureAppRunning(executable, parser));
    unsetenv("OSTREL_AGENT_SOCKET");
}

}  // namespace
}  // namespace ostrel::mcp
