/*
 * Makes the short texts that tell a person what an agent's tool call is doing or asks to do.
 * activityLabel and permissionSummary each search their own table by the exact tool name, then try
 * the naming scheme of MCP servers, and last fall back to a text built from the tool's name, so
 * every tool gets some description. The tables say which argument to read, and helpers reduce
 * paths and patches to file names. Nothing is stored between calls; a new tool normally needs only
 * a table row.
 */
#include "agent/hook/describe.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <optional>

#include <utf8proc.h>

#include "agent/hook/text.h"
#include "platform/paths.h"

namespace ostrel::hook {

namespace {

// Applies to labels built from a tool's or server's name; labels with a file name are not
// shortened.
constexpr int kLabelLimit = 60;

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string fileNameAt(json::Object input, std::string_view key) {
    auto path = json::textAt(input, key);
    return path ? fileNameOf(*path) : std::string();
}

// Where the file name of a label comes from.
enum class LabelFile { None, PathArguments, TargetFile, AbsolutePath, PatchCommand };

// The rows are searched from the top and the first one listing the tool wins, so a name belongs in
// one row only. Names are case-sensitive: "Grep" and "grep" are both listed.
struct LabelRow {
    std::initializer_list<std::string_view> tools;
    std::string_view label;  // with a file: the verb before the file name
    LabelFile file;
};

// clang-format off
const std::array<LabelRow, 14> kLabelRows = {{
    {{"Bash", "run_shell_command", "run_command"}, "Running a Command", LabelFile::None},
    {{"Edit", "MultiEdit", "NotebookEdit", "write_file", "replace"}, "Editing", LabelFile::PathArguments},
    {{"Write"}, "Writing", LabelFile::PathArguments},
    {{"Read", "read_file", "read_many_files"}, "Reading", LabelFile::PathArguments},
    {{"write_to_file"}, "Writing", LabelFile::TargetFile},
    {{"replace_file_content", "multi_replace_file_content"}, "Editing", LabelFile::TargetFile},
    {{"view_file"}, "Reading", LabelFile::AbsolutePath},
    {{"apply_patch"}, "Editing", LabelFile::PatchCommand},
    {{"Grep", "Glob", "glob", "grep", "search_file_content", "list_directory", "list_dir", "find_by_name",
      "grep_search"},
     "Searching the Project", LabelFile::None},
    {{"WebFetch", "web_fetch", "read_url_content"}, "Opening a Web Page", LabelFile::None},
    {{"WebSearch", "google_web_search", "search_web"}, "Searching the Web", LabelFile::None},
    {{"Agent", "Task", "spawn_agent", "invoke_subagent"}, "Running a Helper", LabelFile::None},
    {{"AskUserQuestion", "ask_question"}, "Asking a Question", LabelFile::None},
    {{"update_plan"}, "Planning", LabelFile::None},
}};
// clang-format on

std::optional<std::string> labelFileName(LabelFile file, json::Object input) {
    auto nameAt = [&](std::string_view key) -> std::optional<std::string> {
        auto path = json::textAt(input, key);
        if (!path) return std::nullopt;
        return fileNameOf(*path);
    };
    switch (file) {
    case LabelFile::None: return std::nullopt;
    case LabelFile::PathArguments: {
        // The notebook's path is read only when there is no text under "file_path".
        auto name = nameAt("file_path");
        return name ? name : nameAt("notebook_path");
    }
    case LabelFile::TargetFile: return nameAt("TargetFile");
    case LabelFile::AbsolutePath: return nameAt("AbsolutePath");
    case LabelFile::PatchCommand: {
        // A missing command is treated as an empty patch. The label names just the first file of a
        // patch, where permissionMessage also counts the others.
        auto names = patchFileNames(json::textAt(input, "command").value_or(""));
        if (names.empty()) return std::nullopt;
        return names.front();
    }
    }
    return std::nullopt;
}

// How a permission message is made from the value of the row's key.
enum class MessageFrom { ShortenedText, FileName, PatchFiles };

// Unlike a label row, this one names the argument itself, so tools that share a title but keep
// their text under different keys need separate rows, as "Bash" and "run_command" do.
struct PermissionRow {
    std::initializer_list<std::string_view> tools;
    std::string_view title;
    MessageFrom message;
    std::string_view key;
};

// clang-format off
const std::array<PermissionRow, 8> kPermissionRows = {{
    {{"Bash", "run_shell_command"}, "Run Command", MessageFrom::ShortenedText, "command"},
    {{"run_command"}, "Run Command", MessageFrom::ShortenedText, "CommandLine"},
    {{"apply_patch"}, "Edit File", MessageFrom::PatchFiles, "command"},
    {{"Edit", "MultiEdit"}, "Edit File", MessageFrom::FileName, "file_path"},
    {{"Write"}, "Write File", MessageFrom::FileName, "file_path"},
    {{"Read"}, "Read File", MessageFrom::FileName, "file_path"},
    {{"WebFetch"}, "Open Web Page", MessageFrom::ShortenedText, "url"},
    {{"WebSearch"}, "Search Web", MessageFrom::ShortenedText, "query"},
}};
// clang-format on

std::string permissionMessage(const PermissionRow& row, json::Object input) {
    // An absent argument is read as empty text, so the summary keeps its title even when there is
    // nothing to show below it.
    std::string_view value = json::textAt(input, row.key).value_or("");
    switch (row.message) {
    case MessageFrom::ShortenedText: return shortenText(value, kMessageLimit);
    case MessageFrom::FileName: return fileNameAt(input, row.key);
    case MessageFrom::PatchFiles: {
        auto names = patchFileNames(value);
        if (names.empty()) return "";
        if (names.size() == 1) return names.front();
        // A patch of a.txt, b.txt and c.txt gives "a.txt and 2 more".
        return names.front() + " and " + std::to_string(names.size() - 1) + " more";
    }
    }
    return "";
}

// Tools of an MCP server are named mcp__server__tool.
std::vector<std::string_view> serverNamePieces(std::string_view name) {
    // "mcp__files__read_file" gives "mcp", "files" and "read_file": single underscores stay, and
    // empty pieces are dropped. Callers can therefore take piece 1 as the server and the later
    // ones as the tool.
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= name.size()) {
        // find returns npos behind the last separator; capping it at the size makes the rest the
        // last piece and lets the next start pass the end, which stops the loop.
        size_t end = std::min(name.find("__", start), name.size());
        if (end > start) pieces.push_back(name.substr(start, end - start));
        start = end + 2;
    }
    return pieces;
}

std::string underscoresAsSpaces(std::string_view piece) {
    std::string text(piece);
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

// utf8proc's upper case is Unicode's Uppercase property: Lu and Other_Uppercase, such as
// Roman numerals and circled capitals.
bool hasUppercase(std::string_view text) {
    for (size_t offset = 0; offset < text.size();) {
        Decoded decoded = decodeAt(text, offset);
        // A negative code point is passed over before utf8proc sees it.
        if (decoded.codePoint >= 0 && utf8proc_isupper(decoded.codePoint)) return true;
        offset = decoded.next;
    }
    return false;
}

// Only a server name with a capital is shown, as it reads like a proper name:
// "mcp__Team_Notes__add" gives "Using Team Notes", while "mcp__notes__add" gives "Using a Tool".
std::string serverLabel(std::string_view toolName) {
    auto pieces = serverNamePieces(toolName);
    if (pieces.size() < 2 || !hasUppercase(pieces[1])) return "Using a Tool";
    return shortenText("Using " + underscoresAsSpaces(pieces[1]), kLabelLimit);
}

// Skips the leading "mcp" and joins the rest: "mcp__files__read_file" becomes "files: read file".
// With no piece after the first, the message is empty.
std::string serverMessage(std::string_view toolName) {
    auto pieces = serverNamePieces(toolName);
    if (pieces.size() < 2) return "";
    std::string text;
    for (size_t i = 1; i < pieces.size(); ++i) {
        if (i > 1) text += ": ";
        text += underscoresAsSpaces(pieces[i]);
    }
    return shortenText(text, kMessageLimit);
}

// Each value_unsafe call relies on the type just switched on, so a case must fetch exactly its own
// type. Strings come out without quotes, unlike those nested in an array or object.
std::string textForm(json::Element value) {
    switch (value.type()) {
    case simdjson::dom::element_type::STRING: return std::string(value.get_string().value_unsafe());
    case simdjson::dom::element_type::INT64: return std::to_string(value.get_int64().value_unsafe());
    case simdjson::dom::element_type::UINT64: return std::to_string(value.get_uint64().value_unsafe());
    case simdjson::dom::element_type::DOUBLE: {
        // The shortest form of a double takes at most 24 characters, so 32 are enough. to_chars
        // writes no terminating zero, hence the explicit end.
        std::array<char, 32> digits{};
        auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value.get_double().value_unsafe()).ptr;
        return std::string(digits.data(), end);
    }
    default: return simdjson::minify(value);  // true, false, null, arrays and objects as JSON
    }
}

// clang-format off
constexpr std::array<std::string_view, 8> kDetailKeys = {
    "description", "prompt", "skill", "command", "file_path", "notebook_path", "url", "query",
};
// clang-format on

std::string genericMessage(json::Object input) {
    // The order is a priority: with both "description" and "command" present, the description is
    // shown and the command is not.
    for (std::string_view key : kDetailKeys)
        if (auto detail = json::textAt(input, key)) return shortenText(*detail, kMessageLimit);
    std::vector<std::string> entries;
    for (auto [key, value] : input) entries.push_back(std::string(key) + ": " + textForm(value));
    // Sorting makes the message independent of the order in which the agent wrote its arguments:
    // {"b":2,"a":true} gives "a: true, b: 2".
    std::sort(entries.begin(), entries.end());  // bytewise, which is code-point order in UTF-8
    std::string text;
    for (const auto& entry : entries) {
        // Each entry holds at least ": ", so the text is empty only before the first one.
        if (!text.empty()) text += ", ";
        text += entry;
    }
    return shortenText(text, kMessageLimit);
}

}  // namespace

