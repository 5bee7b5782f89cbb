#include "agent/hook/text.h"

#include <gtest/gtest.h>

namespace ostrel::hook {

TEST(Text, TrimsSpaceTabAndSpaceSeparators) {
    EXPECT_EQ(trimWhitespace(" \t\xC2\xA0x y\xE3\x80\x80\t"), "x y");  // NBSP, ideographic space
    EXPECT_EQ(trimWhitespace("\nx\n"), "\nx\n");                       // line feeds are not in the class
    EXPECT_EQ(trimWhitespace("\xE2\x80\x83"), "");                     // em space alone
    EXPECT_EQ(trimWhitespace(""), "");
}

TEST(Text, SplitsAtEveryLineBreak) {
    std::string text = "a\nb\rc\r\nd\ve\ff\xC2\x85g\xE2\x80\xA8h\xE2\x80\xA9i\n\n\r\nj";
    std::vector<std::string_view> expected = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    EXPECT_EQ(nonEmptyLines(text), expected);
    EXPECT_TRUE(nonEmptyLines("\n\r\n").empty());
}

}  // namespace ostrel::hook
