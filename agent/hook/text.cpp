#include "agent/hook/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace ostrel::hook {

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

}  // namespace ostrel::hook
