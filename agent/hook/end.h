#pragma once
// How a hook run ends: its outcome, what it writes, and its exit status. The exit output,
// text that the calling agent expects on standard output, is written by an exit handler, so
// that it always comes last, whatever path ends the run; before it the trace line is written.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::hook {

// How a hook run ended, one word each in the trace (the README lists them).
enum class Outcome {
    none,
    noRule,        // the agent kind has no rule for the event
    leftOut,       // the event's rule leaves this one out
    badInput,      // standard input was not a JSON object, and nothing was sent
    print,         // print mode: the record went to standard output
    unencodable,   // the record could not be written as JSON
    noApp,         // nothing listens on the socket
    untrustedApp,  // the socket is served by another user's process
    sent,          // the app took the record and closed without an answer
    answered,      // the app answered with a line
    timeout,       // no answer within the receive time-out, or the typed-reply wait ran out
    agentGone,     // the calling agent went away during the typed-reply wait
    typedReply,    // a reply typed on the phone went to the agent
    emptyReply,    // the typed-reply wait was answered without a reply text
    movedOn,       // the conversation moved on at the computer during the typed-reply wait
};

std::string_view outcomeWord(Outcome outcome);

// What an answer wait that read `line` came to: answered, a time-out, or sent.
Outcome answerOutcome(std::string_view line, bool timedOut);

// What a run decided at its end: what it writes on standard output and on standard error
// (before the exit output), its exit status, and the word the trace gives it.
struct RunEnd {
    Outcome outcome = Outcome::none;
    int status = 0;
    std::string standardOutput = {};
    std::string standardError = {};
};

void registerExitHandler();
void setExitOutput(std::optional<std::string> text);
void clearExitOutput();

// Ends the run as decided: writes its output, notes how it ended for the trace, then exits
// (the exit handler follows).
[[noreturn]] void endRun(const RunEnd& end);

}  // namespace ostrel::hook
