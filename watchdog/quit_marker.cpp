/*
 * Clears the entry at the marker path itself, since lstat does not follow a link, and treats a
 * path that cannot be examined as nothing to clear.
 */
#include "watchdog/quit_marker.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::watchdog {

bool clearQuitMarker(const std::string& path, std::string* error) {
    struct stat marker {};
    if (lstat(path.c_str(), &marker) != 0) return true;
    if (!S_ISDIR(marker.st_mode)) {
        unlink(path.c_str());
        return true;
    }
    // Systems may report a non-empty folder with either error code.
    if (rmdir(path.c_str()) == 0 || (errno != ENOTEMPTY && errno != EEXIST)) return true;
    *error = "the quit marker " + path + " is a folder with something in it: left as it is";
    return false;
}

}  // namespace ostrel::watchdog
