/*
 * Standardizes paths through the platform's functions, with the root standing in for a missing
 * current or home folder.
 */
#include "agent/common/paths.h"

#include "platform/paths.h"

namespace ostrel::common {

std::string standardizedPath(std::string_view path) {
    return platform::absolutePath(std::string(path), platform::WithoutCurrentFolder::FromRoot);
}

std::string homeFolder() { return standardizedPath(platform::homeFolder(platform::WithoutHome::Root)); }

}  // namespace ostrel::common
