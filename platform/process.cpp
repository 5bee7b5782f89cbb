/*
 * Looks up a process's short name and parent by reading the start of its stat line in /proc and
 * cutting it around the parentheses of the name.
 */
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace ostrel::platform {

std::optional<ProcessEntry> processEntry(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return std::nullopt;
    std::string stat(buf, static_cast<size_t>(n));
    // "pid (name) state ppid ...": the name may itself hold ")" or spaces, so take the last ")".
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    ProcessEntry entry;
    entry.shortName = stat.substr(open + 1, close - open - 1);
    // The parent's number begins four characters after the ")": in "7 (a b) S 1" the ")" is at 6
    // and the "1" at 10. A shorter line is refused before that position is used.
    if (close + 4 >= stat.size()) return std::nullopt;
    char* end = nullptr;
    long parent = std::strtol(stat.c_str() + close + 4, &end, 10);
    if (end == stat.c_str() + close + 4) return std::nullopt;
    entry.parentPid = static_cast<pid_t>(parent);
    return entry;
}

}  // namespace ostrel::platform
