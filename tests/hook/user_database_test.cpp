// Without HOME, the hook finds the app's socket under the home the passwd file gives this
// user: a passwd file of the test's own, in a mount namespace of the agent's.

#include <gtest/gtest.h>
#include <string>

#include "tests/support/stand_in_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_database.h"

namespace ostrel::test {
namespace {

const nlohmann::json kAllowsEveryPermission = {{"kinds", {{"permission", {{"answer", {{"decision", "allow"}}}}}}},
                                               {"default", {{"close", true}}}};

std::string socketUnder(const std::string& home) { return home + "/Library/Application Support/Ostrel/agent.sock"; }

// Lines that bring in another source's users (NIS) name nobody here, and a home field that is
// empty or relative names no one folder: it is never taken from the working folder.
TEST(UserDatabase, OnlyThisUsersOwnLineWithAnAbsoluteHomeNamesTheHome) {
    if (std::string why = privateUserDatabaseUnavailable(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const std::string home = dir / "home", work = dir / "work";
    struct Case {
        const char* name;
        std::string passwd;
        bool reachesHome;
    };
    const Case cases[] = {
        {"compat lines before root's own", "+::::::\n+\n-root::::::\nroot:x:0:0:root:" + home + ":/bin/sh\n", true},
        {"root's home field empty", "root:x:0:0:root::/bin/sh\n", false},
        {"root's home field relative", "root:x:0:0:root:.:/bin/sh\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "passwd", c.passwd);
        StandInApp atHome(kAllowsEveryPermission, socketUnder(home));
        StandInApp inWork(kAllowsEveryPermission, socketUnder(work));
        RunOptions options;
        std::vector<std::string> words = withUserDatabase(dir / "passwd");
        words.insert(words.end(), {agentPath(), "--from", "claude"});
        options.args.assign(words.begin() + 1, words.end());
        options.input = fixture("claude", "PermissionRequest--Bash");
        options.env = {{"HOME", std::nullopt}, {"OSTREL_AGENT_SOCKET", std::nullopt}, {"OSTREL_AGENT_PRINT", std::nullopt},
                       {"DISPLAY", std::nullopt}};
        options.cwd = work;
        options.timeoutSeconds = 20;
        RunResult r = runProgram(words[0], options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(atHome.requests().size(), c.reachesHome ? 1u : 0u);
        EXPECT_EQ(inWork.requests().size(), 0u);
    }
}

}  // namespace
}  // namespace ostrel::test
