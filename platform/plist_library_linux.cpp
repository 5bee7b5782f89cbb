#include "platform/plist_library.h"

#include <cstdint>
#include <dlfcn.h>

#include "platform/regular_file.h"

namespace ostrel::platform {

namespace {

template <typename Function>
bool load(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

std::optional<PlistLibrary> loadPlistLibrary() {
    void* library = dlopen("libplist-2.0.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    PlistLibrary plist{};
    bool complete = load(library, "plist_from_memory", plist.fromMemory) && load(library, "plist_free", plist.free) &&
                    load(library, "plist_dict_get_item", plist.dictGetItem) &&
                    load(library, "plist_get_node_type", plist.nodeType) &&
                    load(library, "plist_get_string_ptr", plist.stringPointer) &&
                    load(library, "plist_get_bool_val", plist.boolValue) &&
                    load(library, "plist_get_uint_val", plist.uintValue) &&
                    load(library, "plist_get_real_val", plist.realValue);
    if (!complete) return std::nullopt;
    return plist;
}

// Far more than an Info.plist or an app's preferences hold; the file is read whole, so a
// larger one (or one that is no regular file: a FIFO would never end) is not read at all.
constexpr size_t kLargestPlist = 8 * 1024 * 1024;

}  // namespace

const PlistLibrary* plistLibrary() {
    static const std::optional<PlistLibrary> library = loadPlistLibrary();
    return library ? &*library : nullptr;
}

plist_t readPlistFile(const std::string& path) {
    const PlistLibrary* plist = plistLibrary();
    if (plist == nullptr) return nullptr;
    auto data = readRegularFile(path, kLargestPlist);
    if (!data || data->empty()) return nullptr;
    plist_t root = nullptr;
    plist->fromMemory(data->data(), static_cast<uint32_t>(data->size()), &root);
    return root;
}

}  // namespace ostrel::platform
