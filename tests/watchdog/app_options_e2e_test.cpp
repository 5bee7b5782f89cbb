// The stand-in app's command line: help, and every argument it does not know, are answered
// at once and touch nothing, so that a guess never starts an app serving the home folder.

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/print_case.h"
#include "tests/watchdog/watched_app.h"

namespace ostrel::test {
namespace {

struct ArgsCase {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out;  // how standard output begins
    std::string err;  // how standard error begins
};
using ostrel::test::PrintTo;  // the cases print as their name

class StandInAppCommandLine : public testing::TestWithParam<ArgsCase> {};

TEST_P(StandInAppCommandLine, AnswersAtOnceAndTouchesNothing) {
    const ArgsCase& c = GetParam();
    TempDir home;
    RunOptions options;
    options.args = c.args;
    options.env["HOME"] = home.path;
    options.cwd = home.path;
    options.timeoutSeconds = 10;
    RunResult r = runProgram(standInAppPath(), options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    if (c.status == 0) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("\nusage: Ostrel "), std::string::npos) << r.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(home.path)) << "it started serving";
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, StandInAppCommandLine,
    testing::Values(
        ArgsCase{"Help", {"--help"}, 0, "usage: Ostrel [--socket PATH]", ""},
        ArgsCase{"ShortHelp", {"-h"}, 0, "usage: Ostrel [--socket PATH]", ""},
        ArgsCase{"HelpAfterOptions", {"--heartbeat-every", "1", "--help"}, 0, "usage: Ostrel ", ""},
        ArgsCase{"UnknownOption", {"--verbose"}, 2, "", "Ostrel: unknown option --verbose\n"},
        ArgsCase{"UnknownShortOption", {"--interactive", "-v"}, 2, "", "Ostrel: unknown option -v\n"},
        ArgsCase{"OptionWithItsValueJoined", {"--socket=/tmp/x"}, 2, "", "Ostrel: unknown option --socket=/tmp/x\n"},
        ArgsCase{"OptionWithoutItsValue", {"--socket"}, 2, "", "Ostrel: option --socket needs a value\n"},
        ArgsCase{"StrayArgument", {"agent.sock"}, 2, "", "Ostrel: unexpected argument agent.sock\n"}),
    caseName);

// Whatever the heartbeat period, the app keeps its heartbeat and ends when told to.
TEST(StandInAppCommandLine, AnyHeartbeatPeriodKeepsTheAppResponsive) {
    for (const char* period : {"1e300", "inf", "nan", "-1", "0", "abc", "1e15"}) {
        SCOPED_TRACE(period);
        TempDir dir;
        RunOptions options;
        options.args = {"--socket",      dir / "agent.sock", "--heartbeat",       dir / "heartbeat",
                        "--quit-marker", dir / "quit",       "--heartbeat-every", period};
        options.env["HOME"] = dir.path;
        Started app = startProgram(standInAppPath(), options);
        for (int i = 0; i < 200 && !std::filesystem::exists(dir / "heartbeat"); ++i) usleep(10000);
        EXPECT_TRUE(std::filesystem::exists(dir / "heartbeat"));
        kill(app.pid, SIGTERM);
        RunResult r = finishProgram(app, "", 5);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0);
    }
}

}  // namespace
}  // namespace ostrel::test