std::string fileNameOf(std::string_view path) { return platform::lastPathComponent(path); }

// "Edit" with the file_path "/src/main.cpp" gives "Editing main.cpp"; without a path it gives
// "Editing a File".
std::string activityLabel(std::string_view toolName, json::Object toolInput) {
    for (const auto& row : kLabelRows) {
        if (!isOneOf(toolName, row.tools)) continue;
        if (row.file == LabelFile::None) return std::string(row.label);
        auto file = labelFileName(row.file, toolInput);
        return std::string(row.label) + (file ? " " + *file : " a File");
    }
    // One underscore is enough here, while permissionSummary asks for two. A name such as
    // "mcp_notes_add" has a single piece and becomes "Using a Tool".
    if (toolName.starts_with("mcp_")) return serverLabel(toolName);
    return shortenText("Using " + std::string(toolName), kLabelLimit);
}

// The table goes first, then the MCP names; for any other tool the title carries its full name and
// the message comes from whichever arguments it has.
PermissionSummary permissionSummary(std::string_view toolName, json::Object toolInput) {
    for (const auto& row : kPermissionRows)
        if (isOneOf(toolName, row.tools)) return {std::string(row.title), permissionMessage(row, toolInput)};
    if (toolName.starts_with("mcp__")) return {"Use Tool", serverMessage(toolName)};
    return {"Use " + std::string(toolName), genericMessage(toolInput)};
}

// Names come in the order of the patch, and a file with two headers appears twice, which also
// raises the count in permissionMessage.
std::vector<std::string> patchFileNames(std::string_view patch) {
    constexpr std::array<std::string_view, 3> kFilePrefixes = {
        "*** Update File: ",
        "*** Add File: ",
        "*** Delete File: ",
    };
    std::vector<std::string> names;
    for (std::string_view line : nonEmptyLines(patch)) {
        for (std::string_view prefix : kFilePrefixes) {
            if (!line.starts_with(prefix)) continue;
            // Trimming comes before the path is cut, so blanks around the path don't end up in the
            // name.
            names.push_back(fileNameOf(trimWhitespace(line.substr(prefix.size()))));
            break;
        }
    }
    return names;
}

}  // namespace ostrel::hook
