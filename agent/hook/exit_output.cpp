#include "agent/hook/exit_output.h"

#include <cstdlib>
#include <optional>

#include "agent/json/write.h"

namespace ostrel::hook {

namespace {

// The one value the exit handler must reach.
std::optional<std::string> exitOutput;

void writeExitOutput() {
    // The trace line first: an agent that has its answer may end us at once.
    trace::writeHookLine(exitOutput);
    if (exitOutput) json::writeAll(1, *exitOutput);  // a closed pipe fails quietly
}

}  // namespace

void registerExitHandler() { std::atexit(writeExitOutput); }
void setExitOutput(std::string text) { exitOutput = std::move(text); }
void clearExitOutput() { exitOutput.reset(); }

void endRun(trace::Outcome outcome, int status) {
    trace::hookOutcome(outcome, status);
    std::exit(status);
}

}  // namespace ostrel::hook
