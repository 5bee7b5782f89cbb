#pragma once
// A hook run from reading the hook input to its end, in the order the run takes.

#include "agent/common/args.h"
#include "agent/hook/end.h"

namespace ostrel::hook {

// Reads the hook input, registers the exit handler, translates the event, and sends the
// record to the app (or prints it) and waits for the answer: how the run ends, for endRun.
RunEnd runHook(common::Arguments args);

}  // namespace ostrel::hook
