#pragma once
// ostrel-agent --setup, --setup-status, --setup-remove and --help: connecting an agent's
// hooks and MCP server for a person at a terminal. Nothing here runs in hook mode.

#include <string_view>
#include <vector>

namespace ostrel::setup {

// Whether the arguments ask for one of these commands.
bool isSetupCommand(const std::vector<std::string_view>& args);

// Carries out the command; the process's exit status.
int runSetupCommand(const std::vector<std::string_view>& args);

}  // namespace ostrel::setup
