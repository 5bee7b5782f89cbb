// The shared clock, start and stop bookkeeping, and the loopback ring between the feed's
// and the microphone's IO threads. The ring path takes no lock, allocates nothing and calls
// nothing but memset; this file is compiled so that the copy loops stay loops.

#include "mic/io.h"

#include <algorithm>
#include <cstring>

#include "platform/coreaudio/host_clock.h"

namespace ostrel::mic {

namespace {

constexpr UInt64 kRingMask = kRingFrames - 1;

// A plain loop, so that the IO path calls no copy routine; the buffers never overlap.
inline void copyFrames(Float32* __restrict to, const Float32* __restrict from, UInt32 frames) {
    for (UInt32 i = 0; i < frames; ++i) to[i] = from[i];
}

void notifyRunningChanged(AudioObjectID device) {
    AudioServerPlugInHostRef host = state.hostInterface;
    if (!host || !host->PropertiesChanged) return;
    const AudioObjectPropertyAddress running{kAudioDevicePropertyDeviceIsRunning, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    host->PropertiesChanged(host, device, 1, &running);
}

// Feed IO thread only. The writer never waits for the reader; loading the read position
// orders the reads of the frames it overwrites before its writes.
void writeFeed(const Float32* samples, UInt32 frames) {
    (void)state.readCount.load(std::memory_order_acquire);
    const UInt64 start = state.writeCount.load(std::memory_order_relaxed);
    UInt32 done = 0;
    while (done < frames) {
        const UInt32 slot = UInt32((start + done) & kRingMask);
        const UInt32 run = std::min(frames - done, kRingFrames - slot);
        copyFrames(state.ringBuffer + slot, samples + done, run);
        done += run;
    }
    state.writeCount.store(start + frames, std::memory_order_release);
}

// Microphone IO thread only.
void readMicrophone(Float32* samples, UInt32 frames) {
    const UInt64 written = state.writeCount.load(std::memory_order_acquire);
    UInt64 position = state.readCount.load(std::memory_order_relaxed);
    UInt64 available = written - position;  // wraps to a huge value when the reader is ahead
    if (available > UInt64(frames) + kResyncThreshold) {
        position = written - kReadCushion;
        available = kReadCushion;
    }
    if (!state.readPrimed && available >= UInt64(frames) + kReadCushion) state.readPrimed = true;

    UInt32 played = 0;
    if (state.readPrimed) {
        const UInt32 wanted = UInt32(std::min<UInt64>(available, frames));
        while (played < wanted) {
            const UInt32 slot = UInt32((position + played) & kRingMask);
            const UInt32 run = std::min(wanted - played, kRingFrames - slot);
            copyFrames(samples + played, state.ringBuffer + slot, run);
            played += run;
        }
        if (played < frames) state.readPrimed = false;  // underrun: wait for the cushion again
    }
    state.readCount.store(position + played, std::memory_order_release);
    if (played < frames) std::memset(samples + played, 0, (frames - played) * sizeof(Float32));
}

}  // namespace

void setUpClockAndRing() {
    mach_timebase_info_data_t timebase{};
    mach_timebase_info(&timebase);
    const Float64 ticksPerSecond = 1e9 * Float64(timebase.denom) / Float64(timebase.numer);
    state.hostTicksPerFrame = ticksPerSecond / kSampleRate;
    std::memset(state.ringBuffer, 0, sizeof state.ringBuffer);
}

bool deviceIsRunning(DeviceIndex device) {
    std::lock_guard<std::mutex> hold(state.stateLock);
    return state.ioClients[device] > 0;
}

OSStatus StartIO(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32) {
    const DeviceIndex index = deviceIndex(device);
    if (!isDriver(driver) || index == kNoDevice) return kAudioHardwareBadObjectError;
    bool first = false;
    {
        std::lock_guard<std::mutex> hold(state.stateLock);
        // The clock restarts only when neither device was running.
        if (state.ioClients[kMicrophone] == 0 && state.ioClients[kFeed] == 0)
            state.anchorHostTime.store(mach_absolute_time(), std::memory_order_release);
        // A microphone that was stopped starts with fresh audio. Its IO thread does not run
        // while it has no client, so this does not race with readMicrophone.
        if (index == kMicrophone && state.ioClients[kMicrophone] == 0) {
            state.readCount.store(state.writeCount.load(std::memory_order_acquire), std::memory_order_relaxed);
            state.readPrimed = false;
        }
        first = state.ioClients[index]++ == 0;
    }
    if (first) notifyRunningChanged(device);
    return kAudioHardwareNoError;
}

// Leaves the clock and the ring alone.
OSStatus StopIO(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32) {
    const DeviceIndex index = deviceIndex(device);
    if (!isDriver(driver) || index == kNoDevice) return kAudioHardwareBadObjectError;
    bool last = false;
    {
        std::lock_guard<std::mutex> hold(state.stateLock);
        if (state.ioClients[index] == 0) return kAudioHardwareNoError;
        last = --state.ioClients[index] == 0;
    }
    if (last) notifyRunningChanged(device);
    return kAudioHardwareNoError;
}

// Both devices report the same clock: whole periods of 16384 frames since the anchor.
OSStatus GetZeroTimeStamp(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32, Float64* outSampleTime,
                          UInt64* outHostTime, UInt64* outSeed) {
    if (!isDriver(driver) || deviceIndex(device) == kNoDevice) return kAudioHardwareBadObjectError;
    if (!outSampleTime || !outHostTime || !outSeed) return kAudioHardwareIllegalOperationError;
    const Float64 period = state.hostTicksPerFrame * kZeroTimeStampPeriod;
    const UInt64 anchor = state.anchorHostTime.load(std::memory_order_acquire);
    const UInt64 elapsed = mach_absolute_time() - anchor;
    // Before Initialize there is no rate yet; report the anchor rather than divide by zero.
    const UInt64 periods = period > 0 ? UInt64(Float64(elapsed) / period) : 0;
    *outSampleTime = Float64(periods * kZeroTimeStampPeriod);
    *outHostTime = anchor + UInt64(period * Float64(periods));
    *outSeed = 1;
    return kAudioHardwareNoError;
}

OSStatus WillDoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32, UInt32 operation,
                           Boolean* outWillDo, Boolean* outWillDoInPlace) {
    const DeviceIndex index = deviceIndex(device);
    if (!isDriver(driver) || index == kNoDevice) return kAudioHardwareBadObjectError;
    if (!outWillDo || !outWillDoInPlace) return kAudioHardwareIllegalOperationError;
    *outWillDo = (index == kMicrophone && operation == kAudioServerPlugInIOOperationReadInput) ||
                 (index == kFeed && operation == kAudioServerPlugInIOOperationWriteMix);
    *outWillDoInPlace = true;
    return kAudioHardwareNoError;
}

OSStatus BeginIOOperation(AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32, UInt32,
                          const AudioServerPlugInIOCycleInfo*) {
    return kAudioHardwareNoError;
}

OSStatus DoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID, UInt32, UInt32 operation,
                       UInt32 frames, const AudioServerPlugInIOCycleInfo*, void* mainBuffer, void*) {
    const DeviceIndex index = deviceIndex(device);
    if (!isDriver(driver) || index == kNoDevice) return kAudioHardwareBadObjectError;
    const bool writes = index == kFeed && operation == kAudioServerPlugInIOOperationWriteMix;
    const bool reads = index == kMicrophone && operation == kAudioServerPlugInIOOperationReadInput;
    // Only the two operations that move audio touch the buffer; the others never look at it.
    if ((writes || reads) && !mainBuffer) return kAudioHardwareIllegalOperationError;
    if (writes) writeFeed(static_cast<const Float32*>(mainBuffer), frames);
    else if (reads) readMicrophone(static_cast<Float32*>(mainBuffer), frames);
    return kAudioHardwareNoError;
}

OSStatus EndIOOperation(AudioServerPlugInDriverRef, AudioObjectID, UInt32, UInt32, UInt32,
                        const AudioServerPlugInIOCycleInfo*) {
    return kAudioHardwareNoError;
}

}  // namespace ostrel::mic
