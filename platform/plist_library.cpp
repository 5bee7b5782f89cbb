/*
 * Parses property list files with a libplist that is loaded at run time, the first time it is
 * needed. plistLibrary keeps the table of library functions, and readPlistFile asks it for that
 * table before touching the file. The file is then read whole into memory and handed to the
 * parser, and a failure at any step gives a null root.
 */
#include "platform/plist_library.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace ostrel::platform {

namespace {

// The cast takes its type from the member passed in, so that declaration must match the library's
// function: dlsym returns an untyped pointer and nothing checks it.
template <typename Function>
bool load(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

std::optional<PlistLibrary> loadPlistLibrary() {
    // RTLD_NOW binds the library's own function references here, so an unresolved one fails the
    // load and not some later call.
    void* library = dlopen("libplist-2.0.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    PlistLibrary plist{};
    bool complete = load(library, "plist_from_memory", plist.fromMemory) && load(library, "plist_free", plist.free) &&
                    load(library, "plist_dict_get_item", plist.dictGetItem) &&
                    load(library, "plist_get_node_type", plist.nodeType) &&
                    load(library, "plist_get_string_val", plist.stringValue) &&
                    load(library, "plist_get_bool_val", plist.boolValue) &&
                    load(library, "plist_get_uint_val", plist.uintValue) &&
                    load(library, "plist_get_real_val", plist.realValue);
    // One missing function rejects the whole table, so whoever gets a table may call every member
    // without a null check.
    if (!complete) return std::nullopt;
    // The library stays open, since these pointers are valid only while it is loaded.
    return plist;
}

std::optional<std::string> readWholeFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data;
    char buf[16384];
    ssize_t n;
    // Zero is the end of the file. A read error leaves n negative past the loop, which is how a
    // partly read file is told from a complete one after the close.
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (n < 0) return std::nullopt;
    return data;
}

}  // namespace

const PlistLibrary* plistLibrary() {
    // Initialised once, even when several threads come here first; a failed load is kept too and
    // not tried again.
    static const std::optional<PlistLibrary> library = loadPlistLibrary();
    return library ? &*library : nullptr;
}

plist_t readPlistFile(const std::string& path) {
    const PlistLibrary* plist = plistLibrary();
    if (plist == nullptr) return nullptr;
    auto data = readWholeFile(path);
    // The parser takes a 32-bit length, so a longer file would be cut short by the cast below.
    if (!data || data->empty() || data->size() > UINT32_MAX) return nullptr;
    plist_t root = nullptr;
    // The outcome is judged by root alone, which starts out null.
    plist->fromMemory(data->data(), static_cast<uint32_t>(data->size()), &root);
    return root;
}

}  // namespace ostrel::platform
