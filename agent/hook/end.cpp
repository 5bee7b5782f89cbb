/*
 * Maps outcomes to trace words and ends the process. Text stored by setExitOutput waits in a
 * file-level variable until std::exit runs the registered handler, so registerExitHandler must be
 * called before endRun for that text to be written.
 */
#include "agent/hook/end.h"

#include <array>
#include <cstdlib>

#include "agent/trace/trace.h"
#include "platform/fd.h"

namespace ostrel::hook {

namespace {

struct Word {
    Outcome outcome;
    std::string_view word;
};
// An outcome without a row here gets an empty word from outcomeWord.
constexpr std::array<Word, 15> kWords = {{
    {Outcome::none, ""},
    {Outcome::noRule, "no-rule"},
    {Outcome::leftOut, "left-out"},
    {Outcome::badInput, "bad-input"},
    {Outcome::print, "print"},
    {Outcome::unencodable, "unencodable"},
    {Outcome::noApp, "no-app"},
    {Outcome::untrustedApp, "untrusted-app"},
    {Outcome::sent, "sent"},
    {Outcome::answered, "answered"},
    {Outcome::timeout, "timeout"},
    {Outcome::agentGone, "agent-gone"},
    {Outcome::typedReply, "typed-reply"},
    {Outcome::emptyReply, "empty-reply"},
    {Outcome::movedOn, "moved-on"},
}};

// The one value the exit handler must reach.
std::optional<std::string> exitOutput;

void writeExitOutput() {
    // The trace line first: an agent that has its answer may end us at once.
    trace::writeHookLine(exitOutput);
    // An unset value writes nothing to descriptor 1.
    if (exitOutput) platform::writeAll(1, *exitOutput);  // a closed pipe fails quietly
}

}  // namespace

std::string_view outcomeWord(Outcome outcome) {
    for (const Word& w : kWords)
        if (w.outcome == outcome) return w.word;
    return "";
}

// A line wins over the time-out flag: text read before time ran out still counts as answered.
Outcome answerOutcome(std::string_view line, bool timedOut) {
    if (!line.empty()) return Outcome::answered;
    return timedOut ? Outcome::timeout : Outcome::sent;
}

// Register once; a second registration would write the output twice.
void registerExitHandler() { std::atexit(writeExitOutput); }
void setExitOutput(std::optional<std::string> text) { exitOutput = std::move(text); }
void clearExitOutput() { exitOutput.reset(); }

// Direct output precedes std::exit, hence also the handler's text.
void endRun(const RunEnd& end) {
    if (!end.standardOutput.empty()) {
        platform::writeAll(1, end.standardOutput);
        trace::hookStdout(end.standardOutput);
    }
    if (!end.standardError.empty()) {
        platform::writeAll(2, end.standardError);
        trace::hookStderr(end.standardError);
    }
    trace::hookOutcome(outcomeWord(end.outcome), end.status);
    std::exit(end.status);
}

}  // namespace ostrel::hook
