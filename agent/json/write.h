#pragma once
// Writing the JSON we produce: compact, keys sorted, "/" left unescaped.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace simdjson::dom {
class element;
}  // namespace simdjson::dom

namespace ostrel::json {

// The compact text of a value, or nothing when it cannot be written (invalid UTF-8).
std::optional<std::string> compactText(const nlohmann::json& value);

// A parsed value as a tree we can build on (for the few places that must change or
// embed part of what they received).
nlohmann::json toTree(simdjson::dom::element value);

// The bytes of a valid JSON text as they can stand inside a line of ours: without the
// whitespace around them, and without carriage returns between tokens (some line readers
// end a line at one); everything else exactly as given. Works in the text's own buffer.
std::string placeableText(std::string text);

// The same as it stands on our standard output, where a slash is never escaped: each `\/`
// is written as `/` (json::unescapeSlashes).
std::string outputText(std::string text);

// What a text may hold, as far as its reader knows: a reader that looked through each piece
// as it came in spares the rewrites a look through the whole text.
struct MayHold {
    bool backslash = true;
    bool carriageReturn = true;
};

// The same made in the text's own bytes: the bytes to pass on, a part of those given.
std::string_view outputPart(char* bytes, size_t size, MayHold mayHold = {});

// Rewrites each escaped slash `\/` of a valid JSON text as `/`, in place and in one pass;
// every other byte stays as it was (`\\/` is an escaped backslash and then a slash).
void unescapeSlashes(std::string& text);
// The same in `size` bytes: the length they have afterwards.
size_t unescapeSlashes(char* bytes, size_t size);

}  // namespace ostrel::json
