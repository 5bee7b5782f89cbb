#pragma once
// The plug-in as the audio server meets it: the factory, the driver table and a host that
// records every notification.

#include <vector>

#include "mic/factory.h"
#include "platform/coreaudio/plugin_interface.h"

namespace ostrel::mictest {

struct Notification {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
};

struct RecordingHost {
    AudioServerPlugInHostInterface table{};  // first, so the host reference leads back here
    std::vector<Notification> notifications;
};

inline OSStatus recordChange(AudioServerPlugInHostRef host, AudioObjectID object, UInt32 count,
                             const AudioObjectPropertyAddress* addresses) {
    auto* self = reinterpret_cast<RecordingHost*>(const_cast<AudioServerPlugInHostInterface*>(host));
    for (UInt32 i = 0; i < count; ++i) self->notifications.push_back({object, addresses[i]});
    return 0;
}

inline void makeRecording(RecordingHost& host) { host.table.PropertiesChanged = recordChange; }

inline AudioServerPlugInDriverRef createDriver() {
    return static_cast<AudioServerPlugInDriverRef>(OstrelMic_Create(nullptr, &kAudioServerPlugInTypeUUID));
}

}  // namespace ostrel::mictest
