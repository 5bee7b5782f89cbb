#pragma once
#include "agent/hook/run.h"

namespace ostrel::hook {

// Completes the status record for the run's agent and event, or ends the run.
void translateEvent(RunState& run);

}  // namespace ostrel::hook
