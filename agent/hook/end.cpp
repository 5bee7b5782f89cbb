#include "agent/hook/end.h"

#include <cstdlib>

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
void setExitOutput(std::optional<std::string> text) { exitOutput = std::move(text); }
void clearExitOutput() { exitOutput.reset(); }

void endRun(const RunEnd& end) {
    if (!end.standardOutput.empty()) {
        json::writeAll(1, end.standardOutput);
        trace::hookStdout(end.standardOutput);
    }
    if (!end.standardError.empty()) {
        json::writeAll(2, end.standardError);
        trace::hookStderr(end.standardError);
    }
    trace::hookOutcome(end.outcome, end.status);
    std::exit(end.status);
}

}  // namespace ostrel::hook
