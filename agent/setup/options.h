#pragma once
// The command's options, the settings files they lead to, and what it prints for the person
// at the terminal.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/common/agents.h"

namespace ostrel::setup {

inline constexpr std::string_view kUsage =
    "Usage:\n"
    "  ostrel-agent [--from claude|codex|gemini|antigravity] [--event NAME] [--reply]\n"
    "      hook mode: an agent runs it with one hook event as JSON on standard input\n"
    "  ostrel-agent --mcp\n"
    "      the MCP server, on standard input and output\n"
    "  ostrel-agent --setup AGENT [--project DIR] [--no-reply] [--dry-run]\n"
    "      connects AGENT (claude, codex, gemini or antigravity): its hooks and its MCP server,\n"
    "      in your own settings or, with --project, in that project's; --no-reply leaves out\n"
    "      typed replies to a finished Claude Code turn; --dry-run shows the change only\n"
    "  ostrel-agent --setup-status [AGENT] [--project DIR]\n"
    "      what is connected; exit status 0 when everything is\n"
    "  ostrel-agent --setup-remove AGENT [--project DIR] [--dry-run]\n"
    "      removes our entries, and only ours\n";

struct Options {
    std::string mode;
    const common::AgentRow* agent = nullptr;
    std::optional<std::string> project;
    bool withReply = true, dryRun = false;
};

// A line on standard output; a line on standard error, after the program's name.
void say(const std::string& line);
void complain(const std::string& line);

// The options after the command's own word; false, and why, when they make no sense.
bool parseOptions(const std::vector<std::string_view>& args, Options* out, std::string* error);

// Where the agent keeps its settings in the person's own folder.
std::string userFolder(const common::AgentRow& agent);
// The file of the agent's hooks, and where and in which file its MCP server is registered.
std::string hooksPath(const common::AgentRow& agent, const Options& o);
common::McpPlace mcpPlace(const common::AgentRow& agent, const Options& o);
std::string mcpPath(const common::AgentRow& agent, const Options& o);

// This program's own path: what the hooks and the MCP server run.
std::string ownProgram();

}  // namespace ostrel::setup
