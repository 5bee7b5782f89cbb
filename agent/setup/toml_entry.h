#pragma once
// The MCP server's table, [mcp_servers.ostrel], in a TOML settings file. The file is parsed
// to validate it and to find our table; then only our table's lines change, so that every
// other byte stays, comments included.

#include <optional>
#include <string>

namespace ostrel::setup {

enum class EntryChange { Added, Updated, Current, Removed, Absent };

struct TomlOutcome {
    std::optional<std::string> text;  // the new text; nothing when refused
    std::string error;                // why it was refused
    EntryChange change = EntryChange::Current;
};

TomlOutcome setupTomlServer(const std::string& text, const std::string& program);
TomlOutcome removeTomlServer(const std::string& text);

struct TomlServer {
    std::string command;
    bool argsCurrent = false;  // args is exactly ["--mcp"]
};
// Our table as it stands; nothing when absent. `error` is set when the text is not TOML.
std::optional<TomlServer> tomlServer(const std::string& text, std::string& error);

}  // namespace ostrel::setup
