#pragma once
// The MCP server's entry point.

#include "platform/args.h"

namespace ostrel::mcp {

// Serves the MCP session on standard input and output until the input ends; never returns.
[[noreturn]] void runMcpServer(platform::Arguments args);

}  // namespace ostrel::mcp
