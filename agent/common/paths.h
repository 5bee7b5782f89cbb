#pragma once
// Paths as text: the standard form of a path and the user's home folder.

#include <string>
#include <string_view>

namespace ostrel::common {

// The absolute path with "." and ".." resolved textually and no trailing "/";
// symbolic links are left alone. A relative path is taken from the current folder.
std::string standardizedPath(std::string_view path);

// The current user's home folder, standardized.
std::string homeFolder();

}  // namespace ostrel::common
