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
// nothing when it cannot be read (another user's process, a zombie, a kernel thread). A file
// removed or replaced since the process started it (as an update installs a new copy) gives
// the path it had: the process still runs that program.
std::optional<std::string> executablePath(pid_t pid);

// The first `count` words of the process's command line as it shows them now (fewer when it
// has fewer); empty when they cannot be read.
std::vector<std::string> processArguments(pid_t pid, size_t count);

// What the process table shows of a process started as the program at a path. The kernel
// runs the file the path leads to, or for a "#!" script its interpreter, and keeps the path
// itself only in the command line: as the first word for a program, where whoever starts it
// puts the path (the workspace does), and after the interpreter and its argument for a
// script, where the kernel puts them, exactly as the "#!" line writes them.
struct ProgramLaunch {
    std::string path;   // absolute, links in its folders resolved, its own name kept
    std::string runs;   // the file the kernel runs for it, links resolved
    int pathWord = -1;  // the command-line word that must name `path`; -1: running `runs` is enough
    std::vector<std::string> leadingWords;  // the words before `pathWord`, exactly
    // A script whose "#!" line runs env with a program's name: env then becomes that program,
    // found on the search path, in the same process, which shows as the name and the path.
    std::optional<std::string> afterEnvRuns;
    std::string afterEnvName;
};

// Worked out from the file at `path` as it is now. Running the file is enough only when it is
// the program's own file, not reached through a link: the file behind a link may be run by
// anyone for another purpose, and only the command line tells those runs apart.
ProgramLaunch programLaunch(const std::string& path);

// True when the process is this user's (its real user id is ours) and runs the program as
// `program` describes, or is one that noteStartedAs recorded for it. Another user's copy of
// the same program is never ours to count, stop or open beside.
bool startedAs(const ProcessImage& process, const ProgramLaunch& program);

// Records that this process started `pid` as `program`: it counts as started so for as long
// as it lives, whatever it runs meanwhile (an interpreter found by env, for one).
void noteStartedAs(pid_t pid, const ProgramLaunch& program);

// The real user id of a process; nothing when it cannot be read.
std::optional<uid_t> processRealUser(pid_t pid);

// `path` absolute, with links resolved in its folders but not in its last component.
std::string launchPath(const std::string& path);

// When a process started, on the wall clock; nothing when it cannot be read.
std::optional<std::chrono::system_clock::time_point> processStartTime(pid_t pid);

// True when the process has ended but not yet been reaped (or is being torn down).
bool processIsZombie(pid_t pid);

}  // namespace ostrel::platform

namespace ostrel::platform {

// A watch on executables for a process starting one of them. A program begins to run in a
// process only through an exec, and an exec opens the file, which the kernel reports to the
// watch; so while the watch has seen no open and its paths still name the files it began
// with, no process has started any of them since it began. An exec already under way when
// the watch begins may finish unseen.
struct ExecutableWatch {
    struct File {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
    };
    int fd = -1;  // -1 when not watching; closed with the watch
    std::vector<File> files;

    ExecutableWatch() = default;
    ExecutableWatch(ExecutableWatch&& other) noexcept : fd(other.fd), files(std::move(other.files)) { other.fd = -1; }
    ExecutableWatch& operator=(ExecutableWatch&& other) noexcept;
    ExecutableWatch(const ExecutableWatch&) = delete;
    ExecutableWatch& operator=(const ExecutableWatch&) = delete;
    ~ExecutableWatch();
};

// Watches exactly `paths`, keeping the watch in place when it covers the same files (what it
// saw until now is dropped). False, and no watch, when a path cannot be watched.
bool watchExecutables(ExecutableWatch& watch, const std::vector<std::string>& paths);

// True when the watch covers exactly `paths`, they still name the files it began with, and
// none of them has been opened since it began or since the last call.
bool executablesUnopened(ExecutableWatch& watch, const std::vector<std::string>& paths);

void stopWatchingExecutables(ExecutableWatch& watch);

}  // namespace ostrel::platform
