#pragma once
// The fuzz targets' reference for what a valid JSON text is: nlohmann/json, an independent
// parser, with three differences from RFC 8259 taken out before it reads a text:
// - it rejects surrogate escapes that do not pair, so every surrogate escape (paired or
//   not) becomes \u0041 first: the grammar does not depend on pairing;
// - it rejects numbers beyond its floating type, so it reads numbers as long double and
//   every exponent's digits become zeros first (the targets' inputs are far shorter than
//   the 4,900 digits a long double would need to overflow);
// - it ends a text at a zero byte, which RFC 8259 allows nowhere, so such a text is
//   invalid here.
// Nesting deeper than 1024 levels is invalid too: the depth limit our reader documents.
// The reference also reports the top-level members that the targets look at.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::fuzz {

using Reference =
    nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, long double>;

inline constexpr int kDeepestNesting = 1024;

struct Verdict {
    bool valid = false;
    bool object = false;                        // valid, with an object at the top
    std::map<std::string, int> memberCount;     // top-level member names, and how often each occurs
    std::map<std::string, std::string> scalar;  // the first top-level value of each name, as text, when scalar
    int surrogateEscapes = 0;                   // how many escapes the reference read as \u0041
};

namespace detail {

inline bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

inline std::string referenceText(std::string_view text, int& surrogateEscapes) {
    std::string out(text);
    bool inString = false;
    for (size_t i = 0; i < out.size(); ++i) {
        char c = out[i];
        if (inString) {
            if (c == '"') {
                inString = false;
            } else if (c == '\\' && i + 1 < out.size()) {
                if (out[i + 1] == 'u' && i + 5 < out.size() && (out[i + 2] == 'd' || out[i + 2] == 'D') &&
                    std::string_view("89abcdefABCDEF").find(out[i + 3]) != std::string_view::npos &&
                    isHex(out[i + 4]) && isHex(out[i + 5])) {
                    out.replace(i + 2, 4, "0041");
                    ++surrogateEscapes;
                }
                ++i;  // the escaped character
            }
        } else if (c == '"') {
            inString = true;
        } else if ((c == 'e' || c == 'E') && i > 0 && out[i - 1] >= '0' && out[i - 1] <= '9') {
            size_t j = i + 1;
            if (j < out.size() && (out[j] == '+' || out[j] == '-')) ++j;
            for (; j < out.size() && out[j] >= '0' && out[j] <= '9'; ++j) out[j] = '0';
        }
    }
    return out;
}

struct Judge : nlohmann::json_sax<Reference> {
    Verdict& verdict;
    int depth = 0;
    bool topIsObject = false;
    std::string member;  // the top-level member whose value comes next
    explicit Judge(Verdict& v) : verdict(v) {}

    bool scalar(std::string text) {
        if (depth == 1 && topIsObject && !verdict.scalar.count(member)) verdict.scalar[member] = std::move(text);
        return true;
    }
    bool open(bool isObject) {
        if (depth == 0) topIsObject = isObject;
        if (depth == 1 && topIsObject && !verdict.scalar.count(member)) verdict.scalar[member] = "(container)";
        return ++depth <= kDeepestNesting;
    }
    bool null() override { return scalar("null"); }
    bool boolean(bool b) override { return scalar(b ? "true" : "false"); }
    bool number_integer(number_integer_t n) override { return scalar("n" + std::to_string(n)); }
    bool number_unsigned(number_unsigned_t n) override { return scalar("n" + std::to_string(n)); }
    bool number_float(number_float_t, const string_t& s) override { return scalar("f" + s); }
    bool string(string_t& s) override { return scalar("s" + s); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& k) override {
        if (depth == 1) {
            member = k;
            ++verdict.memberCount[k];
        }
        return true;
    }
    bool end_object() override { return --depth >= 0; }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return --depth >= 0; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace detail

inline Verdict judge(std::string_view text) {
    Verdict verdict;
    if (text.find('\0') != std::string_view::npos) return {};
    const std::string reference = detail::referenceText(text, verdict.surrogateEscapes);
    detail::Judge judge(verdict);
    verdict.valid = Reference::sax_parse(reference, &judge);
    if (!verdict.valid) return {};
    verdict.object = judge.topIsObject;
    return verdict;
}

// The first top-level value of a member that occurs exactly once, as text, when scalar.
inline std::optional<std::string> onlyScalar(const Verdict& verdict, const std::string& name) {
    auto count = verdict.memberCount.find(name);
    auto value = verdict.scalar.find(name);
    if (count == verdict.memberCount.end() || count->second != 1 || value == verdict.scalar.end()) return std::nullopt;
    return value->second;
}

// The value of a valid text as the reference reads it (surrogate escapes as \u0041).
inline Reference referenceValue(std::string_view text) {
    int surrogates = 0;
    return Reference::parse(detail::referenceText(text, surrogates));
}

// A valid text with each escaped slash written as a slash, found by following the grammar.
inline std::string withoutEscapedSlashes(std::string_view text) {
    std::string out;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString && c == '\\' && i + 1 < text.size()) {
            if (text[i + 1] != '/') out.push_back(c);
            out.push_back(text[++i]);
            continue;
        }
        if (c == '"') inString = !inString;
        out.push_back(c);
    }
    return out;
}

}  // namespace ostrel::fuzz
