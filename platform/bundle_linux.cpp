/*
 * Looks up bundle facts by calling libplist directly on Contents/Info.plist and by climbing
 * resolved paths. bundleInfoString is the one reader: the identifier is its plain result, and the
 * executable's path is built from its result and then resolved.
 */
#include "platform/bundle.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/plist_library.h"

namespace ostrel::platform {

std::optional<std::string> bundleInfoString(const std::string& bundlePath, const std::string& key) {
    plist_t root = readPlistFile(bundlePath + "/Contents/Info.plist");
    if (root == nullptr) return std::nullopt;
    std::optional<std::string> value;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_t item = plist_dict_get_item(root, key.c_str());
        // The type is checked first, so an integer or a date under the key counts as no string.
        if (item != nullptr && plist_get_node_type(item) == PLIST_STRING) {
            uint64_t length = 0;
            if (const char* text = plist_get_string_ptr(item, &length)) value = std::string(text);
        }
    }
    // Frees the root and all nodes under it, item included, so value must hold its own copy by
    // now.
    plist_free(root);
    return value;
}

std::optional<std::string> bundleIdentifier(const std::string& bundlePath) {
    return bundleInfoString(bundlePath, "CFBundleIdentifier");
}

std::optional<std::string> bundleExecutablePath(const std::string& bundlePath) {
    auto name = bundleInfoString(bundlePath, "CFBundleExecutable");
    if (!name || name->empty()) return std::nullopt;
    return resolvedPath(bundlePath + "/Contents/MacOS/" + *name);
}

std::optional<std::string> enclosingAppBundle(const std::string& path) {
    std::string current = resolvedPath(path);
    while (current != "/") {
        // Begins with the parent: for "/x/A.app/Contents/MacOS/t" the folders MacOS and Contents
        // are passed over before "/x/A.app" matches.
        current = parentPath(current);
        if (pathExtension(current) == "app") return current;
    }
    return std::nullopt;
}

std::optional<std::string> ownExecutablePath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace ostrel::platform
