// ostrel-agent: run by an AI coding agent once per hook event, or with --mcp as its MCP
// server. A hook run never returns from here: it ends the process through exit, so that
// the exit handler writes the exit output last.

#include <csignal>
#include <string_view>
#include <vector>

#include "agent/common/args.h"
#include "agent/common/trace.h"
#include "agent/hook/entry.h"
#include "agent/hook/exit_output.h"
#include "agent/mcp/server.h"

int main(int argc, char** argv) {
    // A closed standard output or socket makes a write fail; it must never end the run.
    std::signal(SIGPIPE, SIG_IGN);
    ostrel::trace::begin();

    std::vector<std::string_view> args(argv, argv + argc);
    if (ostrel::common::hasArgument(args, "--mcp")) ostrel::mcp::runMcpServer(args);
    ostrel::hook::endRun(ostrel::hook::runHook(args));
}
