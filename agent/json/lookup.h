#pragma once
// Type-strict lookups over parsed JSON: a key counts as present only when its value has
// the expected JSON type. An empty string is a present value.

#include <optional>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace ostrel::json {

using Object = simdjson::dom::object;
using Element = simdjson::dom::element;

std::optional<std::string_view> textAt(Object object, std::string_view key);
std::optional<Object> objectAt(Object object, std::string_view key);
std::optional<std::vector<std::string_view>> textListAt(Object object, std::string_view key);
std::optional<std::vector<Object>> objectListAt(Object object, std::string_view key);
std::optional<bool> boolAt(Object object, std::string_view key);

// Parses text strictly: the value when it is a JSON object, nothing otherwise
// (a fragment, an array, invalid JSON or invalid UTF-8).
std::optional<Object> parseObject(simdjson::dom::parser& parser, std::string_view text);

}  // namespace ostrel::json
