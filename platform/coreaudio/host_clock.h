#pragma once
// The host clock: ticks of a monotonic clock and the timebase that turns them into
// nanoseconds (nanoseconds = ticks × numer ÷ denom).

#include <cstdint>

struct mach_timebase_info_data_t {
    std::uint32_t numer;
    std::uint32_t denom;
};

std::uint64_t mach_absolute_time();

// Fills in the timebase and returns 0.
int mach_timebase_info(mach_timebase_info_data_t* info);
