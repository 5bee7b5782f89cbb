#pragma once
#include "agent/hook/args.h"

namespace ostrel::mcp {

// Serves the MCP session on standard input and output until the input ends; never returns.
[[noreturn]] void runMcpServer(hook::Arguments args);

}  // namespace ostrel::mcp
