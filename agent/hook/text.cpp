#include "agent/hook/text.h"

#include <algorithm>

#include <utf8proc.h>

namespace ostrel::hook {

namespace {

// A sequence of two to four bytes, or an ill-formed one.
Decoded decodeSequence(std::string_view text, size_t offset) {
    auto lead = static_cast<uint8_t>(text[offset]);
    // The range of the second byte shuts out overlong forms, surrogates and code points
    // beyond U+10FFFF; the others are trail bytes of any value.
    size_t length;
    int32_t c;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {-1, offset + 1};
    }
    size_t i = offset + 1;
    for (; i < offset + length; ++i) {
        if (i >= text.size()) return {-1, i};
        auto b = static_cast<uint8_t>(text[i]);
        if (b < low || b > high) return {-1, i};
        c = (c << 6) | (b & 0x3F);
        low = 0x80, high = 0xBF;
    }
    return {c, i};
}

// Most text is ASCII: its bytes are decoded here, where the walks can inline it.
inline Decoded decode(std::string_view text, size_t offset) {
    auto lead = static_cast<uint8_t>(text[offset]);
    if (lead < 0x80) return {lead, offset + 1};
    return decodeSequence(text, offset);
}

struct CodePointRange {
    int32_t first, last;
};

// utf8proc gives every unassigned code point the break class Other, where Unicode gives
// the reserved default-ignorable ones the class Control and keeps the reserved code points
// of the pictograph blocks Extended_Pictographic, so that emoji of later versions still
// join in sequences. Only unassigned code points of these ranges are given stand-ins.
constexpr CodePointRange kReservedControls[] = {
    {0x2065, 0x2065}, {0xFFF0, 0xFFF8}, {0xE0000, 0xE0000}, {0xE0002, 0xE001F}, {0xE0080, 0xE00FF}, {0xE01F0, 0xE0FFF},
};
constexpr CodePointRange kReservedPictographs[] = {{0x1F000, 0x1FAFF}, {0x1FC00, 0x1FFFD}};
constexpr int32_t kAControl = 0x0000;
constexpr int32_t kAPictograph = 0x1F600;
constexpr int32_t kReplacementCharacter = 0xFFFD;

// Ranges in order.
template <size_t N>
bool isIn(const CodePointRange (&ranges)[N], int32_t c) {
    if (c < ranges[0].first || c > ranges[N - 1].last) return false;
    return std::any_of(ranges, ranges + N, [c](CodePointRange r) { return c >= r.first && c <= r.last; });
}

// A code point of the same break class as c, as the break rules should see it. An
// ill-formed sequence is one replacement character.
int32_t breakStandIn(int32_t c) {
    if (c < 0) return kReplacementCharacter;
    if (utf8proc_category(c) != UTF8PROC_CATEGORY_CN) return c;
    if (isIn(kReservedControls, c)) return kAControl;
    if (isIn(kReservedPictographs, c)) return kAPictograph;
    return c;
}

// In six Indic scripts a consonant, a virama and a consonant, with combining marks (of a
// nonzero combining class) and zero-width joiners between, make one character, a conjunct:
// a rule of Unicode 15.1, which utf8proc 2.8 predates. These are the consonants and viramas
// (Indic_Syllabic_Category Consonant and Virama) of Devanagari, Bengali, Gujarati, Oriya,
// Telugu and Malayalam.
constexpr CodePointRange kLinkingConsonants[] = {
    {0x0915, 0x0939}, {0x0958, 0x095F}, {0x0978, 0x097F}, {0x0995, 0x09A8}, {0x09AA, 0x09B0}, {0x09B2, 0x09B2},
    {0x09B6, 0x09B9}, {0x09DC, 0x09DD}, {0x09DF, 0x09DF}, {0x09F0, 0x09F1}, {0x0A95, 0x0AA8}, {0x0AAA, 0x0AB0},
    {0x0AB2, 0x0AB3}, {0x0AB5, 0x0AB9}, {0x0AF9, 0x0AF9}, {0x0B15, 0x0B28}, {0x0B2A, 0x0B30}, {0x0B32, 0x0B33},
    {0x0B35, 0x0B39}, {0x0B5C, 0x0B5D}, {0x0B5F, 0x0B5F}, {0x0B71, 0x0B71}, {0x0C15, 0x0C28}, {0x0C2A, 0x0C39},
    {0x0C58, 0x0C5A}, {0x0D15, 0x0D3A},
};
constexpr CodePointRange kViramas[] = {{0x094D, 0x094D}, {0x09CD, 0x09CD}, {0x0ACD, 0x0ACD},
                                       {0x0B4D, 0x0B4D}, {0x0C4D, 0x0C4D}, {0x0D4D, 0x0D4D}};

enum class Conjunct { None, AfterConsonant, AfterVirama };

// Takes the conjunct rule past c (a stand-in): whether c is a consonant that joins the
// character before it.
bool joinsConjunct(Conjunct& conjunct, int32_t c) {
    if (isIn(kLinkingConsonants, c)) {
        bool joins = conjunct == Conjunct::AfterVirama;
        conjunct = Conjunct::AfterConsonant;
        return joins;
    }
    if (conjunct == Conjunct::None) return false;
    const utf8proc_property_t* property = utf8proc_get_property(c);
    if (isIn(kViramas, c)) conjunct = Conjunct::AfterVirama;
    else if (property->boundclass == UTF8PROC_BOUNDCLASS_ZWJ) return false;
    else if (property->boundclass != UTF8PROC_BOUNDCLASS_EXTEND || property->combining_class == 0)
        conjunct = Conjunct::None;
    return false;
}

// A character boundary is certain on both sides of a code point that neither extends, joins
// nor pairs with a neighbour (a control, a line break, or of the class Other, which holds
// most letters, ideographs and symbols), but for CR LF. An ill-formed sequence is left to
// the break rules.
bool standsAlone(int32_t c) {
    if (c < 0) return false;
    if (c < 0x80) return true;  // no ASCII code point extends or joins
    const utf8proc_property_t* property = utf8proc_get_property(c);
    if (property->category == UTF8PROC_CATEGORY_CN) property = utf8proc_get_property(breakStandIn(c));
    switch (property->boundclass) {
    case UTF8PROC_BOUNDCLASS_OTHER:
    case UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC:
    case UTF8PROC_BOUNDCLASS_CONTROL:
    case UTF8PROC_BOUNDCLASS_CR:
    case UTF8PROC_BOUNDCLASS_LF: return true;
    default: return false;
    }
}

bool isTrailByte(char b) { return (static_cast<uint8_t>(b) & 0xC0) == 0x80; }

// The code point that ends at `end` (-1 for an ill-formed one, taken as its last byte), and
// where it begins; nothing before `start` is looked at.
Decoded decodeBefore(std::string_view text, size_t start, size_t end) {
    size_t lead = end - 1;
    while (lead > start && end - lead < 4 && isTrailByte(text[lead])) --lead;
    Decoded decoded = decode(text.substr(0, end), lead);
    if (decoded.codePoint < 0 || decoded.next != end) return {-1, end - 1};
    return {decoded.codePoint, lead};
}

CharacterPrefix codePointPrefix(std::string_view text, size_t count) {
    CharacterPrefix prefix{0, 0, 0};
    while (prefix.characters < count && prefix.bytes < text.size()) {
        prefix.lastCharacter = prefix.bytes;
        prefix.bytes = decode(text, prefix.bytes).next;
        ++prefix.characters;
    }
    return prefix;
}

// The extended grapheme clusters, by utf8proc's break rules applied to every pair of
// neighbours in order, and the conjunct rule.
CharacterPrefix clusterPrefix(std::string_view text, size_t count) {
    CharacterPrefix prefix{0, 0, 0};
    auto endCharacter = [&](size_t at) {
        prefix.lastCharacter = prefix.bytes;
        prefix.bytes = at;
        ++prefix.characters;
    };
    int32_t state = 0, previous = 0;
    Conjunct conjunct = Conjunct::None;
    for (size_t offset = 0; offset < text.size();) {
        Decoded decoded = decode(text, offset);
        int32_t c = breakStandIn(decoded.codePoint);
        bool joinsConjunctBefore = joinsConjunct(conjunct, c);
        if (offset > 0 && utf8proc_grapheme_break_stateful(previous, c, &state) && !joinsConjunctBefore) {
            endCharacter(offset);
            if (prefix.characters == count) return prefix;
        }
        previous = c;
        offset = decoded.next;
    }
    if (!text.empty()) endCharacter(text.size());
    return prefix;
}

}  // namespace

