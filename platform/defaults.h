#pragma once
// User defaults: the preferences of a suite, kept in ~/Library/Preferences/<suite>.plist.

#include <optional>
#include <string>

namespace ostrel::platform {

// The file that holds a suite's defaults; nothing when the name cannot name a suite
// (empty, "." or "..", or holding a "/" or a zero byte), so that no name reaches outside
// the preferences folder.
std::optional<std::string> userDefaultsPath(const std::string& suite);

// A key of the suite read as a boolean, the usual way: a boolean as it is, a number when
// not zero, a text when it is "YES" or "true" (in any case) or a whole number other than zero.
// False when the suite, its file or the key is missing, unreadable or of another type.
bool userDefaultsBool(const std::string& suite, const std::string& key);

}  // namespace ostrel::platform
