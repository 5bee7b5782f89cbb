#pragma once
// Our entries in a JSON settings file: the hooks of each event, and the MCP server under
// "mcpServers". Each plan adds its changes to one editor, so that a file holding both (as
// Gemini's does) changes in one write. The events come from the table of agents.

#include <optional>
#include <string>
#include <vector>

#include "agent/common/agents.h"
#include "agent/setup/event_versions.h"
#include "agent/setup/json_text.h"

namespace ostrel::setup {

// Names as a list for the person to read: "a, b, c".
std::string listOf(const std::vector<std::string>& names);

// What a setup plan does, by entry, for the person to read.
struct Planned {
    std::vector<std::string> added, updated, current, notes;
};

// A hook of ours as the file holds it.
struct FoundHook {
    std::string event;
    std::string command;
    std::optional<double> timeout;  // as written, in the agent's unit
    bool disabled = false;          // listed in Gemini's hooksConfig.disabled
    size_t group = 0, index = 0;    // where it stands in the event's list
};

std::vector<FoundHook> findOurHooks(const JsonText& doc, const common::AgentRow& agent);

// Each plan adds its edits to the editor and its entries to `out`; false, and why, when the
// file is refused. Hooks are planned for the events that the agent's release knows.
bool planHookSetup(JsonEditor& editor, const common::AgentRow& agent, const std::string& program, bool withReply,
                   const std::optional<Release>& release, Planned* out, std::string* error);
bool planMcpSetup(JsonEditor& editor, const std::string& program, Planned* out, std::string* error);

// Removal. A "hooks" or "mcpServers" that held only ours goes with them, or, when named in
// `keep`, stays as an empty object (as it may have stood before setup).
enum KeptContainer : unsigned { kKeepHooks = 1, kKeepServers = 2, kKeepBoth = 3 };
struct Removal {
    unsigned keep = 0;
    std::vector<std::string> removed, notes;
};
void planHookRemoval(JsonEditor& editor, const common::AgentRow& agent, Removal* out);
bool planMcpRemoval(JsonEditor& editor, Removal* out, std::string* error);

// The MCP server entry, when the file has one: its command, and whether args is ["--mcp"].
struct FoundServer {
    std::string command;
    bool argsCurrent = false;
    bool enabled = true;
};
std::optional<FoundServer> findOurServer(const JsonText& doc);

// A boolean at a path of members; nothing when it is absent or of another type.
std::optional<bool> flagAt(const JsonText& doc, std::initializer_list<std::string_view> path);

// Whether a text is an object with nothing in it (and no comments): a file we may remove.
bool emptyDocument(const std::string& text);

}  // namespace ostrel::setup