Decoded decodeAt(std::string_view text, size_t offset) { return decode(text, offset); }

bool isWhitespace(int32_t c) {
    if (c == ' ' || c == '\t') return true;
    if (c < 0x80) return false;
    return utf8proc_category(c) == UTF8PROC_CATEGORY_ZS;
}

std::string_view trimWhitespace(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        Decoded decoded = decode(text, start);
        if (!isWhitespace(decoded.codePoint)) break;
        start = decoded.next;
    }
    size_t end = text.size();
    while (end > start) {
        Decoded decoded = decodeBefore(text, start, end);
        if (!isWhitespace(decoded.codePoint)) break;
        end = decoded.next;
    }
    return text.substr(start, end - start);
}

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t lineStart = 0, i = 0;
    auto endLine = [&](size_t breakStart, size_t breakLength) {
        if (breakStart > lineStart) lines.push_back(text.substr(lineStart, breakStart - lineStart));
        i = breakStart + breakLength;
        lineStart = i;
    };
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::string_view rest = text.substr(i);
        if (c == '\r' && rest.size() > 1 && rest[1] == '\n') endLine(i, 2);
        else if (c == '\n' || c == '\r' || c == '\v' || c == '\f') endLine(i, 1);
        else if (rest.starts_with("\xC2\x85")) endLine(i, 2);
        else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) endLine(i, 3);
        else ++i;
    }
    if (text.size() > lineStart) lines.push_back(text.substr(lineStart));
    return lines;
}

