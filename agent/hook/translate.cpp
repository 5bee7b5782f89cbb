#include "agent/hook/translate.h"

namespace ostrel::hook {

void translateEvent(RunState&) {}

}  // namespace ostrel::hook
