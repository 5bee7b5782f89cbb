#include "platform/coreaudio/host_clock.h"

#include <ctime>

// CLOCK_MONOTONIC counts nanoseconds, so one tick is one nanosecond.
std::uint64_t mach_absolute_time() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

int mach_timebase_info(mach_timebase_info_data_t* info) {
    info->numer = 1;
    info->denom = 1;
    return 0;
}
