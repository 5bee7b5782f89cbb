#pragma once
// A person's JSON settings file, changed in place: the text is parsed to find where each
// value lies, and only the bytes of the values we add, change or remove are touched, so
// that every other byte (other keys and their order, the indentation, comments where the
// agent allows them, the final newline) stays as it was.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::setup {

struct Span {
    size_t begin = 0, end = 0;
};

enum class JsonKind { Object, Array, String, Other };

struct JsonValue {
    JsonKind kind = JsonKind::Other;
    Span span;         // the value's bytes
    std::string text;  // a string's value, unescaped
    std::string raw;   // a scalar's bytes, for comparing numbers and literals
};

struct JsonMember {
    std::string name;
    size_t keyBegin = 0;
    JsonValue value;
    Span span() const { return {keyBegin, value.span.end}; }
};

struct JsonText {
    std::string text;    // the file's bytes
    std::string plain;   // the same length: comments as spaces, what the parser reads
    bool blank = false;  // nothing but white space: a file to write afresh
    JsonValue root;
};

// Reads a settings file's text into `out`. False, and `error` set to a message naming the
// line, when it is not a JSON object (or holds comments that the agent would not accept).
bool readJsonText(std::string text, bool commentsAllowed, JsonText* out, std::string* error);

std::vector<JsonMember> membersOf(const JsonText& doc, const JsonValue& object);
std::vector<JsonValue> elementsOf(const JsonText& doc, const JsonValue& array);
const JsonMember* findMember(const std::vector<JsonMember>& members, std::string_view name);

// Changes to one text, made together. Positions refer to the original text.
struct JsonEditor {
    const JsonText& doc;
    struct Edit {
        size_t begin, end;
        std::string replacement;
    };
    std::vector<Edit> edits;
    // Members to add at the end of an object, by the object's first byte.
    std::vector<std::pair<JsonValue, std::vector<std::pair<std::string, nlohmann::ordered_json>>>> memberAdds;
    std::vector<std::pair<JsonValue, std::vector<nlohmann::ordered_json>>> elementAdds;

    explicit JsonEditor(const JsonText& text) : doc(text) {}

    void addMember(const JsonValue& object, std::string name, nlohmann::ordered_json value);
    void addElement(const JsonValue& array, nlohmann::ordered_json value);
    void replaceValue(const JsonValue& value, const nlohmann::ordered_json& with);
    // Removes the members (or elements) at `indexes` of a container of `spans`.
    void removeItems(const JsonValue& container, const std::vector<Span>& spans, const std::vector<size_t>& indexes);
    bool empty() const { return edits.empty() && memberAdds.empty() && elementAdds.empty(); }

    // The new text.
    std::string result() const;
};

// The comments of a text, in order: what a change must keep.
std::vector<std::string> commentsOf(const JsonText& doc);

}  // namespace ostrel::setup
