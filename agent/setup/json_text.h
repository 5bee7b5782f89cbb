#pragma once
// A person's JSON settings file, changed in place. The text is read once into a tree of
// values, each with its exact extent (its own bytes, never the blanks around it), and each
// member or element with the comma behind it. Edits are made by intent (set a value, add a
// member, append an element, remove an item); the editor finds the neighbours, commas and
// indentation itself and follows the file's own layout: its indentation (spaces, tabs, any
// width), one-line containers, CRLF line ends, a byte-order mark, comments where the agent
// allows them. Every byte that no edit is about stays as it was.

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

struct JsonItem;

struct JsonValue {
    JsonKind kind = JsonKind::Other;
    Span span;                    // the value's own bytes
    std::string text;             // a string's value, unescaped
    std::string raw;              // a scalar's bytes, for comparing numbers and literals
    std::vector<JsonItem> items;  // an object's members, an array's elements
};

// A member (with its name) or an element of a container.
struct JsonItem {
    std::string name;
    size_t begin = 0;   // a member's key, an element's first byte
    size_t keyEnd = 0;  // behind a member's key
    JsonValue value;
    size_t comma = std::string::npos;  // the comma behind it; none for the last
    Span span() const { return {begin, value.span.end}; }
};

struct JsonText {
    std::string text;    // the file's bytes
    std::string plain;   // the same length: comments and a byte-order mark as spaces
    bool blank = false;  // nothing but white space (and comments): a file to write afresh
    JsonValue root;
    // The names that a lookup found more than once in one object, each with its lines:
    // the agents do not agree on which occurrence counts, so a change is refused.
    mutable std::vector<std::string> repeated;
};

// Reads a settings file's text into `out`. False, and `error` set to a message naming the
// line, when it is not a JSON object (or holds comments that the agent would not accept).
bool readJsonText(std::string text, bool commentsAllowed, JsonText* out, std::string* error);

// The member of an object by name; nothing for none or for a value that is no object. A
// name found more than once is noted in doc.repeated, and the first is given.
const JsonItem* findMember(const JsonText& doc, const JsonValue& object, std::string_view name);

// The line (from 1) of a byte.
size_t lineOf(const JsonText& doc, size_t offset);

// Changes to one text, made together; each names values of the tree it was made over.
class JsonEditor {
public:
    explicit JsonEditor(const JsonText& text) : doc_(text) {}

    void set(const JsonValue& value, const nlohmann::ordered_json& with);
    void add(const JsonValue& object, std::string name, nlohmann::ordered_json value);
    void append(const JsonValue& array, nlohmann::ordered_json value);
    // Removes the item at `index` of a container.
    void remove(const JsonValue& container, size_t index);

    const JsonText& doc() const { return doc_; }
    bool empty() const { return sets_.empty() && containers_.empty(); }
    // The new text.
    std::string result() const;

private:
    struct Set {
        const JsonValue* value;
        nlohmann::ordered_json with;
    };
    struct Container {
        const JsonValue* value;
        std::vector<std::pair<std::string, nlohmann::ordered_json>> added;
        std::vector<size_t> removed;
    };
    Container& container(const JsonValue& value);

    const JsonText& doc_;
    std::vector<Set> sets_;
    std::vector<Container> containers_;
};

// The comments of a text, in order.
std::vector<std::string> commentsOf(const JsonText& doc);

}  // namespace ostrel::setup
