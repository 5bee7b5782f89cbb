#pragma once
// Waiting for a span of seconds given with its fraction.

#include <ctime>

namespace ostrel::platform {

// The span as a timespec, fraction kept to the nanosecond (rounded down). A span that is no
// positive number (zero, negative, NaN) gives zero; one longer than a timespec holds gives
// the longest it holds.
timespec timespecFromSeconds(double seconds);

// Sleeps the whole span, going on after a signal interrupts the sleep; returns at once for a
// span that is no positive number.
void sleepSeconds(double seconds);

}  // namespace ostrel::platform
