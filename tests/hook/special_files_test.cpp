// Files that a hook run reads, through the built program: a ".git" entry that is not the
// small text file it should be is not read, and gives the folder's own name.

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/print_case.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

// Puts one kind of ".git" entry into a folder named shop-fix, runs the hook program from below it
// and checks the project name in the record. Each case brings a function that creates the entry,
// and gets the temporary folder for link targets. Only a readable worktree pointer leads to
// "shop"; the other entries must give "shop-fix" without an error or a hang.
struct GitEntryCase {
    const char* name;
    std::function<void(const std::string& gitEntry, const TempDir& dir)> make;
    std::string project;
};
using ostrel::test::PrintTo;  // the cases print as their name

// The name is the folder before "/.git/worktrees", so this line gives "shop". The size cases pad
// it with newlines to 65536 bytes, which is still read, and to 65537, which is not.
const std::string kWorktreeLine = "gitdir: /x/shop/.git/worktrees/shop-fix\n";

class GitEntry : public testing::TestWithParam<GitEntryCase> {};

TEST_P(GitEntry, NamesTheProjectWithoutHoldingTheRun) {
    const GitEntryCase& c = GetParam();
    TempDir dir;
    const std::string folder = dir / "shop-fix";
    // The run starts in src, so the program has to climb one level to meet the entry.
    fs::create_directories(folder + "/src");
    c.make(folder + "/.git", dir);
    RunOptions options;
    options.args = {"--event", "SessionStart"};
    options.input = nlohmann::json{{"cwd", folder + "/src"}}.dump();
    // This home folder is not created, which keeps the real one out of the result.
    options.env = {{"OSTREL_AGENT_PRINT", ""}, {"HOME", dir / "home"}};
    // /dev/zero and /dev/urandom never end, and opening a fifo to read can block until a writer
    // comes. The limit turns such a hang into a failed check.
    options.timeoutSeconds = 20;
    RunResult r = runProgram(agentPath(), options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(nlohmann::json::parse(r.out)["project"], c.project);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Entries, GitEntry, testing::Values(
    GitEntryCase{"worktree_file", [](auto& g, auto&) { writeFile(g, kWorktreeLine); }, "shop"},
    GitEntryCase{"link_to_a_worktree_file",
                 [](auto& g, auto& d) { writeFile(d / "pointer", kWorktreeLine); fs::create_symlink(d / "pointer", g); },
                 "shop"},
    GitEntryCase{"worktree_file_of_64_KiB",
                 [](auto& g, auto&) { writeFile(g, kWorktreeLine + std::string(65536 - kWorktreeLine.size(), '\n')); },
                 "shop"},
    GitEntryCase{"worktree_file_over_64_KiB",
                 [](auto& g, auto&) { writeFile(g, kWorktreeLine + std::string(65537 - kWorktreeLine.size(), '\n')); },
                 "shop-fix"},
    GitEntryCase{"link_to_dev_zero", [](auto& g, auto&) { fs::create_symlink("/dev/zero", g); }, "shop-fix"},
    GitEntryCase{"link_to_dev_urandom", [](auto& g, auto&) { fs::create_symlink("/dev/urandom", g); }, "shop-fix"},
    GitEntryCase{"fifo", [](auto& g, auto&) { ASSERT_EQ(mkfifo(g.c_str(), 0600), 0); }, "shop-fix"},
    GitEntryCase{"socket", [](auto& g, auto&) { makeSocketFile(g); }, "shop-fix"},
    GitEntryCase{"directory", [](auto& g, auto&) { fs::create_directory(g); }, "shop-fix"},
    GitEntryCase{"link_to_a_directory",
                 [](auto& g, auto& d) { fs::create_directory(d / "storage"); fs::create_symlink(d / "storage", g); },
                 "shop-fix"}
), caseName);
// clang-format on

}  // namespace
}  // namespace ostrel::test
