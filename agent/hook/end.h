#pragma once
// How a hook run ends. The exit output, text that the calling agent expects on standard
// output, is written by an exit handler, so that it always comes last, whatever path ends
// the run; before it the trace line is written.

#include <optional>
#include <string>

#include "agent/trace/trace.h"

namespace ostrel::hook {

// What a run decided at its end: what it writes on standard output and on standard error
// (before the exit output), its exit status, and the word the trace gives it.
struct RunEnd {
    trace::Outcome outcome = trace::Outcome::none;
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
