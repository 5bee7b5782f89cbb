// findAgentPid against real process chains: links to a shell, named like the wrappers an
// agent may start the hook through, each running the next one as a child.

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/print_case.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {
namespace {

namespace fs = std::filesystem;

struct ChainCase {
    const char* name;
    std::vector<std::string> chain;  // command names, outermost first
    int expectedIndex;               // which member answers: -1 is this test process
};
using ostrel::test::PrintTo;  // the cases print as their name

class AgentPid : public testing::TestWithParam<ChainCase> {};

TEST_P(AgentPid, SkipsShellWrappers) {
    const ChainCase& c = GetParam();
    TempDir tmp;
    for (const std::string& name : c.chain)
        if (!fs::exists(tmp / name)) fs::create_symlink("/bin/sh", tmp / name);

    // Each shell runs the rest of the argument list as a child ("; exit" keeps it from
    // replacing itself with the last command).
    RunOptions options;
    std::string script = "\"$0\" \"$@\"; exit $?";
    for (size_t i = 1; i < c.chain.size(); ++i) {
        options.args.insert(options.args.end(), {"-c", script, tmp / c.chain[i]});
    }
    options.args.insert(options.args.end(), {"-c", script, agentPath(), "--event", "SessionStart"});
    options.input = "{}";
    options.env = {{"OSTREL_AGENT_PRINT", ""}};

    Started started = startProgram(tmp / c.chain.front(), options);
    pid_t outermost = started.pid;
    RunResult r = finishProgram(started, options.input, 30);
    ASSERT_EQ(r.status, 0) << r.err;
    auto record = nlohmann::json::parse(r.out);
    if (c.expectedIndex == -1) EXPECT_EQ(record["agentPid"], getpid());
    else EXPECT_EQ(record["agentPid"], outermost);  // only the outermost one's id is known here
}

INSTANTIATE_TEST_SUITE_P(
    Chains, AgentPid,
    testing::Values(ChainCase{"not_a_wrapper", {"node"}, 0}, ChainCase{"one_zsh", {"zsh"}, -1},
                    ChainCase{"agent_above_wrappers", {"node", "zsh", "login"}, 0},
                    ChainCase{"every_wrapper_name", {"env", "fish", "dash"}, -1},
                    ChainCase{"four_wrappers", {"sh", "bash", "sh", "zsh"}, -1},
                    ChainCase{"five_wrappers_give_the_parent_of_the_fourth", {"sh", "sh", "sh", "sh", "sh"}, 0},
                    ChainCase{"names_are_exact", {"zsh5"}, 0}),
    caseName);

}  // namespace
}  // namespace ostrel::test
