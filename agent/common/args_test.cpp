/*
 * Checks that an argument matches only as a whole, case-sensitive element: neither a prefix nor
 * the "--name=value" form counts.
 */
#include "agent/common/args.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::common {
namespace {

TEST(Arguments, MatchAnywhereIncludingTheProgramPath) {
    std::vector<std::string_view> args = {"--mcp", "x"};
    EXPECT_TRUE(hasArgument(args, "--mcp"));
    EXPECT_FALSE(hasArgument(args, "--mc"));
    EXPECT_FALSE(hasArgument(std::vector<std::string_view>{"a", "--MCP", "--mcp=1"}, "--mcp"));
}

}  // namespace
}  // namespace ostrel::common
