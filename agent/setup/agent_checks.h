#pragma once
// What the agents' own programs and files say about us: Claude Code's registration of our MCP
// server (`claude mcp`), Codex's approval of our hooks (`codex app-server`), and the folders
// Gemini CLI trusts.

#include <map>
#include <optional>
#include <string>

namespace ostrel::setup {

// The command that registers our MCP server with Claude Code in the user's scope.
std::string claudeAddCommand(const std::string& program);

// `claude mcp get ostrel`: the registered command, when there is one in the user's scope.
struct ClaudeServer {
    bool found = false, user = false;
    std::string command, args;
};
ClaudeServer claudeServer(const std::string& claude);

// Whether Gemini trusts a folder, by its trustedFolders.json; nothing when no rule says.
std::optional<bool> geminiTrusts(const std::string& geminiFolder, const std::string& folder);

// Codex's own view of our hooks: their trust status by event, through `codex app-server`.
std::optional<std::map<std::string, std::string>> codexTrust(const std::string& hooksFile, const std::string& cwd);

}  // namespace ostrel::setup
