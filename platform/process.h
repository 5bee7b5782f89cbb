#pragma once
// The process table: what the programs ask about other processes.

#include <optional>
#include <string>
#include <sys/types.h>

namespace ostrel::platform {

struct ProcessEntry {
    std::string shortName;  // the kernel's short command name, at most 16 bytes
    pid_t parentPid = 0;
};

// The short command name and the parent of a process; nothing when it cannot be read.
std::optional<ProcessEntry> processEntry(pid_t pid);

}  // namespace ostrel::platform
