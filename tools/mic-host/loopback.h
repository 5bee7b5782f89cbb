#pragma once
// Plays a sound into the feed device on one real-time thread while another records the
// microphone, each in IO cycles paced by the driver's zero time stamps and the host clock.

#include <string>
#include <vector>

#include "platform/coreaudio/plugin_interface.h"

namespace ostrel::michost {

constexpr UInt32 kCycleFrames = 512;

struct LoopbackResult {
    std::vector<float> recorded;
    UInt64 feedCycles = 0, microphoneCycles = 0;
};

// Starts both devices, runs the two IO threads until the sound and a tail have passed,
// and stops the devices again. False, with the reason in `error`, when the driver refuses to start.
bool runLoopback(AudioServerPlugInDriverRef driver, const std::vector<float>& sound, LoopbackResult* result,
                 std::string* error);

// Where the sound begins in the recording: the offset at which every sample of the sound
// reappears bit for bit with only silence before it, or -1.
long findDelay(const std::vector<float>& sound, const std::vector<float>& recorded);

}  // namespace ostrel::michost
