/*
 * Turns a bundle path into a running driver in two stages. The Info.plist is first resolved to an
 * executable name and a factory function name; then the executable is opened, the factory called,
 * the driver interface obtained and Initialize run with the caller's Host. Callbacks from the
 * driver land in recordChange, which appends to that Host under its lock, so the Host has to stay
 * at the same address until unloadBundle has run. Once the library is open, each failure path goes
 * through unloadBundle, so a false return leaves no library open.
 */
#include "tools/mic-host/bundle.h"

#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <plist/plist.h>
#include <strings.h>

#include "platform/regular_file.h"
#include "platform/uuid.h"

namespace ostrel::michost {

namespace {

using Plist = std::unique_ptr<void, void (*)(plist_t)>;

// As large as a bundle's Info.plist may be; anything but a regular file is refused.
constexpr size_t kLargestPlist = 8 << 20;

// The returned pointer owns the whole tree; nodes fetched from it are borrowed and die with it. An
// unreadable file and one that does not parse both give a null pointer, because root stays null
// unless the parser sets it. The size limit of 8 MiB keeps the cast to uint32_t from cutting the
// length.
Plist readPlist(const std::string& path) {
    std::optional<std::string> contents = platform::readRegularFile(path, kLargestPlist);
    if (!contents) return Plist(nullptr, plist_free);
    const std::string& data = *contents;
    plist_t root = nullptr;
    plist_from_memory(data.data(), uint32_t(data.size()), &root);
    return Plist(root, plist_free);
}

// A missing node and a node of another type both give an empty string, so callers need only one
// test. The text is copied, so it outlives the tree it came from.
std::string stringOf(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text ? std::string(text, length) : std::string();
}

// UUID keys are compared without regard to letter case, as UUID texts are.
plist_t itemForUuid(plist_t dict, const std::string& uuid) {
    // Takes the result of a lookup directly: a missing or non-dictionary node simply finds
    // nothing.
    if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    plist_t found = nullptr;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, it, &key, &value);
        // A null key marks the end of the dictionary.
        if (!key) break;
        const bool match = strcasecmp(key, uuid.c_str()) == 0;
        // The key is a copy that the caller must free, on the matching pass too; the value still
        // belongs to the dictionary and must not be freed.
        std::free(key);
        if (match) {
            found = value;
            break;
        }
    }
    std::free(it);
    return found;
}

OSStatus recordChange(AudioServerPlugInHostRef hostRef, AudioObjectID object, UInt32 count,
                      const AudioObjectPropertyAddress* addresses) {
    // The driver passes back the pointer it got in Initialize, which is the address of
    // Host::table. As table is the first member, that is also the address of the Host; moving
    // another member ahead of it would break this cast.
    auto* host = reinterpret_cast<Host*>(const_cast<AudioServerPlugInHostInterface*>(hostRef));
    // The driver may notify from a thread of its own while another thread reads the list.
    std::lock_guard<std::mutex> hold(host->lock);
    // Each address is copied, so the driver's array need only last for this call.
    for (UInt32 i = 0; i < count; ++i) host->notifications.push_back({object, addresses[i]});
    return 0;
}

// This host keeps no storage and makes no configuration changes.
OSStatus noStorage(AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef* out) {
    // Cleared so that a driver that overlooks the status does not go on to use an unset pointer.
    if (out) *out = nullptr;
    return kAudioHardwareUnknownPropertyError;
}
OSStatus noWrite(AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef) {
    return kAudioHardwareUnsupportedOperationError;
}
OSStatus noDelete(AudioServerPlugInHostRef, CFStringRef) { return kAudioHardwareUnsupportedOperationError; }
OSStatus noChange(AudioServerPlugInHostRef, AudioObjectID, UInt64, void*) {
    return kAudioHardwareUnsupportedOperationError;
}

