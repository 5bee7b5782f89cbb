#pragma once
// The plug-in's static state: everything the driver keeps lives in one object that exists
// from load to unload and is never allocated.

#include <atomic>
#include <mutex>

#include "platform/coreaudio/plugin_interface.h"

namespace ostrel::mic {

// The fixed object tree.
constexpr AudioObjectID kPlugInID = kAudioObjectPlugInObject;
constexpr AudioObjectID kMicrophoneID = 2;
constexpr AudioObjectID kMicrophoneStreamID = 3;
constexpr AudioObjectID kFeedID = 4;
constexpr AudioObjectID kFeedStreamID = 5;

constexpr UInt32 kSampleRate = 48000;
constexpr UInt32 kRingFrames = 65536;  // a power of two: positions are reduced by masking
constexpr UInt32 kZeroTimeStampPeriod = 16384;
constexpr UInt32 kReadCushion = 960;       // 20 ms waiting before the microphone plays
constexpr UInt32 kResyncThreshold = 9600;  // 200 ms behind (beyond one buffer) drops the backlog

static_assert((kRingFrames & (kRingFrames - 1)) == 0);

// Index of a device's running-client count.
enum DeviceIndex : int { kMicrophone = 0, kFeed = 1, kNoDevice = -1 };

constexpr DeviceIndex deviceIndex(AudioObjectID device) {
    return device == kMicrophoneID ? kMicrophone : device == kFeedID ? kFeed : kNoDevice;
}

struct State {
    std::mutex stateLock;  // guards refCount, ioClients, the anchor and the read reset
    UInt32 refCount = 0;
    UInt32 ioClients[2] = {0, 0};  // by DeviceIndex
    // Written under stateLock; read without it by GetZeroTimeStamp on the IO threads.
    std::atomic<UInt64> anchorHostTime{0};
    AudioServerPlugInHostRef hostInterface = nullptr;
    Float64 hostTicksPerFrame = 0;

    // The loopback ring: the feed's IO thread alone writes the samples and writeCount;
    // the microphone's IO thread alone reads them and owns readCount and readPrimed.
    // readCount is published after each read so that the writer, which loads it but never
    // waits on it, overwrites a slot only after the read of its previous frame.
    alignas(64) Float32 ringBuffer[kRingFrames] = {};
    alignas(64) std::atomic<UInt64> writeCount{0};
    alignas(64) std::atomic<UInt64> readCount{0};
    bool readPrimed = false;
};

extern State state;

// The one driver object: a pointer to the driver table.
extern AudioServerPlugInDriverInterface* driverObject;
inline AudioServerPlugInDriverRef driverRef() { return &driverObject; }
inline bool isDriver(const void* driver) { return driver == driverRef(); }

}  // namespace ostrel::mic
