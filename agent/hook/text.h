#pragma once
// Text helpers shared by the hook's describers: the whitespace class and line breaks.

#include <string>
#include <string_view>
#include <vector>

#include <unicode/umachine.h>

namespace ostrel::hook {

// Space, tab and the Unicode space separators (general category Zs).
bool isWhitespace(UChar32 c);

// The text without whitespace at either end.
std::string_view trimWhitespace(std::string_view text);

// Splits at every line break (LF, CR, CR LF, VT, FF, U+0085, U+2028, U+2029) and drops
// empty lines.
std::vector<std::string_view> nonEmptyLines(std::string_view text);

}  // namespace ostrel::hook
