#pragma once
// Text as the phone shows it: shortenText, and the whitespace class, line breaks and
// character counts it and the describers rest on.

#include <string>
#include <string_view>
#include <vector>

#include <unicode/umachine.h>

namespace ostrel::hook {

// The most characters of a message the phone shows: a permission's, a question's.
inline constexpr int kMessageLimit = 180;

// Line feeds become spaces, whitespace is trimmed at both ends, and a text longer than
// limit characters (grapheme clusters) is cut to limit - 1 of them and "…".
std::string shortenText(std::string_view text, int limit);

// Space, tab and the Unicode space separators (general category Zs).
bool isWhitespace(UChar32 c);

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

// The first `count` characters of text. Runs of ASCII are walked byte by byte; ICU's break
// iterator, costly to create, is only brought in when a non-ASCII character lies within
// reach of the count.
CharacterPrefix characterPrefix(std::string_view text, size_t count);

// Whether text has more than `count` code points; a cheap upper bound for its characters.
bool hasMoreCodePointsThan(std::string_view text, size_t count);

}  // namespace ostrel::hook
