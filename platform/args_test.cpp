/*
 * Runs both argument lookups over fixed lists, pairing each name with whether it is present and
 * which value follows it. Near misses such as "--mcp=1" and "--mc" show that neither a prefix nor
 * another case counts as a match.
 */
#include "platform/args.h"

#include <vector>

#include <gtest/gtest.h>

namespace ostrel::platform {
namespace {

TEST(Arguments, MatchedByExactTextAnywhere) {
    const std::vector<std::string_view> args = {"/bin/tool", "--from", "codex", "--MCP",
                                                "--mcp=1",   "--from", "x",     "--event"};
    // A value is whatever comes next, even if it looks like an option: "--MCP" yields "--mcp=1".
    // "--event" is present but last, so it has no value.
    const struct {
        std::string_view name;
        bool present;
        std::optional<std::string_view> value;
    } cases[] = {
        {"/bin/tool", true, "--from"},  // the program path is an argument like any other
        {"--from", true, "codex"},      // the first occurrence gives the value
        {"--mcp", false, std::nullopt}, {"--MCP", true, "--mcp=1"}, {"--event", true, std::nullopt},  // last: no value
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasArgument(args, c.name), c.present) << c.name;
        EXPECT_EQ(argumentValue(args, c.name), c.value) << c.name;
    }
    // An empty list is valid input and holds no name.
    EXPECT_FALSE(hasArgument({}, "--mcp"));
    EXPECT_FALSE(argumentValue({}, "--mcp"));
}

TEST(Arguments, MatchAnywhereIncludingTheProgramPath) {
    std::vector<std::string_view> args = {"--mcp", "x"};
    EXPECT_TRUE(hasArgument(args, "--mcp"));
    EXPECT_FALSE(hasArgument(args, "--mc"));
    EXPECT_FALSE(hasArgument(std::vector<std::string_view>{"a", "--MCP", "--mcp=1"}, "--mcp"));
}

}  // namespace
}  // namespace ostrel::platform
