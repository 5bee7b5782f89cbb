#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace ostrel::platform {

namespace {

constexpr const char* kPasswdFile = "/etc/passwd";
// fgetpwent_r skips no line it cannot hold: it fails with ERANGE until the buffer is larger.
constexpr size_t kLongestPasswdLine = 1 << 20;

// Stops at one character, so "/" and "//" both give "/". The result points into the caller's text.
std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Nothing when the folder cannot be named (removed, or a folder above it unreadable); the
// buffer grows for a folder deeper than a fixed one would hold.
std::optional<std::string> currentFolder() {
    std::vector<char> buf(PATH_MAX);
    while (getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

// The first entry of the passwd file that `matches`, through a buffer that grows for a
// long line.
template <typename Match>
std::optional<std::string> passwdHome(Match matches) {
    FILE* file = std::fopen(kPasswdFile, "rce");
    if (file == nullptr) return std::nullopt;
    std::optional<std::string> home;
    std::vector<char> buf(1024);
    passwd entry;
    passwd* found = nullptr;
    for (;;) {
        int rc = fgetpwent_r(file, &entry, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < kLongestPasswdLine) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr) break;
        // "+" and "-" lines bring in or leave out another source's users; the C library
        // reads their empty fields as user 0 and no home, and its own lookup skips them.
        if (found->pw_name == nullptr || found->pw_name[0] == '+' || found->pw_name[0] == '-') continue;
        if (matches(*found)) {
            // An empty or relative home names no one folder, as a relative HOME does not.
            if (found->pw_dir != nullptr && found->pw_dir[0] == '/') home = found->pw_dir;
            break;
        }
    }
    std::fclose(file);
    return home;
}

}  // namespace

std::optional<std::string> userDatabaseHome(uid_t user) {
    return passwdHome([user](const passwd& entry) { return entry.pw_uid == user; });
}

std::optional<std::string> userDatabaseHome(const std::string& name) {
    return passwdHome([&name](const passwd& entry) { return entry.pw_name != nullptr && name == entry.pw_name; });
}

std::string homeFolder(WithoutHome fallback) {
    // A relative HOME names no one folder: each program would find it under its own current folder.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
    // getuid gives the real user, not the effective one a set-user-ID program runs as.
    if (auto home = userDatabaseHome(getuid())) return *home;
    return fallback == WithoutHome::Root ? "/" : "";
}

std::string appSupportFolder(const std::string& home) { return home + "/Library/Application Support/Ostrel"; }

std::string absolutePath(const std::string& path, WithoutCurrentFolder fallback) {
    std::string full = path;
    if (!path.starts_with('/')) {
        std::optional<std::string> folder = currentFolder();
        if (!folder && fallback == WithoutCurrentFolder::AsGiven) return std::string(withoutTrailingSlashes(path));
        full = folder.value_or("") + "/" + path;
    }
    std::vector<std::string_view> parts;
    std::string_view rest = full;
    // The parts are views into full, which must stay unchanged until out is built. "/a/../../b/"
    // pushes "a", pops it, ignores the second ".." and keeps "b", giving "/b".
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

std::string resolvedPath(const std::string& path) {
    // ".." is gone before any link is followed, so "/t/link/../x" means "/t/x" wherever link
    // points.
    std::string full = absolutePath(path);
    std::string head = full, tail;
    // For "/t/link/missing/file" the tail grows to "/missing/file" before head, now "/t/link",
    // exists; if that leads to "/t/real" the answer is "/t/real/missing/file".
    while (true) {
        char buf[PATH_MAX];
        if (realpath(head.c_str(), buf) != nullptr) {
            std::string resolved = buf;
            if (tail.empty()) return resolved;
            // The tail brings its own leading "/", so a resolved root must not add a second.
            return resolved == "/" ? tail : resolved + tail;
        }
        if (head == "/") return full;
        tail = "/" + lastPathComponent(head) + tail;
        head = parentPath(head);
    }
}

std::string lastPathComponent(std::string_view path) {
    std::string_view trimmed = withoutTrailingSlashes(path);
    if (trimmed == "/") return "/";
    size_t slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

// A trailing "/" is not dropped first, unlike in lastPathComponent: "/a/b/" gives "/a/b".
std::string parentPath(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string pathExtension(std::string_view path) {
    std::string name = lastPathComponent(path);
    size_t dot = name.rfind('.');
    // A dot at index 0 marks a hidden name; one at the end, as in "b.", gives "" through the
    // substr below.
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

}  // namespace ostrel::platform
