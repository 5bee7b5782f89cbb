#include "watchdog/quit_marker.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::watchdog {

std::optional<std::string> clearQuitMarker(const std::string& path) {
    struct stat marker {};
    if (lstat(path.c_str(), &marker) != 0) return std::nullopt;
    if (!S_ISDIR(marker.st_mode)) {
        unlink(path.c_str());
        return std::nullopt;
    }
    if (rmdir(path.c_str()) == 0 || (errno != ENOTEMPTY && errno != EEXIST)) return std::nullopt;
    return "the quit marker " + path + " is a folder with something in it: left as it is";
}

}  // namespace ostrel::watchdog
