#pragma once
// WAVE files of 32-bit float samples, as the loopback plays and records them.

#include <string>
#include <vector>

namespace ostrel::michost {

struct Sound {
    unsigned sampleRate = 0;
    unsigned channels = 0;
    std::vector<float> samples;  // interleaved when there is more than one channel
};

// Reads a WAVE file of 32-bit float samples (plain or extensible format); false with the
// reason in `error` when the file is missing, malformed or holds another sample format.
bool readFloatWav(const std::string& path, Sound* sound, std::string* error);

bool writeFloatWav(const std::string& path, const Sound& sound, std::string* error);

}  // namespace ostrel::michost