CharacterPrefix characterPrefix(std::string_view text, size_t count) {
    if (count == 0) return {0, 0, 0};
    // Each code point that stands alone is a character of its own, but CR LF, which is one.
    // At the first that may not, the break rules take over from the start.
    CharacterPrefix prefix{0, 0, 0};
    size_t offset = 0;
    while (prefix.characters < count && offset < text.size()) {
        Decoded decoded = decode(text, offset);
        if (!standsAlone(decoded.codePoint)) return clusterPrefix(text, count);
        size_t next = decoded.next;
        if (decoded.codePoint == '\r' && next < text.size() && text[next] == '\n') ++next;
        prefix.lastCharacter = offset;
        prefix.bytes = next;
        ++prefix.characters;
        offset = next;
    }
    // The last character ends where the walk stopped only if what follows cannot join it.
    if (offset < text.size() && !standsAlone(decode(text, offset).codePoint)) return clusterPrefix(text, count);
    return prefix;
}

bool hasMoreCodePointsThan(std::string_view text, size_t count) {
    return codePointPrefix(text, count).bytes < text.size();
}

namespace {
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026, one character
}  // namespace

std::string shortenText(std::string_view text, int limit) {
    std::string flat(text);
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    std::string_view trimmed = trimWhitespace(flat);
    size_t maxCharacters = static_cast<size_t>(std::max(limit, 1));
    // Each character takes at least one byte and one code point: most texts are decided here.
    if (trimmed.size() <= maxCharacters || !hasMoreCodePointsThan(trimmed, maxCharacters)) return std::string(trimmed);
    CharacterPrefix prefix = characterPrefix(trimmed, maxCharacters);
    if (prefix.bytes == trimmed.size()) return std::string(trimmed);
    return std::string(trimmed.substr(0, prefix.lastCharacter)).append(kEllipsis);
}

}  // namespace ostrel::hook
