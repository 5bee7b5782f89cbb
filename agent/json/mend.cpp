#include "agent/json/mend.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <simdjson.h>

namespace ostrel::json {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kReplacementEscape = "fffd";

std::optional<unsigned> hexDigit(char c) {
    if (c >= '0' && c <= '9') return unsigned(c - '0');
    if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
    return std::nullopt;
}

// The code unit of the \uXXXX escape whose backslash is at `at`, when there is one.
std::optional<unsigned> escapedUnit(std::string_view text, size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        auto digit = hexDigit(text[i]);
        if (!digit) return std::nullopt;
        unit = unit * 16 + *digit;
    }
    return unit;
}

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Calls `outside(at)` for each byte outside strings, from `from`; returns what `outside`
// returns (the next offset to look at). Escapes inside strings go to `escape(at)`, which
// returns how many bytes the escape takes.
template <typename Outside, typename Escape>
void scan(std::string_view text, size_t from, Outside outside, Escape escape) {
    bool inString = false;
    for (size_t at = from; at < text.size();) {
        char c = text[at];
        if (!inString) {
            if (c == '"') {
                inString = true;
                ++at;
            } else {
                at = outside(at);
            }
        } else if (c == '"') {
            inString = false;
            ++at;
        } else if (c == '\\') {
            at += escape(at);
        } else {
            ++at;
        }
    }
}

// The number grammar of RFC 8259: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isNumber(std::string_view token) {
    size_t at = 0;
    auto digits = [&] {
        size_t start = at;
        while (at < token.size() && token[at] >= '0' && token[at] <= '9') ++at;
        return at > start;
    };
    if (at < token.size() && token[at] == '-') ++at;
    if (at < token.size() && token[at] == '0') ++at;
    else if (!digits()) return false;
    if (at < token.size() && token[at] == '.') {
        ++at;
        if (!digits()) return false;
    }
    if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
        ++at;
        if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
        if (!digits()) return false;
    }
    return at == token.size();
}

// Whether simdjson holds this number, asked of simdjson itself.
bool simdjsonHolds(std::string_view number) {
    thread_local simdjson::dom::parser parser;
    simdjson::dom::element value;
    return parser.parse(number.data(), number.size(), true).get(value) == simdjson::SUCCESS;
}

// A number simdjson holds, near the given one and no longer than it.
std::string nearNumber(std::string_view number) {
    const std::string text(number);
    const double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value)) return value < 0 ? "-1e308" : "1e308";
    for (int precision = 16; precision >= 0; --precision) {
        char digits[40];
        int length = std::snprintf(digits, sizeof digits, "%.*e", precision, value);
        if (length > 0 && size_t(length) <= number.size() && simdjsonHolds({digits, size_t(length)}))
            return std::string(digits, size_t(length));
    }
    return "0";
}

}  // namespace

std::string mendedText(std::string_view text) {
    std::string mended(text);
    size_t from = 0;
    if (mended.starts_with(kByteOrderMark)) {
        mended.replace(0, kByteOrderMark.size(), kByteOrderMark.size(), ' ');
        from = kByteOrderMark.size();
    }
    auto outside = [](size_t at) { return at + 1; };
    auto escape = [&mended](size_t at) -> size_t {
        auto unit = escapedUnit(mended, at);
        if (!unit) return 2;  // a two-byte escape, or an invalid one simdjson will reject
        if (isHighSurrogate(*unit)) {
            auto next = escapedUnit(mended, at + 6);
            if (next && isLowSurrogate(*next)) return 12;
        } else if (!isLowSurrogate(*unit)) {
            return 6;
        }
        mended.replace(at + 2, kReplacementEscape.size(), kReplacementEscape);
        return 6;
    };
    scan(mended, from, outside, escape);
    return mended;
}

bool holdNumbers(std::string& text) {
    bool changed = false;
    auto outside = [&text, &changed](size_t at) {
        char c = text[at];
        if (c != '-' && (c < '0' || c > '9')) return at + 1;
        size_t end = at;
        while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos)
            ++end;
        std::string_view token = std::string_view(text).substr(at, end - at);
        // Without an exponent, fewer than 19 characters always fit an int64 or a double.
        const bool mayNotFit = token.size() >= 19 || token.find_first_of("eE") != std::string_view::npos;
        if (mayNotFit && isNumber(token) && !simdjsonHolds(token)) {
            std::string near = nearNumber(token);
            near.resize(token.size(), ' ');
            text.replace(at, near.size(), near);
            changed = true;
        }
        return end;
    };
    auto escape = [](size_t) -> size_t { return 2; };
    scan(text, 0, outside, escape);
    return changed;
}

}  // namespace ostrel::json
