#pragma once
// Reading a small file that was expected to be a regular one.

#include <cstddef>
#include <optional>
#include <string>

namespace ostrel::platform {

// The whole contents of the regular file at `path` (links followed), when it holds at
// most `limit` bytes. Nothing for anything else: a missing or unreadable file, a larger
// one, a directory, a FIFO, a socket or a device. Never blocks on what it finds there
// and never reads more than limit + 1 bytes.
std::optional<std::string> readRegularFile(const std::string& path, size_t limit);

}  // namespace ostrel::platform
