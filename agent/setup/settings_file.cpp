/*
 * Reads a settings file into a SettingsFile snapshot, checks whether it may be changed, and writes
 * new contents back. The snapshot carries the resolved target, mode and old text from
 * readSettingsFile to canWrite and writeSettingsFile, so reading comes first. Writing makes
 * missing folders, then the backup, and only then touches the file, so a failure in an early step
 * leaves the settings as they were. lineChanges stands apart and compares two texts in memory.
 */
#include "agent/setup/settings_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/fd.h"
#include "platform/paths.h"

namespace ostrel::setup {

namespace {

// 64 MiB, or 67,108,864 bytes; a larger file is refused before any of it is read.
constexpr size_t kLargestSettingsFile = 64 << 20;

std::string reason() { return std::strerror(errno); }

// The path at the end of a chain of links; nothing when it loops or a link cannot be read.
std::optional<std::string> endOfLinks(std::string path) {
    // A path that is missing or no link ends the walk, so a dangling link gives the place where
    // its file would be created. After 40 links the chain is treated as a loop.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> buf(PATH_MAX + 1);
        ssize_t n = readlink(path.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return std::nullopt;
        // readlink adds no terminating zero, so the length it returns sets the end of the string.
        std::string link(buf.data(), size_t(n));
        // A relative link counts from the folder that holds it: "../d/s.json" read at /u/a/s.json
        // becomes /u/a/../d/s.json before it is made absolute.
        path = link.starts_with('/') ? link : platform::parentPath(path) + "/" + link;
        path = platform::absolutePath(path);
    }
    // Set by hand, because no system call failed here and the caller builds its message from
    // errno.
    errno = ELOOP;
    return std::nullopt;
}

// Makes the folder and the missing folders above it.
bool makeFolders(const std::string& folder, std::string* error) {
    struct stat st;
    if (stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        *error = folder + " is not a folder";
        return false;
    }
    // Parents are made first, and the recursion ends at the first folder that exists or at "/".
    if (folder != "/" && !makeFolders(platform::parentPath(folder), error)) return false;
    // EEXIST is no failure: another process may have made the folder since the stat above.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = "cannot make the folder " + folder + ": " + reason();
        return false;
    }
    return true;
}

// Creates the file with mode 0600 and widens it through fchmod before any text is written, so the
// contents are not exposed under looser rights than `mode`. fchmod also ignores the umask. With
// `exclusive` set, an existing file makes the call fail and stays untouched.
bool writeNewFile(const std::string& path, const std::string& text, mode_t mode, bool exclusive, std::string* error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), 0600);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + reason();
        return false;
    }
    bool ok = fchmod(fd, mode) == 0 && platform::writeAll(fd, text) && fsync(fd) == 0;
    if (!ok) *error = "cannot write " + path + ": " + reason();
    // A delayed write error can surface at close, so it counts as a failed write unless an earlier
    // error was already reported.
    if (close(fd) != 0 && ok) {
        *error = "cannot write " + path + ": " + reason();
        ok = false;
    }
    // Half a file must not remain, or a later run would take it for a complete backup.
    if (!ok) unlink(path.c_str());
    return ok;
}

// Flushes the directory entry, so that a rename or removal survives a crash. Failures are ignored,
// since the change itself has already been made.
void syncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool readSettingsFile(const std::string& path, SettingsFile* out, std::string* error) {
    SettingsFile file;
    file.path = path;
    std::optional<std::string> target = endOfLinks(path);
    if (!target) {
        *error = path + ": its link cannot be followed: " + reason();
        return false;
    }
    file.target = *target;
    struct stat st;
    if (stat(file.target.c_str(), &st) != 0) {
        // ENOTDIR means that a parent is not a folder. It reads as missing here, and canWrite
        // reports it later.
        if (errno == ENOENT || errno == ENOTDIR) {
            *out = std::move(file);
            return true;
        }
        *error = path + ": " + reason();
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = path + " is a folder, where a settings file should be";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = path + " is not a regular file";
        return false;
    }
    if (size_t(st.st_size) > kLargestSettingsFile) {
        *error = path + " is too large for a settings file";
        return false;
    }
    // O_NONBLOCK keeps the open from hanging if the path has become a pipe since the stat.
    int fd = open(file.target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = "cannot read " + path + ": " + reason();
        return false;
    }
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + path + ": " + reason();
            close(fd);
            return false;
        }
        file.text.append(buf, size_t(n));
    }
    close(fd);
    file.exists = true;
    // Keeps the permission bits with setuid, setgid and sticky, but not the file type.
    file.mode = st.st_mode & 07777;
    *out = std::move(file);
    return true;
}

