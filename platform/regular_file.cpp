#include "platform/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::platform {

std::optional<std::string> readRegularFile(const std::string& path, size_t limit) {
    // Looked at before it is opened: opening a device can have effects of its own.
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Non-blocking, in case the entry has been replaced by a FIFO meanwhile; fstat then
    // says what was really opened.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string contents;
    bool complete = false;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && size_t(info.st_size) <= limit) {
        // The size may change while we read: one byte past the limit is enough to know. The
        // buffer starts at the size seen and grows only when the file does, since filling a
        // buffer of the whole limit would cost more than the read.
        contents.resize(size_t(info.st_size) + 1);
        size_t used = 0;
        for (;;) {
            if (used == contents.size()) contents.resize(std::min(limit + 1, contents.size() * 2));
            ssize_t n = read(fd, contents.data() + used, contents.size() - used);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            used += size_t(n);
            if (n == 0 || used > limit) {
                complete = used <= limit;
                break;
            }
        }
        contents.resize(used);
    }
    close(fd);
    if (!complete) return std::nullopt;
    return contents;
}

}  // namespace ostrel::platform
