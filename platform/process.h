#pragma once
// The process table: what the programs ask about other processes.

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ostrel::platform {

struct ProcessEntry {
    std::string shortName;  // the kernel's short command name, at most 16 bytes
    pid_t parentPid = 0;
};

// The short command name and the parent of a process; nothing when it cannot be read.
std::optional<ProcessEntry> processEntry(pid_t pid);

// Every process id on the host, in ascending order; empty when the table cannot be read.
std::vector<pid_t> allProcessIds();

// A process and the path of its executable, as executablePath gives it.
struct ProcessImage {
    pid_t pid = 0;
    std::optional<std::string> executable;
};

// One reading of the process table: every process in ascending order of id, with its
// executable. Empty when the table cannot be read.
std::vector<ProcessImage> processImages();

// The path of a process's executable as the kernel gives it (absolute, links resolved);
// nothing when it cannot be read (another user's process, a zombie, a kernel thread).
std::optional<std::string> executablePath(pid_t pid);

// When a process started, on the wall clock; nothing when it cannot be read.
std::optional<std::chrono::system_clock::time_point> processStartTime(pid_t pid);

// True when the process has ended but not yet been reaped (or is being torn down).
bool processIsZombie(pid_t pid);

}  // namespace ostrel::platform
