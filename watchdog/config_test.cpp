/*
 * Checks the start-up decision against bundle folders built in a temporary folder, and the number
 * and path rules beneath it with plain values. Each test that needs bundles builds its own tree,
 * calls decideStartup with a made-up argument list, executable path and home folder, and compares
 * the returned kind, line and configuration. Nothing is launched: the executables are empty files.
 * The start-up table writes its paths with a placeholder, because the temporary folder is known
 * only while a test runs.
 */
#include "watchdog/config.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "tests/support/print_case.h"
#include "tests/support/temp_dir.h"

namespace ostrel::watchdog {
namespace {

using test::TempDir;
using test::writeFile;

// An absent value leaves its whole key out, which is how a bundle without an identifier or
// executable entry is made. Values go in unescaped, so they must not contain & or <.
std::string infoPlist(const std::optional<std::string>& identifier, const std::optional<std::string>& executable) {
    std::string body;
    if (identifier) body += "<key>CFBundleIdentifier</key><string>" + *identifier + "</string>";
    if (executable) body += "<key>CFBundleExecutable</key><string>" + *executable + "</string>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}

// A bundle folder with an Info.plist, its executable and a watchdog beside it.
std::string makeBundle(const std::string& path, const std::optional<std::string>& identifier = "test.ostrel.config",
                       const std::optional<std::string>& executable = "Ostrel") {
    writeFile(path + "/Contents/Info.plist", infoPlist(identifier, executable));
    // With no executable entry the file is still written under the default name, so only the entry
    // is missing.
    writeFile(path + "/Contents/MacOS/" + executable.value_or("Ostrel"), "");
    writeFile(path + "/Contents/MacOS/OstrelWatchdog", "");
    return path;
}

TEST(CommandLine, OptionValueIsTheArgumentAfterTheFirstMatch) {
    TempDir dir;
    makeBundle(dir / "home/Applications/Ostrel.app");
    makeBundle(dir / "Build/Ostrel.app");
    std::string own = dir / "home/Applications/Ostrel.app/Contents/MacOS/OstrelWatchdog";
    // A value is the next word whatever it looks like, a later occurrence is not looked at,
    // and the last word has none.
    Startup s = decideStartup({"w", "--log", "--quit-marker", "--quit-marker", "/x/quit", "--heartbeat", "/x/beat",
                               "--heartbeat", "/y/beat", "--pretend-unlisted", "--freeze-after"},
                              own, dir / "home");
    ASSERT_EQ(s.kind, StartupKind::Watch);
    std::string here = std::filesystem::current_path();
    // --log takes the first --quit-marker as its value, and that same word, being the first match
    // of its own name, takes the second. /x/quit is therefore read by neither, and both relative
    // words are placed in the current folder.
    EXPECT_EQ(s.config.logPath, here + "/--quit-marker");
    EXPECT_EQ(s.config.quitMarkerPath, here + "/--quit-marker");
    EXPECT_EQ(s.config.heartbeatPath, "/x/beat");
    EXPECT_TRUE(s.config.pretendUnlisted);
    // --freeze-after is the last word, so it has no value and the default holds.
    EXPECT_EQ(s.config.freezeAfter, 20);

    // Argument 0 counts too.
    Startup first = decideStartup({"--app", dir / "Build/Ostrel.app"}, dir / "loose/w", dir / "home");
    // Build is not an installed location, so reaching Watch shows that --app was found at index 0.
    ASSERT_EQ(first.kind, StartupKind::Watch);
    EXPECT_EQ(first.config.appPath, dir / "Build/Ostrel.app");
}

struct FreezeCase {
    std::string name;
    std::optional<std::string> value;
    double freezeAfter;
    double launchGrace;
};
using ostrel::test::PrintTo;  // the cases print as their name

class FreezeAfter : public testing::TestWithParam<FreezeCase> {};

// The grace is worked out from the value just returned, as decideStartup does. So "abc" gives 20
// and 30, "2.9" gives 2.9 and the floor of 10 because 4.35 is less, and "-3" stays negative but
// also gets 10.
TEST_P(FreezeAfter, ReadsTheWholeArgumentOrFallsBackTo20) {
    const FreezeCase& c = GetParam();
    double freeze = freezeAfterFrom(c.value);
    EXPECT_EQ(freeze, c.freezeAfter);
    // Compared exactly: the 6.7 case writes its grace as 1.5 * 6.7 so that it goes through the
    // same rounding as the code.
    EXPECT_EQ(launchGraceFor(freeze), c.launchGrace);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Values, FreezeAfter,
    testing::Values(FreezeCase{"absent", std::nullopt, 20, 30}, FreezeCase{"word", "abc", 20, 30},
                    FreezeCase{"leading_space", " 30", 20, 30}, FreezeCase{"leading_tab", "\t30", 20, 30},
                    FreezeCase{"trailing_text", "30s", 20, 30}, FreezeCase{"empty", "", 20, 30},
                    FreezeCase{"five", "5", 5, 10}, FreezeCase{"thirty", "30", 30, 45},
                    FreezeCase{"fraction", "2.9", 2.9, 10},
                    FreezeCase{"grace_product_just_above_10", "6.7", 6.7, 1.5 * 6.7},
                    FreezeCase{"plus_sign", "+8", 8, 12}, FreezeCase{"exponent", "1e1", 10, 15},
                    FreezeCase{"hexadecimal", "0x10", 16, 24}, FreezeCase{"zero", "0", 0, 10},
                    FreezeCase{"negative", "-3", -3, 10}, FreezeCase{"infinity", "inf", 20, 30},
                    FreezeCase{"negative_infinity", "-Infinity", 20, 30}, FreezeCase{"not_a_number", "nan", 20, 30},
                    FreezeCase{"beyond_64_bits", "1e19", 20, 30},
                    FreezeCase{"largest_that_fits", "9.2e18", 9.2e18, 1.38e19}));
// clang-format on

TEST(InstalledCopy, UnderApplicationsOrTheHomeFoldersApplications) {
    EXPECT_TRUE(isInstalledCopy("/Applications/Ostrel.app", "/home/p"));
    EXPECT_TRUE(isInstalledCopy("/Applications/Tools/Ostrel.app", "/home/p"));
    EXPECT_TRUE(isInstalledCopy("/home/p/Applications/Ostrel.app", "/home/p"));
    EXPECT_FALSE(isInstalledCopy("/ApplicationsOld/Ostrel.app", "/home/p"));
    EXPECT_FALSE(isInstalledCopy("/home/p/Downloads/Ostrel.app", "/home/p"));
    EXPECT_FALSE(isInstalledCopy("/home/other/Applications/Ostrel.app", "/home/p"));
    // As text this begins with /tmp/Applications/, but it resolves to a path directly in the
    // temporary folder, so the comparison must be made after resolving.
    EXPECT_FALSE(isInstalledCopy("/tmp/Applications/../Ostrel.app", "/tmp"));
}

struct StartupCase {
    std::string name;
    std::vector<std::string> args;  // "$T" stands for the temporary folder
    std::string ownExecutable;      // likewise
    StartupKind kind;
    std::string line;  // likewise; for Watch, the watched bundle
};

class Startups : public testing::TestWithParam<StartupCase> {};

// The search starts over from the front after each replacement, so `dir` must not contain $T
// itself or the loop would not end.
std::string expand(std::string text, const std::string& dir) {
    for (size_t at; (at = text.find("$T")) != std::string::npos;) text.replace(at, 2, dir);
    return text;
}

TEST_P(Startups, ChoosesTheBundleAndWhetherToWatch) {
    const StartupCase& c = GetParam();
    TempDir dir;
    makeBundle(dir / "Build/Ostrel.app");
    makeBundle(dir / "home/Applications/Ostrel.app");
    // Differs from a usable bundle only in lacking the identifier, which is enough to refuse it.
    makeBundle(dir / "NoId.app", std::nullopt);
    // Usable all the same: a missing executable entry shows up as "none" when the program is
    // printed.
    makeBundle(dir / "NoExe.app", "test.ostrel.noexe", std::nullopt);
    makeBundle(dir / "Folder");
    writeFile(dir / "loose/OstrelWatchdog", "");
    std::vector<std::string> args;
    for (const auto& arg : c.args) args.push_back(expand(arg, dir.path));
    Startup s = decideStartup(args, expand(c.ownExecutable, dir.path), dir / "home");
    EXPECT_EQ(s.kind, c.kind);
    // decideStartup leaves `line` empty for Watch, so the case's line is compared with the bundle
    // path instead.
    if (c.kind == StartupKind::Watch) EXPECT_EQ(s.config.appPath, expand(c.line, dir.path));
    else EXPECT_EQ(s.line, expand(c.line, dir.path));
}

const std::string kBuilt = "$T/Build/Ostrel.app/Contents/MacOS/OstrelWatchdog";
const std::string kInstalled = "$T/home/Applications/Ostrel.app/Contents/MacOS/OstrelWatchdog";
// No .app folder encloses this path, so a bundle can come only from --app.
const std::string kLoose = "$T/loose/OstrelWatchdog";
const std::string kNotInstalled =
    "OstrelWatchdog: $T/Build/Ostrel.app is not the installed copy; staying out of the way";
// The message names the watchdog's own path, not the --app value, so the cases with a bad --app
// share it with the one that has none.
const std::string kNoApp = "OstrelWatchdog: no app to watch (running from $T/loose/OstrelWatchdog); stopping";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Startups,
    testing::Values(
        StartupCase{"installed_copy_in_home_applications", {"w"}, kInstalled, StartupKind::Watch,
                    "$T/home/Applications/Ostrel.app"},
        StartupCase{"uninstalled_copy_stays_out_of_the_way", {"w"}, kBuilt, StartupKind::Passive, kNotInstalled},
        StartupCase{"app_option_skips_the_installed_rule", {"w", "--app", "$T/Build/Ostrel.app"}, kLoose,
                    StartupKind::Watch, "$T/Build/Ostrel.app"},
        StartupCase{"app_option_last_is_absent", {"w", "--app"}, kBuilt, StartupKind::Passive, kNotInstalled},
        StartupCase{"outside_any_bundle", {"w"}, kLoose, StartupKind::Passive, kNoApp},
        StartupCase{"folder_without_app_extension", {"w", "--app", "$T/Folder"}, kLoose, StartupKind::Passive, kNoApp},
        StartupCase{"bundle_without_identifier", {"w", "--app", "$T/NoId.app"}, kLoose, StartupKind::Passive, kNoApp},
        StartupCase{"bundle_that_does_not_exist", {"w", "--app", "$T/Gone.app"}, kLoose, StartupKind::Passive, kNoApp},
        StartupCase{"print_program", {"w", "--print-app-program", "--app", "$T/Build/Ostrel.app"}, kLoose,
                    StartupKind::PrintProgram, "$T/Build/Ostrel.app/Contents/MacOS/Ostrel"},
        StartupCase{"print_program_without_executable_entry", {"w", "--app", "$T/NoExe.app", "--print-app-program"},
                    kLoose, StartupKind::PrintProgram, "none"},
        StartupCase{"print_program_of_uninstalled_copy_stays_passive", {"w", "--print-app-program"}, kBuilt,
                    StartupKind::Passive, kNotInstalled}));
// clang-format on

TEST(Startup, RelativeAppPathIsTakenFromTheCurrentFolder) {
    TempDir dir;
    makeBundle(dir / "Build/Ostrel.app");
    std::string before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    // The dot step and the trailing slash are there to be cleaned away by absolutePath, as the
    // expected bundle path shows.
    Startup s = decideStartup({"w", "--app", "Build/./Ostrel.app/", "--log", "w.log"}, dir / "loose/w", dir / "home");
    // The current folder belongs to the whole process. It is put back before the first assertion,
    // since a failed ASSERT leaves the test at once and would skip this.
    std::filesystem::current_path(before);
    ASSERT_EQ(s.kind, StartupKind::Watch);
    EXPECT_EQ(s.config.appPath, dir / "Build/Ostrel.app");
    EXPECT_EQ(s.config.logPath, dir / "w.log");
}

TEST(Startup, DefaultsLiveInTheSupportFolderAndOptionsOverrideThem) {
    TempDir dir;
    makeBundle(dir / "home/Applications/Ostrel.app");
    std::string own = dir / "home/Applications/Ostrel.app/Contents/MacOS/OstrelWatchdog";
    Startup plain = decideStartup({"w"}, own, dir / "home");
    ASSERT_EQ(plain.kind, StartupKind::Watch);
    // Spelled out instead of calling appSupportFolder, so that a change of the folder's name fails
    // the test.
    std::string support = dir / "home/Library/Application Support/Ostrel";
    EXPECT_EQ(plain.config.heartbeatPath, support + "/heartbeat");
    EXPECT_EQ(plain.config.quitMarkerPath, support + "/quit-on-purpose");
    EXPECT_EQ(plain.config.logPath, support + "/watchdog.log");
    EXPECT_EQ(plain.config.freezeAfter, 20);
    EXPECT_EQ(plain.config.launchGrace, 30);
    EXPECT_FALSE(plain.config.pretendUnlisted);
    // Comes from the bundle's CFBundleExecutable entry, not from an option.
    EXPECT_EQ(plain.config.appProgramPath, dir / "home/Applications/Ostrel.app/Contents/MacOS/Ostrel");

    Startup given = decideStartup({"w", "--heartbeat", "/x/beat", "--quit-marker", "/x/quit", "--log", "/x/log",
                                   "--freeze-after", "5", "--pretend-unlisted"},
                                  own, dir / "home");
    ASSERT_EQ(given.kind, StartupKind::Watch);
    EXPECT_EQ(given.config.heartbeatPath, "/x/beat");
    EXPECT_EQ(given.config.quitMarkerPath, "/x/quit");
    EXPECT_EQ(given.config.logPath, "/x/log");
    EXPECT_EQ(given.config.freezeAfter, 5);
    // 1.5 times 5 is 7.5, below the floor of 10.
    EXPECT_EQ(given.config.launchGrace, 10);
    EXPECT_TRUE(given.config.pretendUnlisted);
}

}  // namespace
}  // namespace ostrel::watchdog
