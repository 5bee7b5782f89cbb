#pragma once
// Writing to a file descriptor.

#include <string_view>

namespace ostrel::platform {

// Writes all of `bytes`, going on after a signal interrupts the write. False when the
// descriptor takes no more (a reader that has gone, with SIGPIPE ignored; a full disk): what
// was written by then stays written.
bool writeAll(int fd, std::string_view bytes);

}  // namespace ostrel::platform
