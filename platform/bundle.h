#pragma once
// Application bundles: the folder layout X.app/Contents/{Info.plist,MacOS/<executable>}.

#include <optional>
#include <string>

namespace ostrel::platform {

// A string entry of the bundle's Contents/Info.plist (XML or binary); nothing when the file
// cannot be read, is not a dictionary, or the entry is missing or not a string.
std::optional<std::string> bundleInfoString(const std::string& bundlePath, const std::string& key);

// CFBundleIdentifier of Contents/Info.plist; nothing when absent or not a string.
std::optional<std::string> bundleIdentifier(const std::string& bundlePath);

// Contents/MacOS/<CFBundleExecutable>, with symbolic links resolved when the file exists;
// nothing when the entry is absent or empty.
std::optional<std::string> bundleExecutablePath(const std::string& bundlePath);

// The nearest enclosing folder of `path` (links resolved first) whose name ends in ".app".
std::optional<std::string> enclosingAppBundle(const std::string& path);

// This program's executable, links resolved.
std::optional<std::string> ownExecutablePath();

}  // namespace ostrel::platform
