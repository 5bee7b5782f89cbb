#pragma once
// A host clock that only moves when a test moves it, with a timebase the test chooses.

#include <cstdint>

#include "platform/coreaudio/host_clock.h"

namespace ostrel::mictest {

void setHostTime(std::uint64_t ticks);
void setTimebase(std::uint32_t numer, std::uint32_t denom);

}  // namespace ostrel::mictest
