/*
 * Table-driven checks of the short texts shown for a tool. Three parameterised suites each take a
 * case struct: one hands text and a limit straight to shortenText, the other two parse a JSON
 * input and pass it with a tool name to activityLabel or permissionSummary. Plain tests cover
 * fileNameOf and patchFileNames, whose results show up again in the labels and messages. The
 * constants and the helpers repeat and patchInput build the inputs, and no state passes from one
 * case to the next.
 */
#include "agent/hook/describe.h"

#include <gtest/gtest.h>

#include "agent/hook/text.h"
#include "tests/support/print_case.h"

namespace ostrel::hook {
namespace {

// One character of three bytes that takes up a place within the limit: 181 letters at limit 180
// become 179 letters and this.
const std::string kEllipsis = "\xE2\x80\xA6";
// Joins the letter before it into one character. 200 pairs of "e" and this are 600 bytes and 400
// code points but count as 200 characters, so limit 180 keeps 179 pairs.
const std::string kAcute = "\xCC\x81";                           // U+0301, a combining accent
// Eight bytes that count as one character. Neighbouring indicators pair up from the start of their
// run, so 100 flags in a row are 100 characters, and limit 60 keeps 59 whole flags, never half of
// one.
const std::string kFrance = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // two regional indicators
// Five code points in 18 bytes, held together by the joiners as one character. Five families at
// limit 3 keep two, 36 bytes, before the ellipsis; a cut by code points would split the first.
const std::string kFamily =                                      // man ZWJ woman ZWJ girl
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";

// Joins bytes with nothing between them, so a piece ending in an accent stays whole. A count of
// zero or less gives an empty string.
std::string repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// One call of shortenText and its full result. Lengths are in characters as a reader sees them,
// not in bytes: three CJK characters are nine bytes and still fit limit 3.
struct ShortenCase {
    const char* name;
    // Owns its text, because many cases build it from temporaries that are gone once the case is
    // made.
    std::string text;
    // The most characters the result may have, ellipsis included: "ab" at limit 1 leaves room for
    // the ellipsis alone, while "a" fits as it is.
    int limit;
    // Nothing is trimmed again after the cut: "abcd efgh" at limit 6 keeps five characters, the
    // last of them the space, and then the ellipsis.
    std::string expected;
};
using ostrel::test::PrintTo;  // the cases print as their name

// Holds no state. Its name ties the test body to the case list, so renaming it means changing
// both.
class Shorten : public testing::TestWithParam<ShortenCase> {};

// Pins the order of the steps: flattening and trimming come before counting. Two spaces, 60
// letters and a line feed are 63 characters as given, yet pass limit 60 uncut. Of the line breaks,
// the line feed alone turns into a space, so "c\r\nd" becomes "c\r d"; U+2028 and a carriage
// return also survive at the ends, where tabs and Unicode spaces are trimmed.
TEST_P(Shorten, FlattensTrimsAndCuts) {
    const ShortenCase& c = GetParam();
    EXPECT_EQ(shortenText(c.text, c.limit), c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Shorten, testing::Values(
    ShortenCase{"line_feed_becomes_space", "  hello\nworld  ", 11, "hello world"},
    ShortenCase{"line_feed_becomes_space_large_limit", "  hello\nworld  ", 600, "hello world"},
    ShortenCase{"trailing_line_feed_vanishes", "done\n", 60, "done"},
    ShortenCase{"carriage_return_and_controls_kept", "a\rb\x01" "c\r\nd", 60, "a\rb\x01" "c\r d"},
    ShortenCase{"space_separators_trimmed", "\t\xC2\xA0\xE3\x80\x80x y\xE2\x80\x83\t", 60, "x y"},
    ShortenCase{"other_line_breaks_not_trimmed", "\xE2\x80\xA8x\r", 60, "\xE2\x80\xA8x\r"},
    ShortenCase{"only_whitespace", " \n\t\n ", 60, ""},
    ShortenCase{"empty", "", 1, ""},
    ShortenCase{"exactly_at_limit", repeat("a", 180), 180, repeat("a", 180)},
    ShortenCase{"limit_plus_one", repeat("a", 181), 180, repeat("a", 179) + kEllipsis},
    ShortenCase{"at_limit_after_trimming", "  " + repeat("a", 60) + "\n", 60, repeat("a", 60)},
    ShortenCase{"space_kept_before_ellipsis", "abcd efgh", 6, "abcd " + kEllipsis},
    ShortenCase{"limit_one", "ab", 1, kEllipsis},
    ShortenCase{"limit_one_fits", "a", 1, "a"},
    ShortenCase{"combining_accents_count_once", repeat("e" + kAcute, 200), 180,
                repeat("e" + kAcute, 179) + kEllipsis},
    ShortenCase{"combining_accents_fit_in_characters", repeat("e" + kAcute, 180), 180,
                repeat("e" + kAcute, 180)},
    ShortenCase{"accent_stays_with_ascii_letter_at_cut", "ab" "e" + kAcute + "cd", 4,
                "abe" + kAcute + kEllipsis},
    ShortenCase{"accent_after_long_ascii_run", repeat("x", 10) + "e" + kAcute, 11, repeat("x", 10) + "e" + kAcute},
    ShortenCase{"flags_count_once", repeat(kFrance, 100), 60, repeat(kFrance, 59) + kEllipsis},
    ShortenCase{"emoji_sequence_counts_once", repeat(kFamily, 5), 3, repeat(kFamily, 2) + kEllipsis},
    ShortenCase{"multibyte_within_limit", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 3,
                "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
    ShortenCase{"multibyte_over_limit", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 2, "\xE6\x97\xA5" + kEllipsis},
    ShortenCase{"ellipsis_in_text_counts_as_one", repeat(kEllipsis, 3), 3, repeat(kEllipsis, 3)}
));
// clang-format on

TEST(FileName, TakesTheLastComponentOfTheText) {
    // Trailing slashes do not count as an empty last component: "a//b//" gives "b". A path of
    // slashes alone gives "/", and an empty path stays empty, so callers can get an empty name.
    struct {
        // Views of string literals, which live as long as the program, so nothing needs to own
        // them.
        std::string_view path, expected;
    } cases[] = {
        {"/Users/me/src/app.c", "app.c"},
        {"src/lib/", "lib"},
        {"a//b//", "b"},
        {"app.c", "app.c"},
        {"/", "/"},
        {"///", "/"},
        {"", ""},
        {"/top", "top"},
        {"./x", "x"},
    };
    // Prints the path on failure, since these cases have no names; EXPECT lets the remaining rows
    // run after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(fileNameOf(c.path), c.expected) << c.path;
}

// One tool call and its label. Server tools split at double underscores with empty pieces dropped:
// "mcp____Acme____x" leaves "mcp", "Acme" and "x", hence "Using Acme". A server piece that starts
// with a lowercase letter gives "Using a Tool" instead.
struct LabelCase {
    const char* name;
    // Matched with its case: "Bash" has a label of its own, while "bash" falls through to "Using
    // bash".
    std::string tool;
    // JSON text of the tool's arguments; it must be an object, or the test stops before the label
    // is asked for.
    std::string input;
    // A label with a tool or server name is held to 60 characters: "Using " takes 6, so 54 letters
    // fit whole and 100 become 53 and the ellipsis. File names are exempt: one of 100 letters
    // appears in full.
    std::string label;
};

// Stateless like Shorten; the parser belongs to the test body, so no case sees another's document.
class Label : public testing::TestWithParam<LabelCase> {};

// Covers which key names the file. For Edit, file_path beats notebook_path whatever their order in
// the object, but a null or a number there is passed over. An empty string does count, which
// leaves "Editing " with its trailing space.
TEST_P(Label, DescribesTheRunningTool) {
    const LabelCase& c = GetParam();
    // Must outlive input: simdjson's DOM values point into memory that the parser owns, and
    // parsing again would overwrite it.
    simdjson::dom::parser parser;
    auto input = json::parseObject(parser, c.input);
    // ASSERT rather than EXPECT, because the next line dereferences input and a failed parse has
    // nothing to dereference.
    ASSERT_TRUE(input) << c.input;
    EXPECT_EQ(activityLabel(c.tool, *input), c.label);
}

// An empty object, not empty text: parsing has to succeed so that the case tests an absent key
// rather than bad JSON.
const char* kNone = "{}";
// Doubles as a wrong key for tools that look elsewhere: write_to_file reads TargetFile, so with
// this input it yields "Writing a File".
const char* kMainC = R"({"file_path":"/src/main.c"})";
// Names three files, a.c, b.c and c.md. The label shows the first, "Editing a.c", and the summary
// counts the rest, "a.c and 2 more".
const std::string kPatch =
    "*** Begin Patch\n*** Update File: src/a.c\n@@\n-x\n+y\n*** Update File: src/b.c\n*** Add File: docs/c.md\n";

// Wraps a patch as the command argument of apply_patch. Line feeds are the one thing it escapes,
// so the patch must hold no quotes, backslashes or other control characters; these would break the
// JSON or change the text.
std::string patchInput(const std::string& patch) {
    std::string escaped;
    // JSON forbids a raw line feed inside a string, so it becomes a backslash and an "n", which
    // the parser turns back into a line feed. Both arms are std::string because the conditional
    // needs one common type.
    for (char c : patch) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    // The raw literal ends with the quote that opens the JSON value; the closing literal supplies
    // its partner and the brace.
    return R"({"command":")" + escaped + "\"}";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Label, testing::Values(
    LabelCase{"Bash", "Bash", kNone, "Running a Command"},
    LabelCase{"run_shell_command", "run_shell_command", kNone, "Running a Command"},
    LabelCase{"run_command", "run_command", kNone, "Running a Command"},
    LabelCase{"Edit", "Edit", kMainC, "Editing main.c"},
    LabelCase{"MultiEdit", "MultiEdit", kMainC, "Editing main.c"},
    LabelCase{"NotebookEdit", "NotebookEdit", R"({"notebook_path":"/x/analysis.ipynb"})", "Editing analysis.ipynb"},
    LabelCase{"write_file", "write_file", R"({"file_path":"/tmp/out.txt"})", "Editing out.txt"},
    LabelCase{"replace", "replace", kMainC, "Editing main.c"},
    LabelCase{"Edit_without_file", "Edit", kNone, "Editing a File"},
    LabelCase{"Edit_file_path_number", "Edit", R"({"file_path":3})", "Editing a File"},
    LabelCase{"Edit_file_path_over_notebook_path", "Edit", R"({"notebook_path":"/n.ipynb","file_path":"/f.c"})",
              "Editing f.c"},
    LabelCase{"Edit_file_path_null_falls_to_notebook_path", "Edit", R"({"file_path":null,"notebook_path":"/n.ipynb"})",
              "Editing n.ipynb"},
    LabelCase{"Edit_empty_file_path_counts", "Edit", R"({"file_path":"","notebook_path":"/n.ipynb"})", "Editing "},
    LabelCase{"Edit_path_of_slashes", "Edit", R"({"file_path":"//"})", "Editing /"},
    LabelCase{"Edit_long_file_name_not_shortened", "Edit", R"({"file_path":")" + repeat("n", 100) + "\"}",
              "Editing " + repeat("n", 100)},
    LabelCase{"Write", "Write", R"({"file_path":"/tmp/out.txt"})", "Writing out.txt"},
    LabelCase{"Write_without_file", "Write", R"({"file_path":["a"]})", "Writing a File"},
    LabelCase{"Read", "Read", kMainC, "Reading main.c"},
    LabelCase{"read_file", "read_file", kMainC, "Reading main.c"},
    LabelCase{"read_many_files", "read_many_files", R"({"notebook_path":"src/lib/"})", "Reading lib"},
    LabelCase{"Read_without_file", "Read", kNone, "Reading a File"},
    LabelCase{"write_to_file", "write_to_file", R"({"TargetFile":"/w/t.py"})", "Writing t.py"},
    LabelCase{"write_to_file_ignores_file_path", "write_to_file", kMainC, "Writing a File"},
    LabelCase{"replace_file_content", "replace_file_content", R"({"TargetFile":"/w/t.py"})", "Editing t.py"},
    LabelCase{"multi_replace_file_content", "multi_replace_file_content", R"({"TargetFile":"t.py"})", "Editing t.py"},
    LabelCase{"replace_file_content_without_file", "replace_file_content", R"({"TargetFile":{}})", "Editing a File"},
    LabelCase{"view_file", "view_file", R"({"AbsolutePath":"/w/v.md"})", "Reading v.md"},
    LabelCase{"view_file_without_file", "view_file", kMainC, "Reading a File"},
    LabelCase{"apply_patch", "apply_patch", patchInput(kPatch), "Editing a.c"},
    LabelCase{"apply_patch_without_command", "apply_patch", kNone, "Editing a File"},
    LabelCase{"apply_patch_command_not_text", "apply_patch", R"({"command":["apply_patch"]})", "Editing a File"},
    LabelCase{"apply_patch_without_file_lines", "apply_patch", patchInput("*** Begin Patch\n"), "Editing a File"},
    LabelCase{"Grep", "Grep", kNone, "Searching the Project"},
    LabelCase{"Glob", "Glob", kNone, "Searching the Project"},
    LabelCase{"glob", "glob", kNone, "Searching the Project"},
    LabelCase{"grep", "grep", kNone, "Searching the Project"},
    LabelCase{"search_file_content", "search_file_content", kNone, "Searching the Project"},
    LabelCase{"list_directory", "list_directory", kNone, "Searching the Project"},
    LabelCase{"list_dir", "list_dir", kNone, "Searching the Project"},
    LabelCase{"find_by_name", "find_by_name", kNone, "Searching the Project"},
    LabelCase{"grep_search", "grep_search", kNone, "Searching the Project"},
    LabelCase{"WebFetch", "WebFetch", kNone, "Opening a Web Page"},
    LabelCase{"web_fetch", "web_fetch", kNone, "Opening a Web Page"},
    LabelCase{"read_url_content", "read_url_content", kNone, "Opening a Web Page"},
    LabelCase{"WebSearch", "WebSearch", kNone, "Searching the Web"},
    LabelCase{"google_web_search", "google_web_search", kNone, "Searching the Web"},
    LabelCase{"search_web", "search_web", kNone, "Searching the Web"},
    LabelCase{"Agent", "Agent", kNone, "Running a Helper"},
    LabelCase{"Task", "Task", kNone, "Running a Helper"},
    LabelCase{"spawn_agent", "spawn_agent", kNone, "Running a Helper"},
    LabelCase{"invoke_subagent", "invoke_subagent", kNone, "Running a Helper"},
    LabelCase{"AskUserQuestion", "AskUserQuestion", kNone, "Asking a Question"},
    LabelCase{"ask_question", "ask_question", kNone, "Asking a Question"},
    LabelCase{"update_plan", "update_plan", kNone, "Planning"},
    LabelCase{"server_uppercase", "mcp__Acme__lookup", kNone, "Using Acme"},
    LabelCase{"server_underscores_become_spaces", "mcp__Acme_Docs__search", kNone, "Using Acme Docs"},
    LabelCase{"server_non_ascii_uppercase", "mcp__\xC3\xA9mile_\xC3\x9Cnion__x", kNone,
              "Using \xC3\xA9mile \xC3\x9Cnion"},
    LabelCase{"server_greek_uppercase", "mcp__\xCE\x94" "elta__x", kNone, "Using \xCE\x94" "elta"},
    LabelCase{"server_non_ascii_lowercase", "mcp__\xC3\xA9mile__x", kNone, "Using a Tool"},
    LabelCase{"server_lowercase", "mcp__files__read", kNone, "Using a Tool"},
    LabelCase{"server_alone", "mcp__acme", kNone, "Using a Tool"},
    LabelCase{"server_alone_uppercase", "mcp__Acme", kNone, "Using Acme"},
    LabelCase{"server_empty_pieces_dropped", "mcp____Acme____x", kNone, "Using Acme"},
    LabelCase{"single_underscore_has_one_piece", "mcp_Files_read", kNone, "Using a Tool"},
    LabelCase{"prefix_alone", "mcp_", kNone, "Using a Tool"},
    LabelCase{"server_piece_shortened", "mcp__" + repeat("A", 100) + "__x", kNone,
              "Using " + repeat("A", 53) + kEllipsis},
    LabelCase{"empty_name", "", kNone, "Using"},
    LabelCase{"other_name", "Frobnicate", kMainC, "Using Frobnicate"},
    LabelCase{"names_are_case_sensitive", "bash", kNone, "Using bash"},
    LabelCase{"other_name_at_limit", repeat("t", 54), kNone, "Using " + repeat("t", 54)},
    LabelCase{"other_name_shortened", repeat("t", 100), kNone, "Using " + repeat("t", 53) + kEllipsis}
));
// clang-format on

struct SummaryCase {
    const char* name;
    // Titles know fewer names than labels do: write_file and NotebookEdit are labelled as edits
    // but get the generic "Use write_file" and "Use NotebookEdit" here.
    std::string tool;
    // For a generic tool, the first detail key holding a string supplies the message, by a fixed
    // order and not by place in the object: description beats prompt, file_path beats url, skill
    // beats command. An empty description still wins. With no such key, the entries are listed as
    // "key: value", sorted as whole texts, so "a!: 2" precedes "a: 1" because "!" sorts before
    // ":".
    std::string input;
    // Most messages are cut at 180 characters: "s: " takes 3, then 176 letters and the ellipsis.
    // The name of a patched file is not cut, so 200 letters stay 200.
    std::string title, message;
};

class Summary : public testing::TestWithParam<SummaryCase> {};

// Absent or wrongly typed arguments must leave the title intact and empty the message: Bash with a
// command of false still gives "Run Command". Keys are strict per tool, so run_command reads
// CommandLine and ignores command.
TEST_P(Summary, GivesTitleAndMessage) {
    const SummaryCase& c = GetParam();
    // Declared before input so that it is destroyed after it; the parsed object refers to its
    // memory.
    simdjson::dom::parser parser;
    auto input = json::parseObject(parser, c.input);
    // Stops the case here, since a failed parse must not be dereferenced below.
    ASSERT_TRUE(input) << c.input;
    PermissionSummary summary = permissionSummary(c.tool, *input);
    // Two separate EXPECTs, so a wrong title does not hide a wrong message.
    EXPECT_EQ(summary.title, c.title);
    EXPECT_EQ(summary.message, c.message);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Summary, testing::Values(
    SummaryCase{"Bash", "Bash", R"({"command":"ls -la\n"})", "Run Command", "ls -la"},
    SummaryCase{"Bash_long_command", "Bash", R"({"command":")" + repeat("x", 200) + "\"}", "Run Command",
                repeat("x", 179) + kEllipsis},
    SummaryCase{"Bash_without_command", "Bash", R"({"command":false})", "Run Command", ""},
    SummaryCase{"run_shell_command", "run_shell_command", R"({"command":"make"})", "Run Command", "make"},
    SummaryCase{"run_command", "run_command", R"({"CommandLine":"npm test","command":"x"})", "Run Command",
                "npm test"},
    SummaryCase{"run_command_ignores_command", "run_command", R"({"command":"x"})", "Run Command", ""},
    SummaryCase{"apply_patch_three_files", "apply_patch", patchInput(kPatch), "Edit File", "a.c and 2 more"},
    SummaryCase{"apply_patch_one_file", "apply_patch", patchInput("*** Delete File: old/x.h\n"), "Edit File",
                "x.h"},
    SummaryCase{"apply_patch_two_files", "apply_patch",
                patchInput("*** Add File: a\n*** Add File: " + repeat("b", 200)), "Edit File", "a and 1 more"},
    SummaryCase{"apply_patch_file_name_not_shortened", "apply_patch",
                patchInput("*** Add File: " + repeat("b", 200)), "Edit File", repeat("b", 200)},
    SummaryCase{"apply_patch_without_command", "apply_patch", kNone, "Edit File", ""},
    SummaryCase{"Edit", "Edit", kMainC, "Edit File", "main.c"},
    SummaryCase{"Edit_file_path_number", "Edit", R"({"file_path":7})", "Edit File", ""},
    SummaryCase{"Edit_ignores_notebook_path", "Edit", R"({"notebook_path":"/n.ipynb"})", "Edit File", ""},
    SummaryCase{"MultiEdit", "MultiEdit", kMainC, "Edit File", "main.c"},
    SummaryCase{"Write", "Write", R"({"file_path":"/tmp/out.txt"})", "Write File", "out.txt"},
    SummaryCase{"Read", "Read", R"({"file_path":"/"})", "Read File", "/"},
    SummaryCase{"Read_empty_path", "Read", R"({"file_path":""})", "Read File", ""},
    SummaryCase{"WebFetch", "WebFetch", R"({"url":" https://example.com/a "})", "Open Web Page",
                "https://example.com/a"},
    SummaryCase{"WebFetch_without_url", "WebFetch", kNone, "Open Web Page", ""},
    SummaryCase{"WebSearch", "WebSearch", R"({"query":"ring\nbuffer"})", "Search Web", "ring buffer"},
    SummaryCase{"server_tool", "mcp__issue_tracker__create_issue", kNone, "Use Tool", "issue tracker: create issue"},
    SummaryCase{"server_uppercase", "mcp__Acme__lookup", R"({"description":"d"})", "Use Tool", "Acme: lookup"},
    SummaryCase{"server_alone", "mcp__acme", kNone, "Use Tool", "acme"},
    SummaryCase{"server_without_pieces", "mcp__", kNone, "Use Tool", ""},
    SummaryCase{"server_message_shortened", "mcp__s__" + repeat("t", 200), kNone, "Use Tool",
                "s: " + repeat("t", 176) + kEllipsis},
    SummaryCase{"single_underscore_is_generic", "mcp_files_read", R"({"path":"a"})", "Use mcp_files_read", "path: a"},
    SummaryCase{"write_file_is_generic", "write_file", R"({"file_path":"/tmp/out.txt"})", "Use write_file",
                "/tmp/out.txt"},
    SummaryCase{"NotebookEdit_is_generic", "NotebookEdit", R"({"notebook_path":"/x/analysis.ipynb"})",
                "Use NotebookEdit", "/x/analysis.ipynb"},
    SummaryCase{"empty_name", "", R"({"query":"q"})", "Use ", "q"},
    SummaryCase{"description_first", "Task",
                R"({"prompt":"Search src for the loader","description":"Find the config loader"})", "Use Task",
                "Find the config loader"},
    SummaryCase{"empty_description_wins", "Other", R"({"description":"","command":"rm -rf build"})", "Use Other", ""},
    SummaryCase{"detail_key_of_wrong_type_skipped", "Other", R"({"description":5,"prompt":"p","skill":"s"})",
                "Use Other", "p"},
    SummaryCase{"detail_keys_in_order", "Other", R"({"query":"q","url":"u","notebook_path":"n","file_path":"f"})",
                "Use Other", "f"},
    SummaryCase{"skill_before_command", "Other", R"({"command":"c","skill":"s"})", "Use Other", "s"},
    SummaryCase{"detail_shortened", "Other", R"({"url":")" + repeat("u", 181) + "\"}", "Use Other",
                repeat("u", 179) + kEllipsis},
    SummaryCase{"entries_sorted", "Grep", R"({"pattern":"loader","path":"src"})", "Use Grep",
                "path: src, pattern: loader"},
    SummaryCase{"entries_sorted_by_whole_text", "Other", R"({"a":"1","a!":"2","\u00e9":"3","z":"4"})", "Use Other",
                "a!: 2, a: 1, z: 4, \xC3\xA9: 3"},
    SummaryCase{"entries_of_every_type", "Other",
                R"({"n":-3,"u":18446744073709551615,"d":1.5,"b":true,"z":null,"a":[1,"x"],"o":{"k":"v"}})",
                "Use Other", R"(a: [1,"x"], b: true, d: 1.5, n: -3, o: {"k":"v"}, u: 18446744073709551615, z: null)"},
    SummaryCase{"entry_values_flattened", "Other", R"({"pattern":"a\nb","limit":5})", "Use Other",
                "limit: 5, pattern: a b"},
    SummaryCase{"empty_input", "Other", kNone, "Use Other", ""}
));
// clang-format on

TEST(PatchFileNames, SplitsAtEveryLineBreak) {
    // LF, CR, CR LF, VT, FF, U+0085, U+2028, U+2029, each before a file line.
    std::string patch =
        "*** Begin Patch\n*** Add File: a\r*** Add File: b\r\n*** Add File: c\v*** Add File: d"
        "\f*** Add File: e\xC2\x85*** Add File: f\xE2\x80\xA8*** Add File: g\xE2\x80\xA9"
        "*** Add File: h\r\n\r\n*** End Patch";
    // A break that went unnoticed would fuse two lines into one and shorten the list of eight. CR
    // LF gives the same names whether taken as one break or two, as the empty line between would
    // name no file.
    EXPECT_EQ(patchFileNames(patch), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h"}));
}

// A prefix must start the line and match exactly, its final space included, which is why "Add
// File:nospace.c" is passed over. What follows is trimmed and then reduced to its last component,
// so "docs/c.md" is listed as "c.md".
TEST(PatchFileNames, ReadsTheThreePrefixesInOrder) {
    std::string patch =
        "*** Begin Patch\n"
        "*** Update File: src/a.c\n"
        "@@ context\n"
        "+*** Add File: not/a/file.c\n"  // inside a hunk: not at the start of the line
        " *** Update File: indented.c\n"
        "*** update file: lower.c\n"  // prefixes are case-sensitive
        "*** Add File:nospace.c\n"
        "*** Delete File: \t\xC2\xA0old/b.h \xE3\x80\x80\n"  // trimmed of the whitespace class
        "*** Add File: docs/c.md\n"
        "*** Update File: src/a.c\n"  // named twice, listed twice
        "*** Add File: dir/\n"
        "*** Update File: \n"  // nothing after the prefix
        "*** End Patch\n";
    // The last entry is empty because the prefix line counts even with no path after it; trimming
    // the whole line first would strip the prefix's own space and lose the match. "dir/" loses its
    // slash as in fileNameOf.
    EXPECT_EQ(patchFileNames(patch), (std::vector<std::string>{"a.c", "b.h", "c.md", "a.c", "dir", ""}));
}

// No file lines must mean an empty list, not one empty name; the label for such a patch is
// "Editing a File".
TEST(PatchFileNames, EmptyOrWithoutFileLines) {
    EXPECT_TRUE(patchFileNames("").empty());
    // The begin and end markers share the leading asterisks but carry none of the three prefixes.
    EXPECT_TRUE(patchFileNames("*** Begin Patch\n*** End Patch\n").empty());
}

}  // namespace
}  // namespace ostrel::hook
