/*
 * Pins the textual clean-up: dot segments and surplus slashes go, ".." stops at the root, and a
 * relative path starts from the current folder.
 */
#include "agent/common/paths.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace ostrel::common {
namespace {

namespace fs = std::filesystem;

TEST(StandardizedPath, ResolvesTextually) {
    EXPECT_EQ(standardizedPath("/a/./b/../c/"), "/a/c");
    EXPECT_EQ(standardizedPath("/../.."), "/");
    EXPECT_EQ(standardizedPath("//a//b"), "/a/b");
    EXPECT_EQ(standardizedPath("x"), fs::current_path().string() + "/x");
}

}  // namespace
}  // namespace ostrel::common
