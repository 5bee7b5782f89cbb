/*
 * Checks a UUID's text by position: 36 characters, hyphens at 8, 13, 18 and 23, upper-case hex
 * digits elsewhere, then the version digit 4 at index 14 and a variant digit at 19.
 */
#pragma once
#include <string>

namespace ostrel::test {

// The canonical upper-case text of a version-4 UUID.
inline bool isUpperCaseUuid4(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'A' || text[19] == 'B');
}

}  // namespace ostrel::test
