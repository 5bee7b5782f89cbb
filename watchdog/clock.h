#pragma once
// Moments are seconds since 1970 on the wall clock, as a double: the distant past (year 1)
// lies outside what a nanosecond time point can hold.

#include <chrono>

namespace ostrel::watchdog {

using Moment = double;

// 0001-01-01T00:00:00Z: what a missing heartbeat or a never-seen wake counts as.
inline constexpr Moment kDistantPast = -62135596800.0;

inline Moment momentOf(std::chrono::system_clock::time_point point) {
    return std::chrono::duration<double>(point.time_since_epoch()).count();
}

inline Moment wallClockNow() { return momentOf(std::chrono::system_clock::now()); }

}  // namespace ostrel::watchdog