// Must be asked before writing: a rename needs rights on the folder only, so writeSettingsFile
// would replace a read-only file without complaint.
bool canWrite(const SettingsFile& file, std::string* error) {
    if (file.exists) {
        // The owner's write bit, also for root, who could write anyway: read-only is the
        // person's own choice.
        struct stat st;
        bool writable = stat(file.target.c_str(), &st) == 0 &&
                        (st.st_uid == geteuid() ? (st.st_mode & S_IWUSR) != 0 : access(file.target.c_str(), W_OK) == 0);
        if (!writable) {
            *error = file.path + " is read-only";
            return false;
        }
    }
    // The nearest folder that exists must be a folder that we may write in.
    std::string folder = platform::parentPath(file.target);
    struct stat st;
    // Climbs to the nearest existing ancestor. For /a/b/c/s.json with only /a present, it tries
    // /a/b/c and /a/b and stops at /a, where makeFolders would begin. Any error other than a
    // missing folder ends the search.
    while (stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            *error = "cannot make the folder " + platform::parentPath(file.target) + ": " + reason();
            return false;
        }
        folder = platform::parentPath(folder);
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = "cannot make the folder " + platform::parentPath(file.target) + ": " + folder + " is not a folder";
        return false;
    }
    if (access(folder.c_str(), W_OK) != 0) {
        *error = "cannot write in " + folder + ": " + reason();
        return false;
    }
    return true;
}

std::string backupPath(const SettingsFile& file) { return file.target + ".ostrel-backup"; }

bool writeSettingsFile(const SettingsFile& file, const std::string& text, bool remove, std::string* error) {
    const std::string folder = platform::parentPath(file.target);
    if (!makeFolders(folder, error)) return false;
    if (file.exists) {
        struct stat st;
        // lstat also sees a dangling link under the backup's name, so whatever stands there is
        // kept. The backup holds the text as it was read, and if it cannot be written the settings
        // stay unchanged.
        if (lstat(backupPath(file).c_str(), &st) != 0 &&
            !writeNewFile(backupPath(file), file.text, file.mode, true, error))
            return false;
    }
    // For a link this is skipped even when `remove` is set: the link stays and its target gets
    // `text`.
    if (remove && file.path == file.target) {
        if (unlink(file.target.c_str()) != 0 && errno != ENOENT) {
            *error = "cannot remove " + file.path + ": " + reason();
            return false;
        }
        syncFolder(folder);
        return true;
    }
    mode_t mode = file.mode;
    if (!file.exists) {
        // The umask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // a new file mode 0644.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    // mkostemp overwrites the X's in place and so needs a writable, zero-terminated buffer.
    std::string temp = folder + "/." + platform::lastPathComponent(file.target) + ".ostrel-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot write in " + folder + ": " + reason();
        return false;
    }
    temp = name.data();
    bool ok = fchmod(fd, mode) == 0 && platform::writeAll(fd, text) && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    // Until the rename succeeds the target still has its old contents; readers see either the old
    // file or the new one, not a mixture.
    if (!ok || rename(temp.c_str(), file.target.c_str()) != 0) {
        *error = "cannot write " + file.path + ": " + reason();
        unlink(temp.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}

// A final newline starts no further line, so texts that differ only in that newline show no
// change. The table needs memory for the product of both line counts.
std::string lineChanges(const std::string& before, const std::string& after) {
    auto split = [](const std::string& text) {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    };
    std::vector<std::string> a = split(before), b = split(after);
    // The longest common subsequence of lines; settings files are small.
    std::vector<std::vector<unsigned>> common(a.size() + 1, std::vector<unsigned>(b.size() + 1, 0));
    for (size_t i = a.size(); i-- > 0;)
        for (size_t j = b.size(); j-- > 0;)
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    std::string out;
    size_t i = 0, j = 0;
    // Here common[i][j] is the number of lines that the rest of both texts can still share, and
    // each step keeps the larger remainder. Ties print the addition first: "a", "b" against "a",
    // "c" gives "+2: c" and then "-2: b".
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && a[i] == b[j]) {
            ++i, ++j;
        } else if (j < b.size() && (i == a.size() || common[i][j + 1] >= common[i + 1][j])) {
            out += "  +" + std::to_string(j + 1) + ": " + b[j] + "\n";
            ++j;
        } else {
            out += "  -" + std::to_string(i + 1) + ": " + a[i] + "\n";
            ++i;
        }
    }
    return out;
}

}  // namespace ostrel::setup
