#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <string_view>
#include <unistd.h>

#include "platform/paths.h"

namespace ostrel::platform {

namespace {

// The start of a process's file in /proc, as much as one read of `most` bytes gives.
std::optional<std::string> procFile(pid_t pid, const char* name, size_t most) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text(most, '\0');
    ssize_t n = read(fd, text.data(), text.size());
    close(fd);
    if (n <= 0) return std::nullopt;
    text.resize(static_cast<size_t>(n));
    return text;
}

// A process's line in /proc: "pid (name) state ppid ...".
std::optional<std::string> statLine(pid_t pid) { return procFile(pid, "stat", 1023); }

// The fields after "pid (name) ": the name may hold spaces or ")", so split after the last ")".
std::optional<std::string> statFieldsAfterName(pid_t pid) {
    auto stat = statLine(pid);
    if (!stat) return std::nullopt;
    auto close = stat->rfind(')');
    if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
    return stat->substr(close + 2);
}

}  // namespace

std::optional<ProcessEntry> processEntry(pid_t pid) {
    auto stat = statLine(pid);
    if (!stat) return std::nullopt;
    auto open = stat->find('(');
    auto close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    if (close + 4 >= stat->size()) return std::nullopt;
    ProcessEntry entry;
    entry.shortName = stat->substr(open + 1, close - open - 1);
    char* end = nullptr;
    const char* parentField = stat->c_str() + close + 4;  // after ") S "
    long parent = std::strtol(parentField, &end, 10);
    if (end == parentField) return std::nullopt;
    entry.parentPid = static_cast<pid_t>(parent);
    return entry;
}

