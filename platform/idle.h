#pragma once
// How long the person has left the computer alone.

#include <chrono>

namespace ostrel::platform {

// What idleSeconds gives when it cannot tell: the person counts as away.
inline constexpr double kAwaySeconds = 1e9;

// How long the display may take to tell. The Mac's own answer never waits, so a display
// that is slower than this (a frozen server, a stalled forwarded one) counts as away.
inline constexpr std::chrono::milliseconds kIdleQueryBound{250};

// Seconds since the person last used the keyboard or the pointer. Read from the X
// screen-saver extension of the display in DISPLAY, through its local socket; without a
// display of this computer (none, another host's, one that refuses us or lacks the
// extension), or when the display does not answer within `bound`, kAwaySeconds. Nothing is
// written anywhere.
double idleSeconds(std::chrono::milliseconds bound = kIdleQueryBound);

}  // namespace ostrel::platform
