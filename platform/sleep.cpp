#include "platform/sleep.h"

#include <cerrno>
#include <cmath>
#include <limits>

namespace ostrel::platform {

timespec timespecFromSeconds(double seconds) {
    if (!(seconds > 0)) return {0, 0};
    // The largest time_t rounds up to a power of two as a double, so every span below it
    // converts without overflow.
    constexpr double kLongest = static_cast<double>(std::numeric_limits<time_t>::max());
    if (seconds >= kLongest) return {std::numeric_limits<time_t>::max(), 999999999};
    return {static_cast<time_t>(seconds), static_cast<long>(std::fmod(seconds, 1.0) * 1e9)};
}

void sleepSeconds(double seconds) {
    timespec span = timespecFromSeconds(seconds);
    if (span.tv_sec == 0 && span.tv_nsec == 0) return;
    while (nanosleep(&span, &span) != 0 && errno == EINTR) {}
}

}  // namespace ostrel::platform
