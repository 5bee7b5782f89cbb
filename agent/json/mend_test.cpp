/*
 * Runs tables of JSON texts through parseObject and rawValueAt and compares each outcome with an
 * expected text. The first table parses with simdjson's DOM and writes the object back, so a
 * mended value shows there as the parser holds it. The second finds a member by its path and
 * expects the bytes as received, mended nowhere. Between them a loop checks that mendedText and
 * holdNumbers leave the length alone.
 */
#include "agent/json/mend.h"

#include <gtest/gtest.h>

#include "agent/json/lookup.h"
#include "tests/support/print_case.h"

namespace ostrel::json {
namespace {

// One row of the first table. Since `read` is written from parsed values, numbers appear in
// simdjson's own form: 1E400 is held as 1e308 and comes back as 1e+308.
struct ReadCase {
    const char* name;
    std::string text;
    std::optional<std::string> read;  // the object as simdjson writes it back; nothing when not an object
};
using ostrel::test::PrintTo;  // the cases print as their name

class ReadObjects : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadObjects, AsRfc8259Reads) {
    const ReadCase& c = GetParam();
    // The parser owns the document that the object points into, so it has to outlive the object
    // and must not parse again before minify has run.
    simdjson::dom::parser parser;
    auto object = parseObject(parser, c.text);
    // A mismatch ends the test here, so below this line an object also means that c.read holds a
    // text.
    ASSERT_EQ(object.has_value(), c.read.has_value());
    if (object) {
        EXPECT_EQ(simdjson::minify(*object), *c.read);
    }
}

// The outer object counts as one level, so nested(3) gives {"a":[[]]} and nested(1024) has 1023
// arrays. The depth must be at least 2: with 1 the member would have no value.
std::string nested(int depth) {
    return "{\"a\":" + std::string(size_t(depth - 1), '[') + std::string(size_t(depth - 1), ']') + "}";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Texts, ReadObjects, testing::Values(
    ReadCase{"lone_high_surrogate", R"({"a":"x\ud83d","b":1})", R"({"a":"x�","b":1})"},
    ReadCase{"lone_low_surrogate", R"({"a":"\uDC00y"})", R"({"a":"�y"})"},
    ReadCase{"high_then_other_escape", R"({"a":"\ud83d\u0041"})", R"({"a":"�A"})"},
    ReadCase{"high_then_high_then_low", R"({"a":"\ud83d\ud83d\ude00"})", R"({"a":"�😀"})"},
    ReadCase{"high_at_end_of_key", R"({"k\ud800":true})", R"({"k�":true})"},
    ReadCase{"pair_unchanged", R"({"a":"\ud83d\ude00"})", R"({"a":"😀"})"},
    ReadCase{"escaped_backslash_is_no_escape", R"({"a":"\\ud83d","b":"\ud83d"})", R"({"a":"\\ud83d","b":"�"})"},
    ReadCase{"byte_order_mark", "\xEF\xBB\xBF{\"a\":1}", R"({"a":1})"},
    ReadCase{"byte_order_mark_and_lone_surrogate", "\xEF\xBB\xBF{\"a\":\"\\udfff\"}", R"({"a":"�"})"},
    ReadCase{"byte_order_mark_inside_is_invalid", "{\"a\":1}\xEF\xBB\xBF", std::nullopt},
    ReadCase{"integer_beyond_64_bits", R"({"a":123456789012345678901234567890})", R"({"a":1.2345678901234568e+29})"},
    ReadCase{"negative_beyond_64_bits", R"({"a":[-9223372036854775809]})", R"({"a":[-9.2233720368548e+18]})"},
    ReadCase{"largest_unsigned_fits", R"({"a":18446744073709551615})", R"({"a":18446744073709551615})"},
    ReadCase{"huge_exponent", R"({"a":1E400,"b":-1e400})", R"({"a":1e+308,"b":-1e+308})"},
    ReadCase{"tiny_exponent", R"({"a":1e-400})", R"({"a":0.0})"},
    ReadCase{"minus_zero", R"({"a":-0})", R"({"a":0})"},
    ReadCase{"number_in_a_string_untouched", R"({"a":"123456789012345678901234567890","b":"\ud83d"})", R"({"a":"123456789012345678901234567890","b":"�"})"},
    ReadCase{"nul_escape", R"({"a":"\u0000"})", R"({"a":"\u0000"})"},
    ReadCase{"whitespace_everywhere", " \t\r\n{ \"a\" :\r\n[ 1 ,\t2 ] } \r\n", R"({"a":[1,2]})"},
    ReadCase{"duplicate_keys_kept", R"({"a":1,"a":2})", R"({"a":1,"a":2})"},
    ReadCase{"deepest_nesting", nested(1024), nested(1024)},
    ReadCase{"too_deep", nested(1025), std::nullopt},
    ReadCase{"big_integer_with_leading_zero", R"({"a":0123456789012345678901234567890})", std::nullopt},
    ReadCase{"big_integer_then_garbage", R"({"a":123456789012345678901234567890x})", std::nullopt},
    ReadCase{"huge_exponent_without_digits", R"({"a":1e})", std::nullopt},
    ReadCase{"unterminated_lone_surrogate", R"({"a":"\ud83d)", std::nullopt},
    ReadCase{"short_escape", R"({"a":"\ud83"})", std::nullopt},
    ReadCase{"lone_surrogate_in_an_array_top_level", R"(["\ud83d"])", std::nullopt},
    ReadCase{"raw_control_character", "{\"a\":\"\x01\",\"b\":\"\\ud83d\"}", std::nullopt}
), ostrel::test::caseName);

// Mending keeps every offset, so spans found in one text are the same in the other.
TEST(MendedText, KeepsLength) {
    // In the second text the middle two escapes form a pair and only the outer ones are lone. The
    // third and fourth texts stop inside an escape, and the last never closes its string.
    for (std::string text : std::vector<std::string>{"\xEF\xBB\xBF{\"a\":\"\\ud83d\"}", R"({"a":"\udc00\ud800\udc00\ud800"})",
                                                      "{\"a\\", "\"\\u", R"([1e400,"\ud800)"}) {
        EXPECT_EQ(mendedText(text).size(), text.size()) << text;
        std::string held = mendedText(text);
        // The result is dropped because the length must hold whether or not a number was changed;
        // only the last text has one out of range.
        holdNumbers(held);
        EXPECT_EQ(held.size(), text.size()) << text;
    }
}

struct SpanCase {
    const char* name;
    std::string text;
    // One or two member names, outermost first; the test reads no more than two, and an empty path
    // would be indexed past its end.
    std::vector<std::string_view> path;
    // The value's exact bytes, a string's quotes included and the spaces around it left out;
    // nothing when the path leads nowhere.
    std::optional<std::string> span;
};

class RawValues : public testing::TestWithParam<SpanCase> {};

TEST_P(RawValues, AreTheirOwnBytes) {
    const SpanCase& c = GetParam();
    simdjson::ondemand::parser parser;
    std::optional<std::string_view> span;
    if (c.path.size() == 1) span = rawValueAt(parser, c.text, {c.path[0]});
    else span = rawValueAt(parser, c.text, {c.path[0], c.path[1]});
    ASSERT_EQ(span.has_value(), c.span.has_value());
    if (span) {
        // Compared as text, not as values: 1.50 must not come back as 1.5, nor 1E400 as 1e308.
        EXPECT_EQ(std::string(*span), *c.span);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, RawValues, testing::Values(
    SpanCase{"big_integer", R"({"id":123456789012345678901234567890,"method":"ping"})", {"id"}, "123456789012345678901234567890"},
    SpanCase{"last_member_with_space", R"({"method":"ping","id" : -0 })", {"id"}, "-0"},
    SpanCase{"string_with_lone_surrogate", R"({"id":"\ud83d"})", {"id"}, R"("\ud83d")"},
    SpanCase{"object", R"({"id":{"a":[1,2]} ,"x":1})", {"id"}, R"({"a":[1,2]})"},
    SpanCase{"array", R"({"id":[1E400]})", {"id"}, "[1E400]"},
    SpanCase{"first_of_two", R"({"id":1,"id":2})", {"id"}, "1"},
    SpanCase{"escaped_key", R"({"i\u0064":7})", {"id"}, "7"},
    SpanCase{"after_byte_order_mark", "\xEF\xBB\xBF{\"id\":1.50}", {"id"}, "1.50"},
    SpanCase{"missing", R"({"method":"ping"})", {"id"}, std::nullopt},
    SpanCase{"nested", R"({"params":{"name":"x","arguments":{"n":1e999,"t":"\udc00"}}})", {"params", "arguments"}, R"({"n":1e999,"t":"\udc00"})"},
    SpanCase{"nested_not_an_object", R"({"params":[{"arguments":{}}]})", {"params", "arguments"}, std::nullopt}
), ostrel::test::caseName);

}  // namespace
}  // namespace ostrel::json

// clang-format on
