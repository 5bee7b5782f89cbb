#include "agent/json/write.h"

#include <gtest/gtest.h>

namespace ostrel::json {
namespace {

// Each escaped slash becomes a slash; an escaped backslash before a slash stays an escaped
// backslash, and no other byte moves.
TEST(OutputText, WritesEscapedSlashesAsSlashesAndNothingElse) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (auto [in, out] : {
             Case{R"({"path":"\/Applications\/Safari.app"})", R"({"path":"/Applications/Safari.app"})"},
             Case{R"({"a":"\\/"})", R"({"a":"\\/"})"},
             Case{R"({"a":"\\\/"})", R"({"a":"\\/"})"},
             Case{R"({"a":"\\\\\/x\/"})", R"({"a":"\\\\/x/"})"},
             Case{R"({"\/key":["\/",1,"\u002f\n\/\""]})", R"({"/key":["/",1,"\u002f\n/\""]})"},
             Case{R"({"plain":"a/b"})", R"({"plain":"a/b"})"},
             Case{R"({"end":"\/"})", R"({"end":"/"})"},
             Case{"  \r\n{\"a\":\r\n\"\\/\"}\r\n", R"({"a":"/"})"},
         }) {
        EXPECT_EQ(outputText(in), out) << in;
    }
}

}  // namespace
}  // namespace ostrel::json
