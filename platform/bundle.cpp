/*
 * Answers questions about application bundles from their paths and their Info.plist. The path
 * helpers work on text alone; resolvedPath then asks the file system to follow links. Identifier
 * and executable name both come through bundleInfoString, which reads the property list with the
 * functions of plistLibrary(), while enclosingAppBundle climbs a resolved path one folder at a
 * time.
 */
#include "platform/bundle.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "platform/plist_library.h"

namespace ostrel::platform {

namespace {

// Stops at one character so the root survives: "/a//" becomes "/a" and "///" becomes "/".
std::string trimTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Removes the last component: "/a/b" -> "/a", "/a" -> "/".
std::string parentPath(const std::string& path) {
    auto slash = path.rfind('/');
    // A name without a slash also gives "/", so climbing by repeated calls always reaches the
    // root, where the loops below stop.
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::string lastPathComponent(const std::string& path) {
    std::string trimmed = trimTrailingSlashes(path);
    if (trimmed == "/") return "/";
    auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Trailing slashes do not matter and only the last dot counts: "/a/X.app/" gives "app", "a.tar.gz"
// gives "gz" and ".app" gives nothing.
std::string pathExtension(const std::string& path) {
    std::string name = lastPathComponent(path);
    auto dot = name.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

std::string absolutePath(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) return trimTrailingSlashes(full);
        full = std::string(cwd) + "/" + full;
    }
    // Works on the text alone: "/a/./b/../c" becomes "/a/c", and ".." at the root is dropped. A
    // link in front of ".." is therefore not followed first.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t slash = full.find('/', start);
        if (slash == std::string::npos) slash = full.size();
        std::string part = full.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

std::string resolvedPath(const std::string& path) {
    std::string full = absolutePath(path);
    // Resolve the longest existing prefix, so a path to a file not yet created still has its
    // folders' links resolved.
    std::string head = full, tail;
    // Each failed realpath moves one component from head to tail. With /link leading to /real and
    // no "new" inside, "/link/new/x" fails twice, tail grows to "/new/x", and "/link" resolves,
    // giving "/real/new/x".
    while (true) {
        char buf[PATH_MAX];
        if (realpath(head.c_str(), buf) != nullptr) {
            std::string resolved = buf;
            if (tail.empty()) return resolved;
            // The tail begins with a slash already, so adding it to "/" would double the slash.
            return resolved == "/" ? tail : resolved + tail;
        }
        if (head == "/") return full;
        tail = "/" + lastPathComponent(head) + tail;
        head = parentPath(head);
    }
}

std::optional<std::string> bundleInfoString(const std::string& bundlePath, const std::string& key) {
    plist_t root = readPlistFile(bundlePath + "/Contents/Info.plist");
    if (root == nullptr) return std::nullopt;
    const PlistLibrary& plist = *plistLibrary();
    std::optional<std::string> value;
    if (plist.nodeType(root) == PLIST_DICT) {
        plist_t item = plist.dictGetItem(root, key.c_str());
        if (item != nullptr && plist.nodeType(item) == PLIST_STRING) {
            uint64_t length = 0;
            // The text is copied into value before the tree is freed, since the pointer leads into
            // the tree.
            if (const char* text = plist.stringPointer(item, &length)) value = std::string(text);
        }
    }
    plist.free(root);
    return value;
}

std::optional<std::string> bundleIdentifier(const std::string& bundlePath) {
    return bundleInfoString(bundlePath, "CFBundleIdentifier");
}

std::optional<std::string> bundleExecutablePath(const std::string& bundlePath) {
    auto name = bundleInfoString(bundlePath, "CFBundleExecutable");
    // An empty name would otherwise yield the MacOS folder itself as the executable.
    if (!name || name->empty()) return std::nullopt;
    return resolvedPath(trimTrailingSlashes(bundlePath) + "/Contents/MacOS/" + *name);
}

std::optional<std::string> enclosingAppBundle(const std::string& path) {
    std::string current = resolvedPath(path);
    while (current != "/") {
        // Steps up before looking, so a path that is itself an .app folder is not its own answer,
        // and the innermost enclosing bundle wins.
        current = parentPath(current);
        if (pathExtension(current) == "app") return current;
    }
    return std::nullopt;
}

std::optional<std::string> ownExecutablePath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // readlink neither ends the text with a null nor reports that it was cut short, so a full
    // buffer counts as failure and the length is passed on explicitly.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace ostrel::platform
