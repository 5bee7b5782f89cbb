// ostrel-agent: an AI coding agent runs it once per hook event, with the event as JSON on
// standard input. It tells the app what the agent is doing, waits for the person's answer
// where the event asks for one, and hands it back in the form that agent expects; with --mcp
// it is instead the agent's MCP server, whose tools the app carries out. Policy: a hook run
// never fails the agent. No app, bad input, an event without a rule or an answer it cannot
// use all end with status 0 and only the output the agent expects, which the exit handler
// writes last, on every exit. The MCP server never exits on a failure; it answers it.

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string_view>
#include <vector>

#include "agent/hook/end.h"
#include "agent/hook/run.h"
#include "agent/mcp/server.h"
#include "agent/setup/setup.h"
#include "agent/trace/trace.h"
#include "platform/args.h"

int main(int argc, char** argv) {
    // A standard descriptor handed over closed is opened on /dev/null before anything else
    // opens one, so that no socket or file of ours lands on it (the lowest free number is
    // the one being filled).
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // A closed standard output or socket makes a write fail; it must never end the run.
    std::signal(SIGPIPE, SIG_IGN);
    ostrel::trace::begin();

    std::vector<std::string_view> args(argv, argv + argc);
    if (ostrel::platform::hasArgument(args, "--mcp")) ostrel::mcp::runMcpServer(args);
    // For a person at a terminal; agents never pass these.
    if (ostrel::setup::isSetupCommand(args)) return ostrel::setup::runSetupCommand(args);
    ostrel::hook::endRun(ostrel::hook::runHook(args));
}
