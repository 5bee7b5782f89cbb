#pragma once
// Our entries in a JSON settings file: the hooks of each event, and the MCP server under
// "mcpServers". Each plan adds its changes to one editor, so that a file holding both (as
// Gemini's does) changes in one write.

#include <optional>
#include <string>
#include <vector>

#include "agent/common/agents.h"
#include "agent/setup/event_versions.h"
#include "agent/setup/json_text.h"

namespace ostrel::setup {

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

// Removal: the root members to take out whole are collected, so that a file left with
// nothing loses its braces' contents in one edit.
struct Removal {
    std::vector<std::string> removed, notes;
    std::vector<std::string> rootMembers;
};
void planHookRemoval(JsonEditor& editor, const common::AgentRow& agent, Removal* out);
bool planMcpRemoval(JsonEditor& editor, Removal* out, std::string* error);
void finishRemoval(JsonEditor& editor, const Removal& removal);

// The MCP server entry, when the file has one: its command, and whether args is ["--mcp"].
struct FoundServer {
    std::string command;
    bool argsCurrent = false;
};
std::optional<FoundServer> findOurServer(const JsonText& doc);

// Whether a text is an object with nothing in it (and no comments): a file we may remove.
bool emptyDocument(const std::string& text);

}  // namespace ostrel::setup
