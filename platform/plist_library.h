#pragma once
// Property lists, read with libplist. The library is loaded on first use rather than at
// start-up: a hook run reads no property list, and loading a shared library costs it a
// noticeable part of its start.

#include <optional>
#include <string>

#include <plist/plist.h>

namespace ostrel::platform {

struct PlistLibrary {
    decltype(&plist_from_memory) fromMemory;
    decltype(&plist_free) free;
    decltype(&plist_dict_get_item) dictGetItem;
    decltype(&plist_get_node_type) nodeType;
    // The string of a node, inside the node: nothing to free. A program linked statically
    // has an allocator apart from the one the library was loaded with.
    decltype(&plist_get_string_ptr) stringPointer;
    decltype(&plist_get_bool_val) boolValue;
    decltype(&plist_get_uint_val) uintValue;
    decltype(&plist_get_real_val) realValue;
};

// The library's functions; nothing when it cannot be loaded.
const PlistLibrary* plistLibrary();

// A property list file (XML or binary) parsed; nothing when it cannot be read or parsed.
// The caller frees the root with plistLibrary()->free.
plist_t readPlistFile(const std::string& path);

}  // namespace ostrel::platform
