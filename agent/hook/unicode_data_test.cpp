// Character counting, cutting and classes against Unicode's own data: every line of
// GraphemeBreakTest.txt lists code points with the boundaries between them ("÷" a break,
// "×" none), and the property files give every code point its classes.

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <utf8proc.h>

#include "agent/hook/describe.h"
#include "agent/hook/text.h"

namespace ostrel::hook {
namespace {

std::string utf8(utf8proc_int32_t c) {
    utf8proc_uint8_t bytes[4];
    auto length = utf8proc_encode_char(c, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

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
            auto c = static_cast<utf8proc_int32_t>(std::stoul(field, nullptr, 16));
            if (c == '\n') parsed.hasLineFeed = true;
            if (!utf8proc_codepoint_valid(c)) return std::nullopt;
            parsed.text += utf8(c);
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

constexpr utf8proc_int32_t kLastCodePoint = 0x10FFFF;

// The code points whose value in a property file of /usr/share/unicode (lines such as
// "0915..0939    ; Consonant # ...") passes `matches`.
std::vector<bool> codePointsWhere(const std::string& file, const std::function<bool(std::string_view)>& matches) {
    std::vector<bool> set(kLastCodePoint + 1);
    std::ifstream in("/usr/share/unicode/" + file);
    if (!in) ADD_FAILURE() << "no Unicode data in /usr/share/unicode/" << file;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        size_t semicolon = line.find(';');
        if (semicolon == std::string::npos) continue;
        std::string value = line.substr(semicolon + 1);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of(' ') + 1);
        if (!matches(value)) continue;
        size_t dots = line.find("..");
        auto first = std::stoul(line.substr(0, std::min(dots, semicolon)), nullptr, 16);
        auto last = dots < semicolon ? std::stoul(line.substr(dots + 2, semicolon), nullptr, 16) : first;
        for (auto c = first; c <= last; ++c) set[c] = true;
    }
    return set;
}

std::vector<bool> codePointsWithOneOf(const std::string& file, std::initializer_list<std::string_view> values) {
    return codePointsWhere(
        file, [&](std::string_view value) { return std::find(values.begin(), values.end(), value) != values.end(); });
}

struct CodePointCheck {
    std::string name;
    std::function<bool(utf8proc_int32_t)> actual, expected;
};

// Every code point (but the surrogates, which UTF-8 cannot hold) against each check.
void expectForEveryCodePoint(const std::vector<CodePointCheck>& checks) {
    for (const auto& check : checks) {
        std::vector<utf8proc_int32_t> wrong;
        for (utf8proc_int32_t c = 0; c <= kLastCodePoint; ++c)
            if (utf8proc_codepoint_valid(c) && check.actual(c) != check.expected(c)) wrong.push_back(c);
        std::ostringstream first;
        for (size_t i = 0; i < std::min<size_t>(wrong.size(), 8); ++i)
            first << std::hex << std::uppercase << " U+" << wrong[i];
        EXPECT_TRUE(wrong.empty()) << check.name << ": " << wrong.size() << " code points, such as" << first.str();
    }
}

bool isOneCharacter(const std::string& text) { return characterPrefix(text, SIZE_MAX).characters == 1; }

// Each code point beside one of each kind that joins, breaks or pairs, including the code
// points not yet assigned (the reserved pictographs and controls) and the consonants that
// make conjuncts.
TEST(CharacterClasses, EveryCodePointJoinsItsNeighboursAsItsPropertiesSay) {
    const std::string kBreakProperty = "auxiliary/GraphemeBreakProperty.txt";
    auto controls = codePointsWithOneOf(kBreakProperty, {"Control", "CR", "LF"});
    auto joiners = codePointsWithOneOf(kBreakProperty, {"Extend", "ZWJ", "SpacingMark"});
    auto prepends = codePointsWithOneOf(kBreakProperty, {"Prepend"});
    auto extends = codePointsWithOneOf(kBreakProperty, {"Extend"});
    auto zeroWidthJoiners = codePointsWithOneOf(kBreakProperty, {"ZWJ"});
    auto pictographs = codePointsWithOneOf("emoji/emoji-data.txt", {"Extended_Pictographic"});
    auto combining =
        codePointsWhere("extracted/DerivedCombiningClass.txt", [](std::string_view v) { return v != "0"; });
    auto consonants = codePointsWithOneOf("IndicSyllabicCategory.txt", {"Consonant"});
    auto conjunctScripts =
        codePointsWithOneOf("Scripts.txt", {"Devanagari", "Bengali", "Gujarati", "Oriya", "Telugu", "Malayalam"});

    const std::string kAcute = "\xCC\x81", kEmojiJoiner = "\xF0\x9F\x98\x80\xE2\x80\x8D";
    const std::string kKa = "\xE0\xA4\x95", kVirama = "\xE0\xA5\x8D";  // Devanagari
    auto joined = [](std::string before, std::string after) {
        return [=](utf8proc_int32_t c) { return isOneCharacter(before + utf8(c) + after); };
    };
    expectForEveryCodePoint({
        {"before a combining accent", joined("", kAcute), [&](auto c) { return !controls[c]; }},
        {"after a letter", joined("a", ""), [&](auto c) { return joiners[c]; }},
        {"before a letter", joined("", "a"), [&](auto c) { return prepends[c]; }},
        {"after an emoji and a zero-width joiner", joined(kEmojiJoiner, ""),
         [&](auto c) { return pictographs[c] || joiners[c]; }},
        {"after a consonant and a virama", joined(kKa + kVirama, ""),
         [&](auto c) { return joiners[c] || (consonants[c] && conjunctScripts[c]); }},
        {"between a consonant and a virama before a consonant", joined(kKa, kVirama + kKa),
         [&](auto c) { return (extends[c] && combining[c]) || zeroWidthJoiners[c]; }},
    });
}

TEST(CharacterClasses, WhitespaceIsTabAndTheSpaceSeparators) {
    auto separators = codePointsWithOneOf("extracted/DerivedGeneralCategory.txt", {"Zs"});
    expectForEveryCodePoint({{"whitespace", isWhitespace, [&](auto c) { return c == '\t' || separators[c]; }}});
}

// A server's name is shown when it holds upper case: Unicode's Uppercase property, which
// adds Other_Uppercase (Roman numerals, circled capitals) to the letters of category Lu.
TEST(CharacterClasses, AServerNameIsShownByTheUppercaseProperty) {
    auto uppercase = codePointsWithOneOf("DerivedCoreProperties.txt", {"Uppercase"});
    simdjson::dom::parser parser;
    auto none = json::parseObject(parser, "{}");
    ASSERT_TRUE(none);
    auto shown = [&](utf8proc_int32_t c) {
        return activityLabel("mcp__" + utf8(c) + "__search", *none) != "Using a Tool";
    };
    expectForEveryCodePoint({{"upper case", shown, [&](auto c) { return bool(uppercase[c]); }}});
}

}  // namespace
}  // namespace ostrel::hook
