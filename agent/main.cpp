// ostrel-agent: run by an AI coding agent once per hook event, or with --mcp as its MCP
// server. A hook run never returns from here: it ends the process through exit, so that
// the exit handler writes the exit output last.

#include <csignal>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "agent/hook/decide.h"
#include "agent/hook/exit_output.h"
#include "agent/hook/run.h"
#include "agent/hook/translate.h"
#include "agent/json/write.h"
#include "agent/link/app_socket.h"
#include "agent/mcp/session.h"
#include "platform/idle.h"

int main(int argc, char** argv) {
    // A closed standard output or socket makes a write fail; it must never end the run.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string_view> args(argv, argv + argc);
    if (ostrel::hook::hasArgument(args, "--mcp")) ostrel::mcp::runMcpServer(args);

    auto input = ostrel::hook::readHookInput();
    ostrel::hook::clearExitOutput();
    ostrel::hook::registerExitHandler();
    ostrel::hook::RunState run = ostrel::hook::startRun(args, std::move(input));

    if (!ostrel::hook::translateEvent(run, ostrel::hook::hasArgument(args, "--reply"))) std::exit(0);
    ostrel::hook::addTitleAndMessage(run);

    if (std::getenv("OSTREL_AGENT_PRINT")) {
        if (auto line = ostrel::hook::printedRecord(run)) ostrel::json::writeAll(1, *line);
        std::exit(0);
    }

    // An absent app (or one we cannot trust) drops the event silently.
    run.appAddress = ostrel::link::socketAddress(ostrel::link::resolveSocketPath());
    run.appSocket = ostrel::link::connectToApp(run.appAddress, run.replyTimeout).fd;
    if (run.appSocket < 0) std::exit(0);
    // The idle time is asked for only where it changes the time-out.
    double idle = ostrel::link::answerTimeoutNeedsIdle(run.agentKind, run.eventName) ? ostrel::platform::idleSeconds()
                                                                                      : ostrel::platform::kAwaySeconds;
    ostrel::link::setReceiveTimeout(run.appSocket,
                                    ostrel::link::answerTimeout(run.agentKind, run.eventName, idle, run.replyTimeout));
    if (!ostrel::link::sendLine(run.appSocket, run.record)) std::exit(0);
    ostrel::hook::finishRun(run);
}
