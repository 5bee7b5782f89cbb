#include "agent/setup/settings_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/fd.h"
#include "platform/paths.h"

namespace ostrel::setup {

namespace {

// 64 MiB, or 67,108,864 bytes; a larger file is refused before any of it is read.
constexpr size_t kLargestSettingsFile = 64 << 20;

std::string reason() { return std::strerror(errno); }

// The path at the end of a chain of links, as the system follows them: a relative link from
// the folder it lies in, once that folder's own links are resolved. Nothing when a link
// loops or cannot be read, or (with `dangling` set) when the last one leads nowhere.
std::optional<std::string> endOfLinks(std::string path, bool& dangling) {
    dangling = false;
    for (int hop = 0; hop < 40; ++hop) {
        const std::string folder = platform::resolvedPath(platform::parentPath(path));
        const std::string here = (folder == "/" ? "" : folder) + "/" + platform::lastPathComponent(path);
        struct stat st;
        if (lstat(here.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
            dangling = hop > 0;
            if (dangling) return std::nullopt;
            return here;
        }
        if (!S_ISLNK(st.st_mode)) return here;
        std::vector<char> buf(PATH_MAX + 1);
        ssize_t n = readlink(here.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) return std::nullopt;
        std::string link(buf.data(), size_t(n));
        path = link.starts_with('/') ? link : folder + "/" + link;
    }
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

// Gives a new file the owner of the file it stands for: what root writes in a person's
// folder stays the person's.
bool keepOwner(int fd, uid_t owner, gid_t group) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    return (st.st_uid == owner && st.st_gid == group) || fchown(fd, owner, group) == 0;
}

bool writeNewFile(const std::string& path, const std::string& text, mode_t mode, uid_t owner, gid_t group,
                  std::string* error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_TRUNC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + reason();
        return false;
    }
    bool ok = keepOwner(fd, owner, group) && fchmod(fd, mode) == 0 && platform::writeAll(fd, text) && fsync(fd) == 0;
    if (!ok) *error = "cannot write " + path + ": " + reason();
    if (close(fd) != 0 && ok) {
        *error = "cannot write " + path + ": " + reason();
        ok = false;
    }
    if (!ok) unlink(path.c_str());
    return ok;
}

// Whether this process may give a file the owner and group.
bool mayOwn(uid_t owner, gid_t group) {
    if (geteuid() == 0) return true;
    if (owner != geteuid()) return false;
    if (group == getegid()) return true;
    std::vector<gid_t> groups(size_t(std::max(0, getgroups(0, nullptr))));
    int n = getgroups(int(groups.size()), groups.data());
    return n >= 0 && std::find(groups.begin(), groups.begin() + n, group) != groups.begin() + n;
}

// The owner a file made in a folder gets: the folder's, when root makes it.
void ownerFor(const std::string& folder, uid_t& owner, gid_t& group) {
    owner = geteuid();
    group = getegid();
    struct stat st;
    if (geteuid() == 0 && stat(folder.c_str(), &st) == 0) owner = st.st_uid, group = st.st_gid;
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
    bool dangling = false;
    std::optional<std::string> target = endOfLinks(path, dangling);
    if (!target && dangling) {
        *error = path + " is a link that leads to nothing";
        return false;
    }
    if (!target) {
        *error = path + ": its link cannot be followed: " + reason();
        return false;
    }
    file.target = *target;
    struct stat st;
    if (stat(file.target.c_str(), &st) != 0) {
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
    file.mode = st.st_mode & 07777;
    file.owner = st.st_uid;
    file.group = st.st_gid;
    *out = std::move(file);
    return true;
}

bool canWrite(const SettingsFile& file, std::string* error) {
    if (file.exists) {
        // The owner's write bit, also for root, who could write anyway: read-only is the
        // person's own choice.
        struct stat st;
        bool writable = stat(file.target.c_str(), &st) == 0 &&
                        (st.st_uid == geteuid() ? (st.st_mode & S_IWUSR) != 0 : access(file.target.c_str(), W_OK) == 0);
        if (geteuid() == 0 && writable) writable = (st.st_mode & S_IWUSR) != 0;
        if (!writable) {
            *error = file.path + " is read-only";
            return false;
        }
        if (!mayOwn(file.owner, file.group)) {
            *error = file.path + " belongs to user " + std::to_string(file.owner) + " and group " +
                     std::to_string(file.group) +
                     ", which a file written by this user cannot keep; run it as its owner";
            return false;
        }
    }
    // The nearest folder that exists must be a folder that we may write in.
    std::string folder = platform::parentPath(file.target);
    struct stat st;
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

bool writeBackup(const SettingsFile& file, std::string* error) {
    return writeNewFile(backupPath(file), file.text, file.mode, file.owner, file.group, error);
}

void removeBackup(const SettingsFile& file) { unlink(backupPath(file).c_str()); }

bool writeSettingsFile(const SettingsFile& file, const std::string& text, bool remove, std::string* error) {
    const std::string folder = platform::parentPath(file.target);
    if (!makeFolders(folder, error)) return false;
    if (remove && file.path == file.target) {
        if (unlink(file.target.c_str()) != 0 && errno != ENOENT) {
            *error = "cannot remove " + file.path + ": " + reason();
            return false;
        }
        syncFolder(folder);
        return true;
    }
    mode_t mode = file.mode;
    uid_t owner = file.owner;
    gid_t group = file.group;
    if (!file.exists) {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
        ownerFor(folder, owner, group);
    }
    std::string temp = folder + "/." + platform::lastPathComponent(file.target) + ".ostrel-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot write in " + folder + ": " + reason();
        return false;
    }
    temp = name.data();
    // Owner and mode before the rename: the file never stands there with others.
    bool ok = keepOwner(fd, owner, group) && fchmod(fd, mode) == 0 && platform::writeAll(fd, text) && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (!ok || rename(temp.c_str(), file.target.c_str()) != 0) {
        *error = "cannot write " + file.path + ": " + reason();
        unlink(temp.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}

namespace {

// The lines of a text, each a view into it without its line feed.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string lineChanges(const std::string& before, const std::string& after) {
    // The one region between the lines the texts share at their start and at their end:
    // memory in proportion to the texts, however large.
    std::vector<std::string_view> a = linesOf(before), b = linesOf(after);
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    std::string out;
    for (size_t i = head; i < a.size() - tail; ++i)
        out += "  -" + std::to_string(i + 1) + ": " + std::string(a[i]) + "\n";
    for (size_t j = head; j < b.size() - tail; ++j)
        out += "  +" + std::to_string(j + 1) + ": " + std::string(b[j]) + "\n";
    return out;
}

}  // namespace ostrel::setup
