#pragma once
// Property lists, read with libplist (linked in: a static program loads no library).

#include <string>

#include <plist/plist.h>

namespace ostrel::platform {

// A property list file (XML or binary) parsed; nothing when it cannot be read or parsed.
// The caller frees the root with plist_free.
plist_t readPlistFile(const std::string& path);

}  // namespace ostrel::platform
