#pragma once
// Text as the phone shows it: shortenText, and the whitespace class, line breaks and
// character counts it and the describers rest on.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::hook {

// The most characters of a message the phone shows: a permission's, a question's.
inline constexpr int kMessageLimit = 180;

// Line feeds become spaces, whitespace is trimmed at both ends, and a text longer than
// limit characters (grapheme clusters) is cut to limit - 1 of them and "…".
std::string shortenText(std::string_view text, int limit);

// One step through UTF-8: the code point at an offset before the text's end, or -1 for an
// ill-formed sequence, which then spans its longest start that some well-formed sequence
// shares (at least one byte), and where the next one begins.
struct Decoded {
    int32_t codePoint;
    size_t next;
};
Decoded decodeAt(std::string_view text, size_t offset);

// Space, tab and the Unicode space separators (general category Zs).
bool isWhitespace(int32_t c);

// The text without whitespace at either end.
std::string_view trimWhitespace(std::string_view text);

// Splits at every line break (LF, CR, CR LF, VT, FF, U+0085, U+2028, U+2029) and drops
// empty lines.
std::vector<std::string_view> nonEmptyLines(std::string_view text);

// The start of a text measured in characters (extended grapheme clusters).
struct CharacterPrefix {
    size_t bytes;          // UTF-8 length of the prefix
    size_t characters;     // fewer than asked for when the text is shorter
    size_t lastCharacter;  // where the prefix's last character begins (0 when it has none)
};

// The first `count` characters of text. Code points that can join no neighbour are counted
// one by one; the break rules are only applied when one that may join lies within reach of
// the count.
CharacterPrefix characterPrefix(std::string_view text, size_t count);

// Whether text has more than `count` code points; a cheap upper bound for its characters.
bool hasMoreCodePointsThan(std::string_view text, size_t count);

}  // namespace ostrel::hook
