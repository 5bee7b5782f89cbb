// Character counting and cutting against Unicode's own test data for extended grapheme
// clusters: every line of GraphemeBreakTest.txt lists code points with the boundaries
// between them ("÷" a break, "×" none).

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include "agent/hook/describe.h"
#include "agent/hook/text.h"

namespace ostrel::hook {
namespace {

constexpr const char* kTestData = "/usr/share/unicode/auxiliary/GraphemeBreakTest.txt";

struct BreakLine {
    std::string text;                 // UTF-8
    std::vector<size_t> clusterEnds;  // byte offset after each cluster
    bool hasLineFeed = false;
    std::string source;
};

// "÷ 0020 × 0308 ÷ 0020 ÷	#  ..." → the text and where its clusters end.
std::optional<BreakLine> parseLine(const std::string& line) {
    std::string data = line.substr(0, line.find('#'));
    std::istringstream fields(data);
    BreakLine parsed;
    parsed.source = line;
    std::string field;
    bool sawCodePoint = false;
    while (fields >> field) {
        if (field == "\xC3\xB7") {  // ÷
            if (sawCodePoint) parsed.clusterEnds.push_back(parsed.text.size());
        } else if (field != "\xC3\x97") {  // × joins
            auto c = static_cast<UChar32>(std::stoul(field, nullptr, 16));
            if (c == '\n') parsed.hasLineFeed = true;
            char bytes[4];
            int32_t length = 0;
            UBool error = false;
            U8_APPEND(reinterpret_cast<uint8_t*>(bytes), length, 4, c, error);
            if (error) return std::nullopt;
            parsed.text.append(bytes, static_cast<size_t>(length));
            sawCodePoint = true;
        }
    }
    if (!sawCodePoint) return std::nullopt;
    return parsed;
}

std::vector<BreakLine> readTestData() {
    std::ifstream file(kTestData);
    std::vector<BreakLine> lines;
    std::string line;
    while (std::getline(file, line))
        if (auto parsed = parseLine(line)) lines.push_back(*parsed);
    return lines;
}

class GraphemeBreaks : public testing::Test {
protected:
    static void SetUpTestSuite() { lines = new std::vector<BreakLine>(readTestData()); }
    static void TearDownTestSuite() { delete lines; }
    void SetUp() override { ASSERT_GT(lines->size(), 500u) << "no test data in " << kTestData; }
    static std::vector<BreakLine>* lines;
};
std::vector<BreakLine>* GraphemeBreaks::lines = nullptr;

TEST_F(GraphemeBreaks, PrefixesEndAtEveryBoundary) {
    for (const auto& line : *lines) {
        size_t count = line.clusterEnds.size();
        CharacterPrefix whole = characterPrefix(line.text, SIZE_MAX);
        EXPECT_EQ(whole.characters, count) << line.source;
        EXPECT_EQ(whole.bytes, line.text.size()) << line.source;
        for (size_t n = 1; n <= count; ++n) {
            CharacterPrefix prefix = characterPrefix(line.text, n);
            EXPECT_EQ(prefix.characters, n) << line.source;
            EXPECT_EQ(prefix.bytes, line.clusterEnds[n - 1]) << "n=" << n << ": " << line.source;
            EXPECT_EQ(prefix.lastCharacter, n == 1 ? 0 : line.clusterEnds[n - 2]) << "n=" << n << ": " << line.source;
        }
    }
}

// Controls break on both sides, so "\x01" around a text leaves its clusters as they are
// and keeps shortenText from trimming it. A line feed becomes a space, which would join a
// following accent: those lines are covered by the prefix test above.
TEST_F(GraphemeBreaks, ShortenTextCutsOnlyAtBoundaries) {
    const std::string kEllipsis = "\xE2\x80\xA6";
    for (const auto& line : *lines) {
        if (line.hasLineFeed) continue;
        std::string wrapped = "\x01" + line.text + "\x01";
        int characters = static_cast<int>(line.clusterEnds.size()) + 2;
        EXPECT_EQ(shortenText(wrapped, characters), wrapped) << line.source;
        EXPECT_EQ(shortenText(wrapped, 1), kEllipsis) << line.source;
        for (int limit = 2; limit < characters; ++limit) {
            std::string kept = "\x01" + line.text.substr(0, limit == 2 ? 0 : line.clusterEnds[limit - 3]);
            EXPECT_EQ(shortenText(wrapped, limit), kept + kEllipsis) << "limit=" << limit << ": " << line.source;
        }
    }
}

}  // namespace
}  // namespace ostrel::hook
