#pragma once
// Type-strict lookups over parsed JSON: a key counts as present only when its value has
// the expected JSON type. An empty string is a present value.

#include <initializer_list>
#include <optional>
#include <string>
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

// Parses text as RFC 8259 reads it: the value when it is a JSON object, nothing otherwise
// (a fragment, an array, invalid JSON, invalid UTF-8, or nesting deeper than 1024 levels).
// A text simdjson rejects is mended first (agent/json/mend.h).
std::optional<Object> parseObject(simdjson::dom::parser& parser, std::string_view text);

// The same for text that has simdjson's padding free behind it, parsed where it lies.
// When the text needed mending beyond its numbers, `mended` receives the mended text,
// whose bytes are the ones to pass on; otherwise it is left empty.
std::optional<Object> parsePaddedObject(simdjson::dom::parser& parser, std::string_view text, std::string& mended);

// Whether text with simdjson's padding free behind it is one JSON object as it stands, found
// without building a tree or copying its strings: each value is checked where it lies, and
// strings are unescaped (which checks their escapes) only when the text may hold a
// backslash; without one, the first stage has already checked every string. True only for
// a text that parsePaddedObject reads as it stands; false says nothing more (the text may
// hold numbers beyond 64 bits, nesting too deep to check here, or need mending).
bool isPaddedObject(simdjson::ondemand::parser& parser, std::string_view text, bool mayHoldBackslash);

// The bytes in `text` of the value at a path of keys, in a text that parseObject read as
// an object; each key's first member counts, as for the lookups above. Nothing when a key
// is missing or a value on the way is not an object.
std::optional<std::string_view> rawValueAt(simdjson::ondemand::parser& parser, std::string_view text,
                                           std::initializer_list<std::string_view> path);

// The bytes in `text` of each item of a JSON array, when the text is one as parseObject
// reads it (an empty list for []); nothing when it is not an array.
std::optional<std::vector<std::string_view>> arrayItems(simdjson::dom::parser& parser,
                                                        simdjson::ondemand::parser& spans, std::string_view text);

}  // namespace ostrel::json
