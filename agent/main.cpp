// ostrel-agent: an AI coding agent runs it once per hook event, with the event as JSON on
// standard input. It tells the app what the agent is doing, waits for the person's answer
// where the event asks for one, and hands it back in the form that agent expects; with --mcp
// it is instead the agent's MCP server, whose tools the app carries out. Policy: a hook run
// never fails the agent. No app, bad input, an event without a rule or an answer it cannot
// use all end with status 0 and only the output the agent expects, which the exit handler
// writes last, on every exit. The MCP server never exits on a failure; it answers it.

#include <csignal>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "agent/common/trace.h"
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
    ostrel::trace::begin();

    std::vector<std::string_view> args(argv, argv + argc);
    if (ostrel::hook::hasArgument(args, "--mcp")) ostrel::mcp::runMcpServer(args);

    auto input = ostrel::hook::readHookInput();
    ostrel::hook::clearExitOutput();
    ostrel::hook::registerExitHandler();
    ostrel::hook::RunState run = ostrel::hook::startRun(args, std::move(input));
    ostrel::trace::hookRun(run.agentKind, run.eventName);
    using ostrel::hook::endRun;
    using Outcome = ostrel::trace::Outcome;

    if (!ostrel::hook::translateEvent(run, ostrel::hook::hasArgument(args, "--reply")))
        endRun(!run.input->wasObject                                   ? Outcome::badInput
               : ostrel::hook::hasRule(run.agentKind, run.eventName) ? Outcome::leftOut
                                                                       : Outcome::noRule);
    ostrel::hook::addTitleAndMessage(run);

    if (std::getenv("OSTREL_AGENT_PRINT")) {
        auto line = ostrel::hook::printedRecord(run);
        if (!line) endRun(Outcome::unencodable);
        ostrel::json::writeAll(1, *line);
        ostrel::trace::hookRecord(run.record);
        endRun(Outcome::print);
    }

    // An absent app (or one we cannot trust) drops the event silently.
    run.appAddress = ostrel::link::socketAddress(ostrel::link::resolveSocketPath());
    ostrel::link::Connection connection = ostrel::link::connectToApp(run.appAddress, run.replyTimeout);
    if (!connection)
        endRun(connection.failure == ostrel::link::ConnectFailure::untrusted ? Outcome::untrustedApp : Outcome::noApp);
    run.appSocket = connection.fd;
    // The idle time is asked for only where it changes the time-out.
    double idle = ostrel::link::answerTimeoutNeedsIdle(run.agentKind, run.eventName) ? ostrel::platform::idleSeconds()
                                                                                      : ostrel::platform::kAwaySeconds;
    double timeout = ostrel::link::answerTimeout(run.agentKind, run.eventName, idle, run.replyTimeout);
    ostrel::link::setReceiveTimeout(run.appSocket, timeout);
    if (!ostrel::link::sendLine(run.appSocket, run.record)) endRun(Outcome::unencodable);
    ostrel::trace::hookRecord(run.record);
    ostrel::trace::hookAwaiting(timeout);
    ostrel::hook::finishRun(run);
}