// What the bundle's Info.plist names: the executable, and the function of the factory for
// the audio-server plug-in type.
bool readBundleInfo(const std::string& bundlePath, std::string* executable, std::string* factoryName,
                    std::string* error) {
    const std::string infoPath = bundlePath + "/Contents/Info.plist";
    Plist info = readPlist(infoPath);
    if (!info || plist_get_node_type(info.get()) != PLIST_DICT) {
        *error = "cannot read " + infoPath;
        return false;
    }
    *executable = stringOf(plist_dict_get_item(info.get(), "CFBundleExecutable"));
    // The name is later appended to Contents/MacOS/, so a slash in it could lead to another
    // folder.
    if (executable->empty() || executable->find('/') != std::string::npos) {
        *error = "Info.plist names no executable";
        return false;
    }
    // The lookup takes two steps: CFPlugInTypes maps the type's UUID to an array of factory UUIDs,
    // and CFPlugInFactories maps a factory's UUID to a function name. With types {T: [F]} and
    // factories {F: "Make"} the result is "Make".
    plist_t factories = itemForUuid(plist_dict_get_item(info.get(), "CFPlugInTypes"),
                                    platform::uuidText(kAudioServerPlugInTypeUUID.bytes));
    if (!factories || plist_get_node_type(factories) != PLIST_ARRAY || plist_array_get_size(factories) == 0) {
        *error = "Info.plist maps no factory to the audio-server plug-in type";
        return false;
    }
    // Only the first factory listed for the type is tried.
    const std::string factoryUuid = stringOf(plist_array_get_item(factories, 0));
    *factoryName = stringOf(itemForUuid(plist_dict_get_item(info.get(), "CFPlugInFactories"), factoryUuid));
    if (factoryName->empty()) {
        *error = "Info.plist names no function for factory " + factoryUuid;
        return false;
    }
    return true;
}

}  // namespace

bool loadBundle(const std::string& bundlePath, Host& host, LoadedDriver& loaded, std::string* error) {
    std::string executable, factoryName;
    if (!readBundleInfo(bundlePath, &executable, &factoryName, error)) return false;
    loaded.executable = bundlePath + "/Contents/MacOS/" + executable;
    loaded.factoryName = factoryName;
    // RTLD_NOW makes an unresolved function fail here, with a reason from dlerror, and not at some
    // later call; RTLD_LOCAL keeps the plug-in's symbols out of later lookups by other libraries.
    loaded.library = dlopen(loaded.executable.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!loaded.library) {
        *error = "cannot load " + loaded.executable + ": " + dlerror();
        return false;
    }
    auto factory = reinterpret_cast<AudioServerPlugInFactory>(dlsym(loaded.library, factoryName.c_str()));
    if (!factory) {
        *error = "the executable has no function " + factoryName;
        unloadBundle(loaded);
        return false;
    }
    auto created = static_cast<AudioServerPlugInDriverRef>(factory(nullptr, &kAudioServerPlugInTypeUUID));
    // A driver reference is a pointer to a pointer to the function table, so both levels are
    // checked before the call through it.
    if (!created || !*created) {
        *error = "the factory made no driver";
        unloadBundle(loaded);
        return false;
    }
    void* driverInterface = nullptr;
    if ((*created)->QueryInterface(created, kAudioServerPlugInDriverInterfaceUUID, &driverInterface) != S_OK ||
        !driverInterface) {
        *error = "the driver does not offer the driver interface";
        unloadBundle(loaded);
        return false;
    }
    // Set only now, so the failure paths above close the library without calling Release; from
    // here on unloadBundle does both.
    loaded.driver = static_cast<AudioServerPlugInDriverRef>(driverInterface);

    // Filled before Initialize, as the driver may call back from within it. The functions are
    // matched to the table's fields by position, so their order matters.
    host.table = {recordChange, noStorage, noWrite, noDelete, noChange};
    const OSStatus status = (*loaded.driver)->Initialize(loaded.driver, &host.table);
    if (status != kAudioHardwareNoError) {
        *error = "Initialize failed with status " + std::to_string(status);
        unloadBundle(loaded);
        return false;
    }
    return true;
}

void unloadBundle(LoadedDriver& loaded) {
    // Release runs code inside the library, so it must come before dlclose. Both fields are then
    // cleared, which makes a second call do nothing.
    if (loaded.driver) (*loaded.driver)->Release(loaded.driver);
    loaded.driver = nullptr;
    if (loaded.library) dlclose(loaded.library);
    loaded.library = nullptr;
}

}  // namespace ostrel::michost
