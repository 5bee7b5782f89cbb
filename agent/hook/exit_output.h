#pragma once
// The exit output: text that the calling agent expects on standard output, written by
// an exit handler so that it always comes last, whatever path ends the run.

#include <string>

#include "agent/common/trace.h"

namespace ostrel::hook {

void registerExitHandler();
void setExitOutput(std::string text);
void clearExitOutput();

// Ends the run: notes how it ended for the trace, then exits (the exit handler follows).
[[noreturn]] void endRun(trace::Outcome outcome, int status = 0);

}  // namespace ostrel::hook
