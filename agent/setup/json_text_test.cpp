// The editor in place: rows of a text, one edit, and the text it must become, written out.
// Every addition is also taken out again, which must give back the first text exactly.

#include "agent/setup/json_text.h"

#include <gtest/gtest.h>

#include "tests/support/print_case.h"

namespace ostrel::setup {
namespace {

// Add and Append put an item into a container, Remove takes one out, Set replaces a value. The
// test body also undoes the first two.
enum class Op { Add, Append, Remove, Set };

// One edit and its expected text. An empty path means the root. Append and Set leave `arg` empty,
// and Remove leaves `value` empty.
struct Row {
    const char* name;
    std::string before;
    Op op;
    std::vector<std::string> path;  // member names, or element indexes as digits
    std::string arg;                // the member's name to add, or the index to remove
    std::string value;              // JSON
    std::string after;
};
using ostrel::test::PrintTo;

// Follows the path down from the root and returns a reference into `doc`, so the result lives no
// longer than `doc`. Each step must exist: an index is range-checked by `items.at`, but a name
// that is not found gives a null pointer, which is dereferenced here.
const JsonValue& at(const JsonText& doc, const std::vector<std::string>& path) {
    const JsonValue* v = &doc.root;
    for (const std::string& step : path) {
        // The kind of the value reached so far decides how a step is read: "0" is an index inside
        // an array but a member's name inside an object.
        if (v->kind == JsonKind::Array) v = &v->items.at(std::stoul(step)).value;
        else v = &findMember(doc, *v, step)->value;
    }
    return *v;
}

// Reads the text, makes the row's one edit and returns the new text. `text` is a parameter apart
// from `row.before` so that the undo can run over the text that the first edit gave.
std::string edited(const std::string& text, const Row& row) {
    JsonText doc;
    std::string error;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a string cannot do.
    EXPECT_TRUE(readJsonText(text, true, &doc, &error)) << error;
    JsonEditor editor(doc);
    // The target has to come from the same `doc` as the editor, which works on values of the tree
    // it was made over.
    const JsonValue& target = at(doc, row.path);
    // Parsing an empty string would throw, so a Remove row, which has no value, parses "null"
    // instead and never uses it.
    auto value = nlohmann::ordered_json::parse(row.value.empty() ? "null" : row.value);
    switch (row.op) {
    case Op::Add: editor.add(target, row.arg, value); break;
    case Op::Append: editor.append(target, value); break;
    case Op::Remove: editor.remove(target, std::stoul(row.arg)); break;
    case Op::Set: editor.set(target, value); break;
    }
    return editor.result();
}

class Editor : public testing::TestWithParam<Row> {};

// Compares the edited text byte for byte, then takes an addition out again. The undo reads the
// edited text afresh, so it also proves that the result is still readable JSON.
TEST_P(Editor, Row) {
    const Row& row = GetParam();
    const std::string after = edited(row.before, row);
    EXPECT_EQ(after, row.after);
    // Remove and Set end here: the text they drop is not in the result, so nothing could restore
    // it from there.
    if (row.op != Op::Add && row.op != Op::Append) return;
    JsonText doc;
    std::string error;
    ASSERT_TRUE(readJsonText(after, true, &doc, &error)) << error;
    // Both additions put the new item last, so its index is the size less one. In "two_spaces" the
    // root holds "model" and "k" afterwards, two items, and index 1 is removed.
    Row undo{row.name, after, Op::Remove, row.path, std::to_string(at(doc, row.path).items.size() - 1), "", ""};
    // Equality here also covers containers that were empty before: "into_empty_object" must go
    // back to {} on one line, without the line breaks that the addition brought.
    EXPECT_EQ(edited(after, undo), row.before) << "taken out again";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Layouts, Editor, testing::Values(
    Row{"two_spaces", "{\n  \"model\": \"x\"\n}\n", Op::Add, {}, "k", R"({"a": 1})",
        "{\n  \"model\": \"x\",\n  \"k\": {\n    \"a\": 1\n  }\n}\n"},
    Row{"four_spaces", "{\n    \"model\": \"x\"\n}\n", Op::Add, {}, "k", R"({"a": [1]})",
        "{\n    \"model\": \"x\",\n    \"k\": {\n        \"a\": [\n            1\n        ]\n    }\n}\n"},
    Row{"tabs", "{\n\t\"model\": \"x\"\n}\n", Op::Add, {}, "k", R"({"a": 1})",
        "{\n\t\"model\": \"x\",\n\t\"k\": {\n\t\t\"a\": 1\n\t}\n}\n"},
    Row{"mixed_indents", "{\n  \"hooks\": {\n      \"Stop\": []\n  }\n}\n", Op::Add, {"hooks"}, "Start", "[1]",
        "{\n  \"hooks\": {\n      \"Stop\": [],\n      \"Start\": [\n          1\n      ]\n  }\n}\n"},
    Row{"one_line", R"({"a": 1, "b": {"c": 2}})", Op::Add, {"b"}, "d", R"({"e": 3})",
        R"({"a": 1, "b": {"c": 2, "d": {"e": 3}}})"},
    Row{"compact", R"({"a":1,"b":{}})", Op::Add, {"b"}, "d", "[1,2]", R"({"a":1,"b":{"d":[1,2]}})"},
    Row{"one_line_in_lines", "{\n  \"p\": {\"x\": 1}\n}\n", Op::Add, {"p"}, "y", "2",
        "{\n  \"p\": {\"x\": 1, \"y\": 2}\n}\n"},
    Row{"closing_on_the_last_line", "{\n  \"mcpServers\": {\n    \"d\": {\"command\": \"d\"}}}\n", Op::Add,
        {"mcpServers"}, "ostrel", R"({"command": "o"})",
        "{\n  \"mcpServers\": {\n    \"d\": {\"command\": \"d\"},\n    \"ostrel\": {\n      \"command\": \"o\"\n    }}}\n"},
    Row{"crlf", "{\r\n  \"a\": 1\r\n}\r\n", Op::Add, {}, "k", R"({"x": 1})",
        "{\r\n  \"a\": 1,\r\n  \"k\": {\r\n    \"x\": 1\r\n  }\r\n}\r\n"},
    Row{"byte_order_mark", "\xEF\xBB\xBF{\n  \"a\": 1\n}\n", Op::Add, {}, "k", "2",
        "\xEF\xBB\xBF{\n  \"a\": 1,\n  \"k\": 2\n}\n"},
    Row{"no_final_line_feed", "{\n  \"a\": 1\n}", Op::Add, {}, "k", "2", "{\n  \"a\": 1,\n  \"k\": 2\n}"},
    Row{"into_empty_object", "{}\n", Op::Add, {}, "k", "1", "{\n  \"k\": 1\n}\n"},
    Row{"into_empty_list", "{\n  \"l\": []\n}\n", Op::Append, {"l"}, "", "1", "{\n  \"l\": [\n    1\n  ]\n}\n"},
    Row{"into_one_line_list", "{\"l\": [{\"a\": 1}]}\n", Op::Append, {"l"}, "", R"({"b": 2})",
        "{\"l\": [{\"a\": 1}, {\"b\": 2}]}\n"}
));

// A comment survives each edit beside it. A new comma goes directly behind the value, before a
// comment on that line: `1 // note` becomes `1, // note`, since behind the note it would be part
// of the comment. When the last member goes, the comma before it goes too, even across a comment
// in between. The block comment row has mixed line ends, and the added line takes the CRLF of the
// line it follows.
INSTANTIATE_TEST_SUITE_P(Comments, Editor, testing::Values(
    Row{"before_a_member", "{\n  // note\n  \"a\": 1\n}\n", Op::Add, {}, "k", "2",
        "{\n  // note\n  \"a\": 1,\n  \"k\": 2\n}\n"},
    Row{"behind_the_last_member", "{\n  \"a\": 1 // note\n}\n", Op::Add, {}, "k", "2",
        "{\n  \"a\": 1, // note\n  \"k\": 2\n}\n"},
    Row{"block_behind_the_last_member", "{\n  \"a\": 1 /* note */\r\n}\n", Op::Add, {}, "k", "2",
        "{\n  \"a\": 1, /* note */\r\n  \"k\": 2\r\n}\n"},
    Row{"between_members_last_goes", "{\n  \"a\": 1,\n  /* mid */\n  \"b\": 2\n}\n", Op::Remove, {}, "1", "",
        "{\n  \"a\": 1\n  /* mid */\n}\n"},
    Row{"between_members_first_goes", "{\n  \"a\": 1,\n  /* mid */\n  \"b\": 2\n}\n", Op::Remove, {}, "0", "",
        "{\n  /* mid */\n  \"b\": 2\n}\n"},
    Row{"before_the_closing_brace", "{\n  \"a\": 1,\n  \"k\": 2\n  // my note\n}\n", Op::Remove, {}, "1", "",
        "{\n  \"a\": 1\n  // my note\n}\n"},
    Row{"in_a_container_emptied", "{\n  \"l\": [\n    1 // one\n  ]\n}\n", Op::Remove, {"l"}, "0", "",
        "{\n  \"l\": [ // one\n  ]\n}\n"},
    Row{"comment_only_interior", "{\n  \"l\": [ /* none */ ]\n}\n", Op::Append, {"l"}, "", "1",
        "{\n  \"l\": [\n    1 /* none */ ]\n}\n"}
));

// Removing an item from lines takes its whole line; on one line it takes the item, its comma and
// one blank, so [1, 2, 3] without index 0 is [2, 3]. Without the last item, the comma before it
// goes as well, or a trailing comma would be left. A container emptied of its only item closes up
// to [] or {}. The two Set rows replace just the value's own bytes, and a list that stood on one
// line stays there.
INSTANTIATE_TEST_SUITE_P(Removal, Editor, testing::Values(
    Row{"first", "{\n  \"l\": [\n    1,\n    2,\n    3\n  ]\n}\n", Op::Remove, {"l"}, "0", "",
        "{\n  \"l\": [\n    2,\n    3\n  ]\n}\n"},
    Row{"middle", "{\n  \"l\": [\n    1,\n    2,\n    3\n  ]\n}\n", Op::Remove, {"l"}, "1", "",
        "{\n  \"l\": [\n    1,\n    3\n  ]\n}\n"},
    Row{"last", "{\n  \"l\": [\n    1,\n    2,\n    3\n  ]\n}\n", Op::Remove, {"l"}, "2", "",
        "{\n  \"l\": [\n    1,\n    2\n  ]\n}\n"},
    Row{"first_one_line", R"({"l": [1, 2, 3]})", Op::Remove, {"l"}, "0", "", R"({"l": [2, 3]})"},
    Row{"middle_one_line", R"({"a": 1, "b": 2, "c": 3})", Op::Remove, {}, "1", "", R"({"a": 1, "c": 3})"},
    Row{"last_one_line", R"({"l": [1, 2, 3]})", Op::Remove, {"l"}, "2", "", R"({"l": [1, 2]})"},
    Row{"emptied", "{\n  \"l\": [\n    1\n  ]\n}\n", Op::Remove, {"l"}, "0", "", "{\n  \"l\": []\n}\n"},
    Row{"root_emptied_crlf", "{\r\n  \"a\": 1\r\n}\r\n", Op::Remove, {}, "0", "", "{}\r\n"},
    Row{"tabs_middle", "{\n\t\"a\": 1,\n\t\"b\": 2,\n\t\"c\": 3\n}\n", Op::Remove, {}, "1", "",
        "{\n\t\"a\": 1,\n\t\"c\": 3\n}\n"},
    Row{"set_a_value", "{\n  \"a\": \"old\",\n  \"b\": [\"x\"]\n}\n", Op::Set, {"a"}, "", R"("new")",
        "{\n  \"a\": \"new\",\n  \"b\": [\"x\"]\n}\n"},
    Row{"set_a_list_on_its_line", "{\n  \"b\": [\"x\"]\n}\n", Op::Set, {"b"}, "", R"(["--mcp"])",
        "{\n  \"b\": [\"--mcp\"]\n}\n"}
));
// clang-format on

TEST(JsonText, ExtentsAreTheValuesOwnBytes) {
    // The blanks around the colon, the commas and the brackets are uneven on purpose of the check:
    // an extent that took in any of them would differ from the expected text.
    JsonText doc;
    std::string error;
    ASSERT_TRUE(readJsonText("{ \"a\" : [ 1 , {\"b\": \"\\u00e9\"} ]  ,\"c\":true}  \n", false, &doc, &error));
    const JsonItem& a = doc.root.items[0];
    // `end` is one behind the last byte, so the length is `end - begin`. The blanks inside the
    // brackets belong to the value, the two behind them do not.
    EXPECT_EQ(doc.text.substr(a.value.span.begin, a.value.span.end - a.value.span.begin),
              "[ 1 , {\"b\": \"\\u00e9\"} ]");
    // `text` holds the unescaped value, here two UTF-8 bytes, while the extent checked above still
    // has the escape as it was written.
    EXPECT_EQ(a.value.items[1].value.items[0].value.text, "\xC3\xA9");
    EXPECT_EQ(doc.root.items[1].value.raw, "true");
    // The inner closing brace is followed by a blank and a bracket, so the search finds only the
    // root's. Adding 1 gives the offset behind it, before the final blanks and line feed.
    EXPECT_EQ(doc.root.span.end, doc.text.find("}  \n") + 1);
}

TEST(JsonText, ARepeatedNameIsNotedWithItsLines) {
    JsonText doc;
    std::string error;
    ASSERT_TRUE(readJsonText("{\n  \"hooks\": {},\n  \"x\": 1,\n  \"hooks\": {\"a\": 1}\n}\n", false, &doc, &error));
    // Looking up "x" must note nothing although "hooks" is already there twice: repeats are noted
    // by the lookup of that very name, not by reading the text.
    ASSERT_NE(findMember(doc, doc.root, "x"), nullptr);
    EXPECT_TRUE(doc.repeated.empty());
    const JsonItem* hooks = findMember(doc, doc.root, "hooks");
    ASSERT_NE(hooks, nullptr);
    ASSERT_EQ(doc.repeated.size(), 1u);
    EXPECT_EQ(doc.repeated[0], "\"hooks\" is there more than once (lines 2, 4)");
}

TEST(JsonText, RefusedTexts) {
    struct Case {
        std::string text;
        bool comments;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{{"{\n  \"a\": 1,\n}\n", false, "not valid JSON, line 3"},
                                           {"[1]", false, "not a JSON object at its top level"},
                                           {"{\n  // mine\n  \"a\": 1\n}\n", false, "not valid JSON, line 2"},
                                           {"{\n /* open\n}\n", true, "a comment that never ends, line 2"}}) {
        JsonText doc;
        std::string error;
        EXPECT_FALSE(readJsonText(c.text, c.comments, &doc, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

}  // namespace
}  // namespace ostrel::setup
