/*
 * Takes one hook event from standard input to a RunEnd. RunState carries the facts, the outgoing
 * record and the connection from step to step. Translation decides whether there is anything to
 * send; then the record is either printed or sent over the socket, and finishRun settles the rest.
 */
#include "agent/hook/entry.h"

#include <cstdlib>

#include "agent/hook/decide.h"
#include "agent/hook/run.h"
#include "agent/hook/translate.h"
#include "platform/idle.h"

namespace ostrel::hook {

namespace {

using trace::Outcome;

// Why an event that the translation left out is not sent.
Outcome notSentOutcome(const RunState& run) {
    // Checked first, so input that was no object is not reported as an event without a rule.
    if (!run.facts.input->wasObject) return Outcome::badInput;
    return hasRule(run.facts.agentKind, run.facts.eventName) ? Outcome::leftOut : Outcome::noRule;
}

RunEnd printRecord(const RunState& run) {
    auto line = printedRecord(run.out);
    if (!line) return {.outcome = Outcome::unencodable};
    trace::hookRecord(run.out.record);
    return {.outcome = Outcome::print, .standardOutput = std::move(*line)};
}

// The receive time-out of the answer; the idle time is asked for only where it counts.
double receiveTimeout(const RunState& run) {
    // Where idle time does not matter, kAwaySeconds stands in for it.
    double idle = answerTimeoutNeedsIdle(run.facts.agentKind, run.facts.eventName) ? platform::idleSeconds()
                                                                        : platform::kAwaySeconds;
    return answerTimeout(run.facts.agentKind, run.facts.eventName, idle, run.facts.replyTimeout);
}

}  // namespace

// Early returns leave the status at 0, so these endings do not look like failures to the agent.
RunEnd runHook(common::Arguments args) {
    auto input = readHookInput();
    clearExitOutput();
    registerExitHandler();
    RunState run = startRun(args, std::move(input));
    trace::hookRun(run.facts.agentKind, run.facts.eventName);

    const bool sent = translateEvent(run, common::hasArgument(args, "--reply"));
    // Set before the check on sent, so an event that is left out still gives the agent its exit
    // output.
    setExitOutput(run.out.exitOutput);
    if (!sent) return {.outcome = notSentOutcome(run)};
    addTitleAndMessage(run);

    // Presence alone counts, even with an empty value.
    if (std::getenv("OSTREL_AGENT_PRINT")) return printRecord(run);

    // An absent app (or one we cannot trust) drops the event silently.
    run.app.address = link::socketAddress(link::resolveSocketPath());
    link::Connection connection = link::connectToApp(run.app.address, run.facts.replyTimeout);
    if (!connection)
        return {.outcome = connection.failure == link::ConnectFailure::untrusted ? Outcome::untrustedApp
                                                                                : Outcome::noApp};
    run.app.socket = connection.fd;
    run.app.answerSeconds = receiveTimeout(run);
    // Set before sending, so the limit is in place when the answer is awaited.
    link::setReceiveTimeout(run.app.socket, run.app.answerSeconds);
    if (!link::sendLine(run.app.socket, run.out.record, run.facts.replyTimeout)) return {.outcome = Outcome::unencodable};
    trace::hookRecord(run.out.record);
    return finishRun(run);
}

}  // namespace ostrel::hook
