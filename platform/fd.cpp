/*
 * Calls write in a loop, dropping the written front of the view after each partial write, until
 * nothing is left or an error ends it.
 */
#include "platform/fd.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace ostrel::platform {

bool writeAll(int fd, std::string_view bytes, WhenFull whenFull) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && whenFull == WhenFull::Wait) {
            pollfd room{fd, POLLOUT, 0};
            if (poll(&room, 1, -1) < 0 && errno != EINTR) return false;
            continue;  // room, or the reader gone: the next write tells
        }
        // Zero ends the loop too, since retrying without progress could spin forever.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace ostrel::platform
