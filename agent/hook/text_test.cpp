#include "agent/hook/text.h"

#include <gtest/gtest.h>

namespace ostrel::hook {

TEST(Text, TrimsSpaceTabAndSpaceSeparators) {
    EXPECT_EQ(trimWhitespace(" \t\xC2\xA0x y\xE3\x80\x80\t"), "x y");  // NBSP, ideographic space
    EXPECT_EQ(trimWhitespace("\nx\n"), "\nx\n");                       // line feeds are not in the class
    EXPECT_EQ(trimWhitespace("\xE2\x80\x83"), "");                     // em space alone
    EXPECT_EQ(trimWhitespace(""), "");
}

// An ill-formed sequence ends before the first byte that no well-formed sequence could
// have there, so the text after it is read as it is.
TEST(Text, DecodesUtf8AndStepsOverIllFormedSequences) {
    struct {
        std::string_view bytes;
        int32_t codePoint;
        size_t next;
    } cases[] = {
        {"a", 'a', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x80\xA6", 0x2026, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\x80", -1, 1},              // a trail byte alone
        {"\xC0\xAF", -1, 1},          // overlong
        {"\xE0\x9F\xBF", -1, 1},      // overlong
        {"\xED\xA0\x80", -1, 1},      // a surrogate
        {"\xF4\x90\x80\x80", -1, 1},  // beyond U+10FFFF
        {"\xF5\x80\x80\x80", -1, 1},  // no lead byte
        {"\xE2\x80", -1, 2},          // cut short at the end
        {"\xF0\x9F\x98"
         "a",
         -1, 3},                      // cut short before a letter
        {"\xE2\xE2\x80\xA6", -1, 1},  // a new lead byte ends the sequence
    };
    for (const auto& c : cases) {
        Decoded decoded = decodeAt(c.bytes, 0);
        EXPECT_EQ(decoded.codePoint, c.codePoint) << testing::PrintToString(c.bytes);
        EXPECT_EQ(decoded.next, c.next) << testing::PrintToString(c.bytes);
    }
}

TEST(Text, TrimmingStopsAtIllFormedSequences) {
    EXPECT_EQ(trimWhitespace(" \xE3\x80\x80\x80 "), "\x80");                  // ideographic space, a stray trail byte
    EXPECT_EQ(trimWhitespace("\xE3\x80 x \x80\x80"), "\xE3\x80 x \x80\x80");  // a cut-short space is no space
    EXPECT_EQ(shortenText("\xF0\x9F\x98"
                          "abc",
                          3),
              "\xF0\x9F\x98"
              "a\xE2\x80\xA6");  // a cut-short emoji is one character
}

TEST(Text, SplitsAtEveryLineBreak) {
    std::string text = "a\nb\rc\r\nd\ve\ff\xC2\x85g\xE2\x80\xA8h\xE2\x80\xA9i\n\n\r\nj";
    std::vector<std::string_view> expected = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    EXPECT_EQ(nonEmptyLines(text), expected);
    EXPECT_TRUE(nonEmptyLines("\n\r\n").empty());
}

}  // namespace ostrel::hook
