#include "agent/setup/toml_entry.h"

#include <algorithm>
#include <sstream>
#include <vector>

// toml++ reads these settings when its header is included, so they have to stand before it.
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 1
#include <toml++/toml.h>

#include "agent/setup/command.h"

namespace ostrel::setup {

namespace {

// Turns the parser's exception into a false return with a line number, so that parse errors do not
// leave this code as exceptions.
bool parse(const std::string& text, toml::table* out, std::string* error) {
    try {
        *out = toml::parse(text);
        return true;
    } catch (const toml::parse_error& e) {
        *error = "not valid TOML, line " + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
        return false;
    }
}

// Each line keeps its own ending, so joined() gives back the exact text, including "\r\n" and a
// missing final newline: "a\nb" becomes "a\n" and "b".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last index rather than the size, so that end + 1 - start covers just the remaining
        // characters.
        if (end == std::string::npos) end = text.size() - 1;
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line;
    return out;
}

bool blankLine(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

// A TOML basic string, as toml++ writes one.
std::string quoted(const std::string& value) {
    std::ostringstream out;
    const toml::value<std::string> node(value);
    out << toml::toml_formatter{node, toml::format_flags::allow_unicode_strings};
    return out.str();
}

// The table with ours taken out, and an emptied mcp_servers with it: what the rest must
// stay equal to.
toml::table withoutOurs(toml::table table) {
    // Takes a copy, so the caller's table stays intact. Dropping an emptied mcp_servers lets a
    // file that had none before equal the same file after our table was added.
    if (toml::table* servers = table["mcp_servers"].as_table()) {
        servers->erase("ostrel");
        if (servers->empty()) table.erase("mcp_servers");
    }
    return table;
}

// Every line that a table of ours holds; nothing when our table is not one block of lines
// of its own (an inline table, dotted keys, another table's header among its lines).
struct OurLines {
    size_t header = 0, last = 0;  // 1-based
};

// Goes down into nested tables and arrays, so a multi-line array or a subtable of ours extends the
// block to its own last line.
void lastLineOf(const toml::node& node, size_t& last) {
    last = std::max(last, size_t(node.source().end.line));
    if (const toml::table* table = node.as_table())
        for (auto&& [key, value] : *table) lastLineOf(value, last);
    if (const toml::array* array = node.as_array())
        for (const toml::node& value : *array) lastLineOf(value, last);
}

// Gathers the starting lines of tables other than `skip`. Leaving out `skip` with everything below
// it keeps our own subtables from being taken for foreign ones.
void headerLines(const toml::table& table, const toml::table* skip, std::vector<size_t>& lines) {
    for (auto&& [key, value] : table) {
        if (const toml::table* sub = value.as_table()) {
            if (sub == skip) continue;
            if (!sub->is_inline()) lines.push_back(sub->source().begin.line);
            headerLines(*sub, skip, lines);
        } else if (const toml::array* array = value.as_array()) {
            for (const toml::node& element : *array)
                if (const toml::table* sub = element.as_table()) {
                    lines.push_back(sub->source().begin.line);
                    headerLines(*sub, skip, lines);
                }
        }
    }
}

bool ourLines(const toml::table& root, const toml::table& ours, const std::vector<std::string>& lines, OurLines* where,
              std::string* error) {
    OurLines out;
    out.header = ours.source().begin.line;
    std::string header = out.header >= 1 && out.header <= lines.size() ? lines[out.header - 1] : "";
    // Reduces the header to its bare form: `[ mcp_servers . "ostrel" ] # note` becomes
    // `[mcp_servers.ostrel]`. Dotted keys or an inline table give something else and are refused.
    header = header.substr(0, header.find('#'));
    std::erase_if(header,
                  [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\r' || c == '\n'; });
    if (ours.is_inline() || header != "[mcp_servers.ostrel]") {
        *error = "mcp_servers.ostrel is not written as a table of its own ([mcp_servers.ostrel]); change it by hand";
        return false;
    }
    out.last = out.header;
    lastLineOf(ours, out.last);
    std::vector<size_t> others;
    headerLines(root, &ours, others);
    // TOML lets a subtable of ours stand after someone else's table. The range from header to last
    // line would then take in that table too, so the edit is refused.
    for (size_t line : others)
        if (line > out.header && line <= out.last) {
            *error = "another table's lines stand among those of [mcp_servers.ostrel]; change it by hand";
            return false;
        }
    *where = out;
    return true;
}

// Accepts the new text only when it is TOML, holds ours as wanted (or not at all) and
// everything else as before.
bool checked(const toml::table& before, std::string text, const std::string* program, EntryChange change,
             TomlOutcome* out, std::string* error) {
    // A null `program` means that ours must be gone; otherwise the command must equal it and the
    // arguments must be just "--mcp". The last test compares the rest of both documents by value,
    // so an edit that hit a wrong line is rejected here.
    toml::table after;
    std::string invalid;
    if (!parse(text, &after, &invalid)) {
        *error = "the change would not be valid TOML (" + invalid + "); left unchanged";
        return false;
    }
    const toml::table* ours = after["mcp_servers"]["ostrel"].as_table();
    bool wanted = program ? ours && (*ours)["command"].value<std::string>() == *program && (*ours)["args"].as_array() &&
                                (*ours)["args"].as_array()->size() == 1 &&
                                (*ours)["args"][0].value<std::string>() == "--mcp"
                          : ours == nullptr;
    if (!wanted || withoutOurs(before) != withoutOurs(after)) {
        *error = "the change would touch more than the ostrel server; left unchanged";
        return false;
    }
    // `out` is filled only after both tests, so a refused edit leaves it unchanged.
    out->text = std::move(text);
    out->change = change;
    return true;
}

// Our table goes last, and ends as the file did: without a final line feed when it had none.
std::string withOurTable(const std::string& text, const std::string& newline, const std::string& body) {
    std::string added = text;
    const bool unended = !added.empty() && !added.ends_with('\n');
    if (unended) added += newline;
    if (!added.empty()) added += newline;
    added += "[mcp_servers.ostrel]" + newline + body;
    if (unended) added.resize(added.size() - newline.size());
    return added;
}

}  // namespace

bool setupTomlServer(const std::string& text, const std::string& program, TomlOutcome* out, std::string* error) {
    toml::table root;
    if (!parse(text, &root, error)) return false;
    const std::string newline = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string commandLine = "command = " + quoted(program) + newline;
    const std::string argsLine = "args = [\"--mcp\"]" + newline;
    const toml::node* servers = root.get("mcp_servers");
    if (servers && (!servers->as_table() || servers->as_table()->is_inline())) {
        *error = "mcp_servers is not written as tables of their own; add [mcp_servers.ostrel] by hand";
        return false;
    }
    const toml::table* ours = servers ? servers->as_table()->get_as<toml::table>("ostrel") : nullptr;
    if (servers && !ours && servers->as_table()->get("ostrel")) {
        *error = "mcp_servers.ostrel is not a table; left alone";
        return false;
    }
    if (!ours)
        return checked(root, withOurTable(text, newline, commandLine + argsLine), &program, EntryChange::Added, out,
                       error);
    std::vector<std::string> lines = linesOf(text);
    OurLines where;
    if (!ourLines(root, *ours, lines, &where, error)) return false;
    const toml::node* command = ours->get("command");
    if (command && (!command->is_string() || !isOurProgram(*command->value<std::string>()))) {
        *error = "mcp_servers.ostrel runs another program; left alone";
        return false;
    }
    const toml::node* args = ours->get("args");
    bool argsCurrent = args && args->as_array() && args->as_array()->size() == 1 &&
                       (*args->as_array())[0].value<std::string>() == "--mcp";
    bool commandCurrent = command && *command->value<std::string>() == program;
    if (commandCurrent && argsCurrent) {
        out->text = text;
        out->change = EntryChange::Current;
        return true;
    }
    // Lines are replaced from the back, so that the earlier numbers stay.
    struct Replace {
        size_t first, last;  // 1-based, inclusive; last < first inserts before first
        std::string line;
    };
    std::vector<Replace> replaces;
    size_t commandLast = where.header;
    if (command) {
        commandLast = command->source().end.line;
        if (!commandCurrent) replaces.push_back({command->source().begin.line, commandLast, commandLine});
    } else {
        replaces.push_back({where.header + 1, where.header, commandLine});
    }
    if (args && !argsCurrent) replaces.push_back({args->source().begin.line, args->source().end.line, argsLine});
    if (!args) replaces.push_back({commandLast + 1, commandLast, argsLine});
    std::sort(replaces.begin(), replaces.end(), [](const Replace& a, const Replace& b) { return a.first > b.first; });
    for (const Replace& r : replaces) {
        auto at = lines.begin() + long(r.first - 1);
        if (r.last >= r.first) at = lines.erase(at, lines.begin() + long(r.last));
        if (at == lines.end() && !lines.empty() && !lines.back().ends_with('\n')) lines.back() += newline;
        lines.insert(at, r.line);
    }
    return checked(root, joined(lines), &program, EntryChange::Updated, out, error);
}

bool removeTomlServer(const std::string& text, TomlOutcome* out, std::string* error) {
    toml::table root;
    if (!parse(text, &root, error)) return false;
    const toml::table* ours = root["mcp_servers"]["ostrel"].as_table();
    if (!ours) {
        out->text = text;
        out->change = EntryChange::Absent;
        return true;
    }
    if (const toml::node* command = ours->get("command");
        !command || !command->is_string() || !isOurProgram(*command->value<std::string>())) {
        *error = "mcp_servers.ostrel runs another program; left alone";
        return false;
    }
    std::vector<std::string> lines = linesOf(text);
    OurLines where;
    if (!ourLines(root, *ours, lines, &where, error)) return false;
    size_t first = where.header, last = where.last;  // 1-based, inclusive
    // The blank line that set our table apart goes with it.
    if (first > 1 && blankLine(lines[first - 2])) --first;
    else if (last < lines.size() && blankLine(lines[last])) ++last;
    const bool atEnd = last == lines.size();
    lines.erase(lines.begin() + long(first - 1), lines.begin() + long(last));
    // The file ends as it did before our table was put behind it.
    if (atEnd && !text.ends_with('\n') && !lines.empty()) {
        std::string& end = lines.back();
        if (end.ends_with('\n')) end.pop_back();
        if (end.ends_with('\r')) end.pop_back();
    }
    return checked(root, joined(lines), nullptr, EntryChange::Removed, out, error);
}

std::optional<bool> tomlFlag(const std::string& text, std::string_view table, std::string_view key) {
    toml::table root;
    std::string error;
    if (!parse(text, &root, &error)) return std::nullopt;
    return root[table][key].value<bool>();
}

bool tomlServer(const std::string& text, std::optional<TomlServer>* found, std::string* error) {
    toml::table root;
    if (!parse(text, &root, error)) return false;
    const toml::table* ours = root["mcp_servers"]["ostrel"].as_table();
    found->reset();
    if (!ours) return true;
    TomlServer server;
    server.command = (*ours)["command"].value_or(std::string());
    const toml::array* args = (*ours)["args"].as_array();
    server.argsCurrent = args && args->size() == 1 && (*args)[0].value<std::string>() == "--mcp";
    server.enabled = (*ours)["enabled"].value_or(true);
    *found = server;
    return true;
}

}  // namespace ostrel::setup
