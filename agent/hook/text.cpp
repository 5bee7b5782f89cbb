#include "agent/hook/text.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace ostrel::hook {

namespace {

// A character boundary is certain on both sides of a code point that neither extends, joins
// nor pairs with a neighbour (a control, a line break, or of the class Other, which holds
// most letters, ideographs and symbols), but for CR LF. An ill-formed sequence is left to
// the break iterator.
bool standsAlone(UChar32 c) {
    if (c < 0) return false;
    if (c < 0x80) return true;  // no ASCII code point extends or joins
    switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_OTHER:
    case U_GCB_CONTROL:
    case U_GCB_CR:
    case U_GCB_LF: return true;
    default: return false;
    }
}

// ICU's offsets are 32-bit; a text of 2 GiB is far beyond anything a hook carries.
std::string_view within32BitOffsets(std::string_view text) {
    return text.substr(0, std::min<size_t>(text.size(), INT32_MAX));
}

// Created on first need and kept: creating it loads break rules and costs far more than a
// whole ordinary hook run.
UBreakIterator* characterBreaks() {
    static const std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* opened = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status)) opened = nullptr;
        return std::unique_ptr<UBreakIterator, decltype(&ubrk_close)>(opened, &ubrk_close);
    }();
    return iterator.get();
}

// Code points stand in for characters only if the break rules cannot be loaded; a cut
// then still never splits a code point.
CharacterPrefix codePointPrefix(std::string_view text, size_t count) {
    text = within32BitOffsets(text);
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size()), offset = 0;
    CharacterPrefix prefix{0, 0, 0};
    while (prefix.characters < count && offset < length) {
        prefix.lastCharacter = static_cast<size_t>(offset);
        UChar32 c;
        U8_NEXT(s, offset, length, c);
        ++prefix.characters;
    }
    prefix.bytes = static_cast<size_t>(offset);
    return prefix;
}

CharacterPrefix clusterPrefix(std::string_view text, size_t count) {
    text = within32BitOffsets(text);
    UBreakIterator* breaks = characterBreaks();
    if (breaks == nullptr) return codePointPrefix(text, count);
    UErrorCode status = U_ZERO_ERROR;
    UText utf8 = UTEXT_INITIALIZER;
    utext_openUTF8(&utf8, text.data(), static_cast<int64_t>(text.size()), &status);
    ubrk_setUText(breaks, &utf8, &status);
    if (U_FAILURE(status)) {
        utext_close(&utf8);
        return codePointPrefix(text, count);
    }
    CharacterPrefix prefix{0, 0, 0};
    while (prefix.characters < count) {
        int32_t next = ubrk_next(breaks);
        if (next == UBRK_DONE) break;
        prefix.lastCharacter = prefix.bytes;
        prefix.bytes = static_cast<size_t>(next);
        ++prefix.characters;
    }
    utext_close(&utf8);
    return prefix;
}

}  // namespace

bool isWhitespace(UChar32 c) {
    if (c == ' ' || c == '\t') return true;
    if (c < 0x80) return false;
    return u_charType(c) == U_SPACE_SEPARATOR;
}

std::string_view trimWhitespace(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (!isWhitespace(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, start, previous, c);
        if (!isWhitespace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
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
    text = within32BitOffsets(text);
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size()), offset = 0;
    // Each code point that stands alone is a character of its own, but CR LF, which is one.
    // At the first that may not, the break iterator takes over from the start.
    CharacterPrefix prefix{0, 0, 0};
    while (prefix.characters < count && offset < length) {
        int32_t next = offset;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (!standsAlone(c)) return clusterPrefix(text, count);
        if (c == '\r' && next < length && s[next] == '\n') ++next;
        prefix.lastCharacter = static_cast<size_t>(offset);
        prefix.bytes = static_cast<size_t>(next);
        ++prefix.characters;
        offset = next;
    }
    // The last character ends where the walk stopped only if what follows cannot join it.
    if (offset < length) {
        UChar32 following;
        U8_NEXT(s, offset, length, following);
        if (!standsAlone(following)) return clusterPrefix(text, count);
    }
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
