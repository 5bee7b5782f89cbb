#pragma once
// How long the person has left the computer alone.

namespace ostrel::platform {

// What idleSeconds gives when it cannot tell: the person counts as away.
inline constexpr double kAwaySeconds = 1e9;

// Seconds since the person last used the keyboard or the pointer. Read from the X
// screensaver extension of the display in DISPLAY, whose libraries are loaded only when
// asked; without a display, or when they are missing, kAwaySeconds.
double idleSeconds();

}  // namespace ostrel::platform
