#include "agent/json/write.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace ostrel::json {

std::optional<std::string> compactText(const nlohmann::json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

nlohmann::json toTree(simdjson::dom::element value) {
    using simdjson::dom::element_type;
    switch (value.type()) {
    case element_type::OBJECT: {
        nlohmann::json tree = nlohmann::json::object();
        for (auto field : simdjson::dom::object(value)) tree[std::string(field.key)] = toTree(field.value);
        return tree;
    }
    case element_type::ARRAY: {
        nlohmann::json tree = nlohmann::json::array();
        for (simdjson::dom::element item : simdjson::dom::array(value)) tree.push_back(toTree(item));
        return tree;
    }
    case element_type::STRING: return std::string(std::string_view(value));
    case element_type::INT64: return int64_t(value);
    case element_type::UINT64: return uint64_t(value);
    case element_type::DOUBLE: return double(value);
    case element_type::BOOL: return bool(value);
    case element_type::NULL_VALUE: return nullptr;
    }
    return nullptr;
}

std::string placeableText(std::string text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const size_t last = text.find_last_not_of(kSpace);
    if (last == std::string::npos) return {};
    text.resize(last + 1);
    if (size_t first = text.find_first_not_of(kSpace); first > 0) text.erase(0, first);
    // A carriage return cannot stand inside a string, so one that is left stands between tokens.
    if (text.find('\r') == std::string::npos) return text;
    std::string compact(text.size() + simdjson::SIMDJSON_PADDING, '\0');
    size_t length = 0;
    if (simdjson::minify(text.data(), text.size(), compact.data(), length) != simdjson::SUCCESS) return text;
    compact.resize(length);
    return compact;
}

std::string outputText(std::string text) {
    text = placeableText(std::move(text));
    unescapeSlashes(text);
    return text;
}

void unescapeSlashes(std::string& text) {
    char* const bytes = text.data();
    const size_t size = text.size();
    const void* first = std::memchr(bytes, '\\', size);
    if (!first) return;
    // In valid JSON a backslash stands only inside a string, and always begins an escape:
    // the escape's second byte is never the start of another one.
    size_t in = size_t(static_cast<const char*>(first) - bytes), out = in;
    while (in < size) {
        if (in + 1 < size && bytes[in + 1] == '/') {
            bytes[out++] = '/';
            in += 2;
        } else {
            const size_t escape = std::min<size_t>(2, size - in);
            std::memmove(bytes + out, bytes + in, escape);
            out += escape;
            in += escape;
        }
        const void* next = std::memchr(bytes + in, '\\', size - in);
        const size_t until = next ? size_t(static_cast<const char*>(next) - bytes) : size;
        if (out != in) std::memmove(bytes + out, bytes + in, until - in);
        out += until - in;
        in = until;
    }
    text.resize(out);
}

}  // namespace ostrel::json
