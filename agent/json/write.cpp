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

namespace {

constexpr std::string_view kSpace = " \t\r\n";

// The placeable part of a valid JSON text, in its own bytes (see placeableText).
std::string_view placeablePart(char* bytes, size_t size, bool mayHoldCarriageReturn) {
    std::string_view text(bytes, size);
    const size_t last = text.find_last_not_of(kSpace);
    if (last == std::string_view::npos) return {bytes, 0};
    const size_t first = text.find_first_not_of(kSpace);
    char* const begin = bytes + first;
    const size_t length = last + 1 - first;
    // A carriage return cannot stand inside a string, so one that is left stands between tokens.
    if (!mayHoldCarriageReturn || !std::memchr(begin, '\r', length)) return {begin, length};
    std::string compact(length + simdjson::SIMDJSON_PADDING, '\0');
    size_t compactLength = 0;
    if (simdjson::minify(begin, length, compact.data(), compactLength) != simdjson::SUCCESS) return {begin, length};
    std::memcpy(begin, compact.data(), compactLength);  // never longer
    return {begin, compactLength};
}

// Moves the part of `text`'s bytes that `part` names to their start and cuts the rest.
void keepPart(std::string& text, std::string_view part) {
    if (part.data() != text.data()) std::memmove(text.data(), part.data(), part.size());
    text.resize(part.size());
}

}  // namespace

std::string placeableText(std::string text) {
    keepPart(text, placeablePart(text.data(), text.size(), true));
    return text;
}

std::string outputText(std::string text) {
    keepPart(text, outputPart(text.data(), text.size()));
    return text;
}

std::string_view outputPart(char* bytes, size_t size, MayHold mayHold) {
    const std::string_view part = placeablePart(bytes, size, mayHold.carriageReturn);
    char* const begin = bytes + (part.data() - bytes);
    return {begin, mayHold.backslash ? unescapeSlashes(begin, part.size()) : part.size()};
}

void unescapeSlashes(std::string& text) { text.resize(unescapeSlashes(text.data(), text.size())); }

size_t unescapeSlashes(char* bytes, size_t size) {
    const void* first = std::memchr(bytes, '\\', size);
    if (!first) return size;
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
    return out;
}

}  // namespace ostrel::json
