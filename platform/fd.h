#pragma once
// Writing to a file descriptor.

#include <string_view>

namespace ostrel::platform {

// What writeAll does when a descriptor that is set not to block (its open file may be
// shared with whoever handed it to us) has no room just now.
enum class WhenFull {
    Wait,    // waits for room, as a blocking write would: a caller's answer goes out whole
    GiveUp,  // gives false at once: for a log that must never hold up its writer
};

// Writes all of `bytes`, going on after a signal interrupts the write. False when the
// descriptor takes no more (a reader that has gone, with SIGPIPE ignored; a full disk): what
// was written by then stays written.
bool writeAll(int fd, std::string_view bytes, WhenFull whenFull = WhenFull::Wait);

}  // namespace ostrel::platform
