#pragma once
// The MCP server's table, [mcp_servers.ostrel], in a TOML settings file. The file is parsed
// to validate it and to find our table; then only our table's lines change, so that every
// other byte stays, comments included.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::setup {

enum class EntryChange { Added, Updated, Current, Removed, Absent };

// A planned change: the new text, and what it does to our table.
struct TomlOutcome {
    std::string text;
    EntryChange change = EntryChange::Current;
};

// The change that sets up (or removes) our table; false, and why, when the file is refused.
bool setupTomlServer(const std::string& text, const std::string& program, TomlOutcome* out, std::string* error);
bool removeTomlServer(const std::string& text, TomlOutcome* out, std::string* error);

struct TomlServer {
    std::string command;
    bool argsCurrent = false;  // args is exactly ["--mcp"]
    bool enabled = true;       // not turned off by `enabled = false`
};
// A boolean key of a table, such as [features] hooks; nothing when absent or not TOML.
std::optional<bool> tomlFlag(const std::string& text, std::string_view table, std::string_view key);

// Our table as it stands in `found`, nothing when absent; false, and why, when the text is not TOML.
bool tomlServer(const std::string& text, std::optional<TomlServer>* found, std::string* error);

}  // namespace ostrel::setup
