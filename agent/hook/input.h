#pragma once
// The hook input: the JSON object that the calling agent writes to standard input.

#include <memory>
#include <string_view>

#include "agent/json/lookup.h"

namespace ostrel::hook {

// Owns the parsed document; `object` is the hook input, an empty object when the input
// was not a JSON object. `empty` is an empty object for absent fields.
struct HookInput {
    simdjson::dom::parser parser;
    simdjson::dom::parser emptyParser;
    json::Object object;
    json::Object empty;
    bool wasObject = false;  // false: `object` stands in for input that was not one
};

// Parses bytes as the hook input.
std::unique_ptr<HookInput> parseHookInput(std::string_view bytes);

// Reads standard input to its end and parses it.
std::unique_ptr<HookInput> readHookInput();

}  // namespace ostrel::hook
