/*
 * Wraps the Linux socket calls; a descriptor gets its close-on-exec flag in the call that makes
 * it, so another thread's fork and exec cannot slip in between and inherit it.
 */
#include "platform/socket.h"

#include <sys/socket.h>
#include <unistd.h>

namespace ostrel::platform {

int closeOnExecSocket(int domain, int type) { return socket(domain, type | SOCK_CLOEXEC, 0); }

int acceptCloseOnExec(int listener) { return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

ssize_t sendWithoutSigpipe(int fd, std::string_view bytes, int flags) {
    return send(fd, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL);
}

std::optional<uid_t> peerUserId(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel writes back the length it filled in, and any other length would mean `peer` is
    // not whole.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return std::nullopt;
    return peer.uid;
}

}  // namespace ostrel::platform
