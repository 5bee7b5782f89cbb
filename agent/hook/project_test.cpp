/*
 * Checks projectName on real folder trees, with repositories, worktrees and submodules made by the
 * git command and odd .git files written by hand. Every fixture test runs with HOME inside its own
 * temporary folder, because the upward search for a .git entry stops at the home folder. A name
 * can come from a folder that holds .git, from the gitdir line of a .git file, or from the
 * starting folder when the search finds nothing.
 */
#include "agent/hook/project.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "agent/hook/input.h"
#include "tests/support/temp_dir.h"

namespace ostrel::hook {
namespace {

using test::TempDir;
using test::writeFile;
namespace fs = std::filesystem;

void run(const std::string& command) {
    std::string quiet = command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(quiet.c_str()), 0) << command;
}

// A home folder under a temporary folder, with HOME pointing at it for the test.
class ProjectName : public testing::Test {
protected:
    void SetUp() override {
        // Copied at once, since the setenv below may invalidate the pointer that getenv returned.
        if (const char* old = std::getenv("HOME")) savedHome = old;
        home = tmp / "home/me";
        fs::create_directories(home);
        setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override { setenv("HOME", savedHome.c_str(), 1); }

    void gitInit(const std::string& folder) {
        fs::create_directories(folder);
        // The empty commit gives the later worktree and submodule commands something to check out.
        // Name and email are passed in because the new HOME holds no git configuration.
        run("git -C '" + folder + "' init -q && git -C '" + folder +
            "' -c user.name=t -c user.email=t@t commit -q --allow-empty -m start");
    }

    TempDir tmp;
    std::string home, savedHome;
};

TEST_F(ProjectName, PlainRepositoryFromANestedFolder) {
    gitInit(home + "/dev/shop");
    fs::create_directories(home + "/dev/shop/api/src");
    EXPECT_EQ(projectName(home + "/dev/shop/api/src"), "shop");
    EXPECT_EQ(projectName(home + "/dev/shop"), "shop");
    EXPECT_EQ(projectName(home + "/dev/shop/"), "shop");
    EXPECT_EQ(projectName(home + "/dev/shop/api/../api/./src//"), "shop");
}

TEST_F(ProjectName, LinkedWorktreeNamesTheMainWorkingTree) {
    gitInit(home + "/dev/shop");
    // Leaves a .git file in shop-fix that points to .../dev/shop/.git/worktrees/shop-fix; the part
    // before the marker ends in shop.
    run("git -C '" + home + "/dev/shop' worktree add -q ../shop-fix");
    fs::create_directories(home + "/dev/shop-fix/docs");
    EXPECT_EQ(projectName(home + "/dev/shop-fix"), "shop");
    EXPECT_EQ(projectName(home + "/dev/shop-fix/docs"), "shop");
}

TEST_F(ProjectName, SubmoduleNamesItself) {
    gitInit(tmp / "libsource");
    gitInit(home + "/dev/shop");
    // Git refuses to clone a submodule from a local path unless this setting permits it. The
    // resulting .git file points into .git/modules/lib, which has no worktree marker, so the
    // folder names itself.
    run("git -C '" + home + "/dev/shop' -c protocol.file.allow=always submodule add -q '" + tmp.path +
        "/libsource' lib");
    EXPECT_EQ(projectName(home + "/dev/shop/lib"), "lib");
}

TEST_F(ProjectName, GitFilesWithoutAUsableGitdirLine) {
    struct Case {
        const char* contents;
        const char* expected;
    };
    const Case cases[] = {
        {"no pointer here\n", "repo"},
        {"  gitdir: /x/shop/.git/worktrees/fix\n", "repo"},                         // not at the first character
        {"Gitdir: /x/shop/.git/worktrees/fix\n", "repo"},                           // case-sensitive
        {"gitdir: /x/shop/.git/worktrees/fix\xff\n", "repo"},                       // not UTF-8: unreadable
        {"x\r\ngitdir:\xC2\xA0\t/x/shop/.git/worktrees/fix \n", "shop"},            // trimmed, CR LF lines
        {"x\xE2\x80\xA8gitdir: /x/a/.git/worktrees/f/.git/worktrees/g", "a"},       // U+2028, first marker
        {"gitdir: ../.git/modules/lib\ngitdir: /x/shop/.git/worktrees/f", "repo"},  // first line decides
    };
    for (const Case& c : cases) {
        fs::remove_all(home + "/repo");
        writeFile(home + "/repo/.git", c.contents);
        fs::create_directories(home + "/repo/sub");
        EXPECT_EQ(projectName(home + "/repo/sub"), c.expected) << c.contents;
    }
}

TEST_F(ProjectName, GitFifoDoesNotHoldTheRun) {
    fs::create_directories(home + "/repo");
    // Opening a FIFO for reading blocks until a writer comes, and here none ever does.
    ASSERT_EQ(mkfifo((home + "/repo/.git").c_str(), 0600), 0);
    EXPECT_EQ(projectName(home + "/repo"), "repo");
}

TEST_F(ProjectName, HomeAndRootEndTheSearch) {
    fs::create_directories(home + "/.git");  // the home folder is never examined
    // Lies above the home folder, so a search that went past home would answer "home" instead of
    // "a".
    fs::create_directories(tmp / "home/.git");
    fs::create_directories(home + "/notes/a");
    EXPECT_EQ(projectName(home + "/notes/a"), "a");
    EXPECT_EQ(projectName(home), "me");
    EXPECT_EQ(projectName("/"), "/");
    EXPECT_EQ(projectName(""), "");
}

TEST_F(ProjectName, AtMostEightFoldersExamined) {
    std::string root = tmp / "outside/repo";
    fs::create_directories(root + "/.git");
    // From folder 7 the eight examined are 7 down to 1 and then repo. From folder 8 they are 8
    // down to 1, so repo is not reached and the start gives the name.
    std::string seven = root + "/1/2/3/4/5/6/7";
    fs::create_directories(seven + "/8");
    EXPECT_EQ(projectName(seven), "repo");
    EXPECT_EQ(projectName(seven + "/8"), "8");
}

}  // namespace
}  // namespace ostrel::hook
