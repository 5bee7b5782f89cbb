#pragma once
// Loading an audio-server plug-in bundle as the audio server does: the executable and the
// factory named in its Info.plist, the driver interface asked for by QueryInterface, and
// Initialize with a host that records every notification.

#include <mutex>
#include <string>
#include <vector>

#include "platform/coreaudio/plugin_interface.h"

namespace ostrel::michost {

struct Notification {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
};

// The host table comes first, so the host reference the plug-in hands back leads here.
struct Host {
    AudioServerPlugInHostInterface table{};
    std::mutex lock;
    std::vector<Notification> notifications;
};

struct LoadedDriver {
    void* library = nullptr;
    std::string executable;
    std::string factoryName;
    AudioServerPlugInDriverRef driver = nullptr;
};

// Loads the bundle and initialises its driver with the host; false with the reason in `error`.
bool loadBundle(const std::string& bundlePath, Host& host, LoadedDriver& loaded, std::string* error);

// Releases the reference taken by QueryInterface and closes the library.
void unloadBundle(LoadedDriver& loaded);

}  // namespace ostrel::michost
