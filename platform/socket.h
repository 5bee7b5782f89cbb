#pragma once
// Sockets in the forms each host spells its own way: descriptors that a started program
// does not inherit, a send to a peer that has gone, and the user a peer runs as.

#include <optional>
#include <string_view>
#include <sys/types.h>

namespace ostrel::platform {

// socket(domain, type, 0), closed on exec from the start; -1 (errno set) when none is made.
int closeOnExecSocket(int domain, int type);

// accept(listener) of the next connection, closed on exec from the start; -1 (errno set)
// when none is taken.
int acceptCloseOnExec(int listener);

// send(fd, bytes, flags), but a peer that has gone makes it fail with EPIPE instead of
// raising SIGPIPE.
ssize_t sendWithoutSigpipe(int fd, std::string_view bytes, int flags);

// The effective user id of a connected Unix socket's peer, as it was when it connected;
// nothing when it cannot be learned.
std::optional<uid_t> peerUserId(int fd);

}  // namespace ostrel::platform