namespace {

// The pid a /proc entry names, or 0 for the entries that are not processes.
pid_t pidOfEntry(const char* name) {
    if (name[0] < '1' || name[0] > '9') return 0;
    char* end = nullptr;
    long value = std::strtol(name, &end, 10);
    if (*end != '\0' || value <= 0 || value > INT_MAX) return 0;
    return static_cast<pid_t>(value);
}

std::optional<std::string> linkTarget(int dirFd, const char* path) {
    char buf[4096];
    ssize_t n = readlinkat(dirFd, path, buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

// The executable link of a process (`link` relative to `dirFd`). For a file that has lost its
// name the kernel adds " (deleted)" to the path it had, even when the file still has another
// name elsewhere (a hard link in a package store); a file that really has such a name is the
// one the marked path leads to.
std::optional<std::string> executableTarget(int dirFd, const char* link) {
    auto target = linkTarget(dirFd, link);
    constexpr std::string_view kDeleted = " (deleted)";
    if (!target || !target->ends_with(kDeleted)) return target;
    struct stat running {}, named {};
    if (fstatat(dirFd, link, &running, 0) == 0 && stat(target->c_str(), &named) == 0 &&
        named.st_dev == running.st_dev && named.st_ino == running.st_ino)
        return target;
    target->resize(target->size() - kDeleted.size());
    return target;
}

}  // namespace

std::vector<pid_t> allProcessIds() {
    std::vector<pid_t> pids;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return pids;
    while (dirent* entry = readdir(dir))
        if (pid_t pid = pidOfEntry(entry->d_name)) pids.push_back(pid);
    closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::vector<ProcessImage> processImages() {
    std::vector<ProcessImage> images;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return images;
    // Links are read relative to the open /proc, which spares each one a walk from the root.
    int procFd = dirfd(dir);
    char link[32];
    while (dirent* entry = readdir(dir)) {
        pid_t pid = pidOfEntry(entry->d_name);
        if (pid == 0) continue;
        std::snprintf(link, sizeof link, "%d/exe", static_cast<int>(pid));
        images.push_back(ProcessImage{pid, executableTarget(procFd, link)});
    }
    closedir(dir);
    std::sort(images.begin(), images.end(), [](const ProcessImage& a, const ProcessImage& b) { return a.pid < b.pid; });
    return images;
}

std::optional<std::string> executablePath(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(pid));
    return executableTarget(AT_FDCWD, path);
}

std::vector<std::string> processArguments(pid_t pid, size_t count) {
    std::vector<std::string> words;
    if (count == 0) return words;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return words;
    // Each word ends in a NUL; a path is at most 4096 bytes, so a few of them fit in a bounded read.
    std::string text;
    char buf[4096];
    while (text.size() < count * sizeof buf &&
           static_cast<size_t>(std::count(text.begin(), text.end(), '\0')) < count) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    for (size_t at = 0; at < text.size() && words.size() < count;) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

std::string launchPath(const std::string& path) {
    std::string full = absolutePath(path);
    if (full == "/") return full;
    std::string folder = resolvedPath(parentPath(full));
    return (folder == "/" ? "" : folder) + "/" + lastPathComponent(full);
}

namespace {

// The interpreter line of a "#!" script as the kernel reads it: the first line of at most
// 256 bytes, the interpreter up to a space or tab, and all the rest, trimmed, as one argument.
// The kernel passes both on as written, as the first command-line words.
struct Interpreter {
    std::string path;
    std::optional<std::string> argument;
};

std::optional<Interpreter> readInterpreter(const std::string& path) {
    // Not blocking: a FIFO in the program's place must not hold up the caller.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    char buf[256];
    ssize_t n = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? pread(fd, buf, sizeof buf, 0) : -1;
    close(fd);
    if (n < 2 || buf[0] != '#' || buf[1] != '!') return std::nullopt;
    std::string_view line(buf + 2, static_cast<size_t>(n) - 2);
    line = line.substr(0, line.find('\n'));
    line = line.substr(0, line.find('\0'));
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    size_t end = 0;
    while (end < line.size() && !blank(line[end])) ++end;
    if (end == 0) return std::nullopt;
    Interpreter interpreter{std::string(line.substr(0, end)), std::nullopt};
    while (end < line.size() && blank(line[end])) ++end;
    if (end < line.size()) interpreter.argument = std::string(line.substr(end));
    return interpreter;
}

// Where env finds a program's name: the first executable file of that name in a folder of the
// search path, which the workspace passes on to what it starts.
std::optional<std::string> onSearchPath(const std::string& name) {
    const char* search = std::getenv("PATH");
    std::string_view folders = search != nullptr ? search : "/bin:/usr/bin";
    while (true) {
        size_t colon = folders.find(':');
        std::string folder(folders.substr(0, colon));
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        struct stat info {};
        if (candidate.starts_with('/') && stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return std::nullopt;
        folders.remove_prefix(colon + 1);
    }
}

// A program's name as env takes it: no options, no variable settings, no folder.
bool plainProgramName(const std::string& word) {
    return !word.empty() && word[0] != '-' && word.find_first_of("=/ \t") == std::string::npos;
}

// The file as stat sees it: a file replaced, or changed in place, differs in one of these.
struct FileVersion {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified, changed;
    bool operator==(const FileVersion& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

// The interpreter line of the program, read again only when the file has changed: reading
// opens the file, and an open of the app's executable is what tells the watchdog that the app
// may have been started (ExecutableWatch), so each reading would cost it a scan of the table.
std::optional<Interpreter> scriptInterpreter(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return readInterpreter(path);
    FileVersion version{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    struct Known {
        FileVersion version;
        std::optional<Interpreter> interpreter;
    };
    static std::mutex guard;
    static std::map<std::string, Known> known;
    {
        std::lock_guard lock(guard);
        if (auto it = known.find(path); it != known.end() && it->second.version == version)
            return it->second.interpreter;
    }
    auto interpreter = readInterpreter(path);
    std::lock_guard lock(guard);
    constexpr size_t kMostKept = 16;
    if (known.size() >= kMostKept) known.clear();
    known[path] = Known{version, interpreter};
    return interpreter;
}

}  // namespace

ProgramLaunch programLaunch(const std::string& path) {
    ProgramLaunch program;
    program.path = launchPath(path);
    if (auto interpreter = scriptInterpreter(program.path)) {
        // A relative interpreter is looked up from the folder the workspace starts programs in.
        std::string interpreterPath = interpreter->path.starts_with('/') ? interpreter->path : "/" + interpreter->path;
        program.runs = resolvedPath(interpreterPath);
        program.leadingWords.push_back(interpreter->path);
        if (interpreter->argument) program.leadingWords.push_back(*interpreter->argument);
        program.pathWord = static_cast<int>(program.leadingWords.size());
        if (lastPathComponent(program.runs) == "env" && interpreter->argument && plainProgramName(*interpreter->argument))
            if (auto found = onSearchPath(*interpreter->argument)) {
                program.afterEnvRuns = resolvedPath(*found);
                program.afterEnvName = *interpreter->argument;
            }
        return program;
    }
    program.runs = resolvedPath(program.path);
    program.pathWord = program.runs == program.path ? -1 : 0;
    return program;
}

namespace {

// True when the process's command line is `leading`, then a word naming `path`.
bool startedWithWords(pid_t pid, const std::vector<std::string>& leading, const std::string& path) {
    auto words = processArguments(pid, leading.size() + 1);
    if (words.size() <= leading.size() || !std::equal(leading.begin(), leading.end(), words.begin())) return false;
    // A relative word was relative to a folder the process may have left since: it tells nothing.
    const std::string& word = words[leading.size()];
    return word.starts_with('/') && launchPath(word) == path;
}

// Field 22 of the stat line (the 20th after the name): the start in clock ticks since boot,
// which with the pid names one process for good.
std::optional<unsigned long long> startTicks(pid_t pid) {
    auto fields = statFieldsAfterName(pid);
    if (!fields) return std::nullopt;
    const char* p = fields->c_str();
    for (int skipped = 0; skipped < 19; ++skipped) {
        p = std::strchr(p, ' ');
        if (p == nullptr) return std::nullopt;
        ++p;
    }
    char* end = nullptr;
    unsigned long long ticks = std::strtoull(p, &end, 10);
    if (end == p) return std::nullopt;
    return ticks;
}

struct NotedStart {
    pid_t pid;
    std::string path;
    unsigned long long ticks;
};
std::mutex notedGuard;
std::vector<NotedStart> noted;  // few: one for each open of this process, the oldest dropped

bool notedAs(pid_t pid, const ProgramLaunch& program) {
    std::optional<unsigned long long> ticks;
    {
        std::lock_guard lock(notedGuard);
        auto it = std::find_if(noted.begin(), noted.end(),
                               [&](const NotedStart& n) { return n.pid == pid && n.path == program.path; });
        if (it == noted.end()) return false;
        ticks = it->ticks;
    }
    return startTicks(pid) == ticks && !processIsZombie(pid);
}

}  // namespace

void noteStartedAs(pid_t pid, const ProgramLaunch& program) {
    auto ticks = startTicks(pid);
    if (!ticks) return;
    std::lock_guard lock(notedGuard);
    std::erase_if(noted, [&](const NotedStart& n) { return n.pid == pid; });
    constexpr size_t kMostNoted = 16;
    if (noted.size() >= kMostNoted) noted.erase(noted.begin());
    noted.push_back(NotedStart{pid, program.path, *ticks});
}

std::optional<uid_t> processRealUser(pid_t pid) {
    // "Uid:" and the real, effective, saved and file system ids; it comes early in the file.
    auto text = procFile(pid, "status", 4096);
    if (!text) return std::nullopt;
    size_t at = text->find("\nUid:");
    if (at == std::string::npos) return std::nullopt;
    std::string field = text->substr(at + 5, 32);
    char* end = nullptr;
    unsigned long value = std::strtoul(field.c_str(), &end, 10);
    if (end == field.c_str()) return std::nullopt;
    return static_cast<uid_t>(value);
}

bool startedAs(const ProcessImage& process, const ProgramLaunch& program) {
    if (!process.executable) return false;
    bool started = false;
    if (*process.executable == program.runs)
        started = program.pathWord < 0 || startedWithWords(process.pid, program.leadingWords, program.path);
    if (!started && program.afterEnvRuns && *process.executable == *program.afterEnvRuns)
        started = startedWithWords(process.pid, {program.afterEnvName}, program.path);
    if (!started) started = notedAs(process.pid, program);
    return started && processRealUser(process.pid) == getuid();
}

std::optional<std::chrono::system_clock::time_point> processStartTime(pid_t pid) {
    auto ticks = startTicks(pid);
    if (!ticks) return std::nullopt;
    long hertz = sysconf(_SC_CLK_TCK);
    if (hertz <= 0) return std::nullopt;
    // Boot time on the wall clock, taken from the same moment of both clocks so that it is
    // finer than the whole seconds of /proc/stat's btime.
    timespec sinceBoot{}, wall{};
    if (clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0 || clock_gettime(CLOCK_REALTIME, &wall) != 0)
        return std::nullopt;
    using namespace std::chrono;
    auto wallNow = seconds(wall.tv_sec) + nanoseconds(wall.tv_nsec);
    auto bootNow = seconds(sinceBoot.tv_sec) + nanoseconds(sinceBoot.tv_nsec);
    auto started = nanoseconds(static_cast<long long>(*ticks) * (1000000000LL / hertz));
    return system_clock::time_point(duration_cast<system_clock::duration>(wallNow - bootNow + started));
}

bool processIsZombie(pid_t pid) {
    auto fields = statFieldsAfterName(pid);
    if (!fields || fields->empty()) return false;
    return (*fields)[0] == 'Z' || (*fields)[0] == 'X';
}

namespace {

std::optional<ExecutableWatch::File> watchedFile(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return ExecutableWatch::File{path, info.st_dev, info.st_ino};
}

bool sameFiles(const ExecutableWatch& watch, const std::vector<std::string>& paths) {
    if (watch.fd < 0 || watch.files.size() != paths.size()) return false;
    for (size_t i = 0; i < paths.size(); ++i) {
        auto now = watchedFile(paths[i]);
        const ExecutableWatch::File& then = watch.files[i];
        if (!now || now->path != then.path || now->device != then.device || now->inode != then.inode) return false;
    }
    return true;
}

// Takes what the kernel reported; true when it reported nothing. Every report counts: an open,
// a change that ends the watch (the file deleted or its file system unmounted), an overflow.
bool nothingReported(int fd) {
    alignas(inotify_event) char buf[4096];
    bool quiet = true;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            quiet = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return quiet && n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

}  // namespace

bool watchExecutables(ExecutableWatch& watch, const std::vector<std::string>& paths) {
    if (sameFiles(watch, paths)) {
        nothingReported(watch.fd);
        return true;
    }
    stopWatchingExecutables(watch);
    if (paths.empty()) return false;
    watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch.fd < 0) return false;
    for (const std::string& path : paths) {
        // The path must name the same file before and after the watch is added, or the
        // watch might be on a file that was in its place only for a moment.
        auto before = watchedFile(path);
        bool watched = before && inotify_add_watch(watch.fd, path.c_str(), IN_OPEN) >= 0;
        auto file = watched ? watchedFile(path) : std::nullopt;
        if (!file || file->device != before->device || file->inode != before->inode) {
            stopWatchingExecutables(watch);
            return false;
        }
        watch.files.push_back(std::move(*file));
    }
    return true;
}

bool executablesUnopened(ExecutableWatch& watch, const std::vector<std::string>& paths) {
    if (watch.fd < 0) return false;
    bool quiet = nothingReported(watch.fd);
    return quiet && sameFiles(watch, paths);
}

ExecutableWatch& ExecutableWatch::operator=(ExecutableWatch&& other) noexcept {
    if (this != &other) {
        stopWatchingExecutables(*this);
        fd = other.fd;
        files = std::move(other.files);
        other.fd = -1;
    }
    return *this;
}

ExecutableWatch::~ExecutableWatch() { stopWatchingExecutables(*this); }

void stopWatchingExecutables(ExecutableWatch& watch) {
    if (watch.fd >= 0) close(watch.fd);
    watch.fd = -1;
    watch.files.clear();
}

}  // namespace ostrel::platform
