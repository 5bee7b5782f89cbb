#pragma once
// The quit marker left from an earlier run, cleared once at start-up.

#include <string>

namespace ostrel::watchdog {

// Removes a file (or a link, not what it leads to) or an empty folder at the path. A folder
// with something in it may be the person's own, named by mistake: it is left as it is, and
// the result is false with the line to log about it in `error`. Any other failure to remove
// is ignored.
bool clearQuitMarker(const std::string& path, std::string* error);

}  // namespace ostrel::watchdog
