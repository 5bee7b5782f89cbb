/*
 * Measures the path from the feed device to the microphone by running both as an audio server
 * would. runLoopback picks one starting sample for both devices, then each thread sleeps until a
 * cycle's end has passed on the host clock and performs that cycle's single IO operation. The
 * threads share the result without a lock because they write different fields, and the caller
 * reads them only after both have been joined. findDelay afterwards compares the recording with
 * the sound.
 */
#include "tools/mic-host/loopback.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <time.h>

#include "platform/coreaudio/host_clock.h"
#include "platform/sleep.h"

namespace ostrel::michost {

namespace {

// The ids are fixed here and not looked up, so they must agree with the objects the driver
// publishes.
constexpr AudioObjectID kMicrophone = 2, kMicrophoneStream = 3, kFeed = 4, kFeedStream = 5;
constexpr UInt32 kClientID = 1;
// Used to turn frames into host ticks; the devices are not asked for their rate.
constexpr double kSampleRate = 48000.0;
// That is 16 cycles, or about 0.17 s. If the delay pushes the sound's end past the recording,
// findDelay reports no match.
constexpr size_t kTailFrames = 8192;  // recorded after the sound, to catch its delayed end

// The IO threads ask for real-time scheduling; without the privilege they run as they are.
void becomeRealTime() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

struct Clock {
    double ticksPerFrame;
    double nanosecondsPerTick;
};

// For example, a timebase of 125/3 gives 41.67 ns per tick, so 24,000,000 ticks per second and 500
// ticks per frame.
Clock hostClock() {
    mach_timebase_info_data_t timebase{};
    mach_timebase_info(&timebase);
    const double nanosecondsPerTick = double(timebase.numer) / double(timebase.denom);
    return {1e9 / nanosecondsPerTick / kSampleRate, nanosecondsPerTick};
}

// Loops because nanosleep can return early on a signal. A time already past returns at once, so a
// thread that has fallen behind runs its cycles back to back until it has caught up.
void sleepUntil(UInt64 hostTime, const Clock& clock) {
    for (;;) {
        const UInt64 now = mach_absolute_time();
        // Tested before the subtraction below, which is unsigned and would wrap for a past time.
        if (now >= hostTime) return;
        const double ns = double(hostTime - now) * clock.nanosecondsPerTick;
        timespec pause = platform::timespecFromSeconds(ns / 1e9);
        nanosleep(&pause, nullptr);
    }
}

// The host time of a sample, from the device's latest zero time stamp, as the audio
// server schedules its cycles.
UInt64 hostTimeOfSample(AudioServerPlugInDriverRef driver, AudioObjectID device, double sample, const Clock& clock) {
    Float64 zeroSample = 0;
    UInt64 zeroHost = 0, seed = 0;
    (*driver)->GetZeroTimeStamp(driver, device, kClientID, &zeroSample, &zeroHost, &seed);
    // With a zero stamp at sample 48000 and 500 ticks per frame, sample 48512 falls 256,000 ticks
    // after zeroHost. A sample before the stamp is clamped to zeroHost, since a negative double
    // must not be converted to an unsigned integer.
    return zeroHost + UInt64(std::max(0.0, (sample - zeroSample) * clock.ticksPerFrame));
}

struct Cycle {
    AudioServerPlugInDriverRef driver;
    AudioObjectID device, stream;
    UInt32 operation;
};

// Begin and End are called even when the driver declines the operation; the buffer then keeps what
// it held.
void runCycle(const Cycle& c, float* buffer) {
    auto& api = **c.driver;
    Boolean willDo = 0, inPlace = 0;
    api.WillDoIOOperation(c.driver, c.device, kClientID, c.operation, &willDo, &inPlace);
    api.BeginIOOperation(c.driver, c.device, kClientID, c.operation, kCycleFrames, nullptr);
    if (willDo)
        api.DoIOOperation(c.driver, c.device, c.stream, kClientID, c.operation, kCycleFrames, nullptr, buffer, nullptr);
    api.EndIOOperation(c.driver, c.device, kClientID, c.operation, kCycleFrames, nullptr);
}

}  // namespace

bool runLoopback(AudioServerPlugInDriverRef driver, const std::vector<float>& sound, LoopbackResult* result,
                 std::string* error) {
    auto& api = **driver;
    if (api.StartIO(driver, kFeed, kClientID) != kAudioHardwareNoError ||
        api.StartIO(driver, kMicrophone, kClientID) != kAudioHardwareNoError) {
        *error = "the driver refused to start IO";
        api.StopIO(driver, kFeed, kClientID);
        return false;
    }
    const Clock clock = hostClock();
    // Rounded up to whole cycles: 48,000 frames of sound plus the tail make 56,192 frames, hence
    // 110 cycles or 56,320 frames.
    const UInt64 cycles = (sound.size() + kTailFrames + kCycleFrames - 1) / kCycleFrames;

    // Both threads count cycles from the next whole cycle after now.
    Float64 zeroSample = 0;
    UInt64 zeroHost = 0, seed = 0;
    api.GetZeroTimeStamp(driver, kFeed, kClientID, &zeroSample, &zeroHost, &seed);
    const double elapsedFrames = double(mach_absolute_time() - zeroHost) / clock.ticksPerFrame;
    // The next boundary strictly after now: at 1,000 elapsed frames from sample 0 this gives 1024.
    // The value comes from the feed's time stamp but schedules the microphone too, so both devices
    // must count samples on the same timeline.
    const double firstSample = (std::floor((zeroSample + elapsedFrames) / kCycleFrames) + 1) * kCycleFrames;

    // Each thread runs a cycle once its 512 frames have passed on the clock, so the feed's
    // frames reach the ring as they are played.
    std::thread feed([&] {
        becomeRealTime();
        std::vector<float> buffer(kCycleFrames);
        const Cycle cycle{driver, kFeed, kFeedStream, kAudioServerPlugInIOOperationWriteMix};
        for (UInt64 k = 0; k < cycles; ++k) {
            // The time stamp is read anew for each cycle, so the pacing follows the device's clock
            // if it drifts. Cycle 0 starting at sample 1024 runs when sample 1536 is due.
            sleepUntil(hostTimeOfSample(driver, kFeed, firstSample + double((k + 1) * kCycleFrames), clock), clock);
            // Clears the previous cycle's samples, which would otherwise be replayed after the end
            // of the sound. With 1,000 frames of sound, cycle 1 copies 488 and leaves 24 silent;
            // later cycles are all silence.
            std::fill(buffer.begin(), buffer.end(), 0.0f);
            const size_t from = k * kCycleFrames;
            if (from < sound.size())
                std::copy_n(sound.begin() + long(from), std::min<size_t>(kCycleFrames, sound.size() - from),
                            buffer.begin());
            runCycle(cycle, buffer.data());
            ++result->feedCycles;
        }
    });
    std::thread microphone([&] {
        becomeRealTime();
        std::vector<float> buffer(kCycleFrames);
        const Cycle cycle{driver, kMicrophone, kMicrophoneStream, kAudioServerPlugInIOOperationReadInput};
        // Reserved up front so that appending does not reallocate within the timed loop. Samples
        // are appended, so the caller passes an empty result.
        result->recorded.reserve(cycles * kCycleFrames);
        for (UInt64 k = 0; k < cycles; ++k) {
            sleepUntil(hostTimeOfSample(driver, kMicrophone, firstSample + double((k + 1) * kCycleFrames), clock),
                       clock);
            runCycle(cycle, buffer.data());
            result->recorded.insert(result->recorded.end(), buffer.begin(), buffer.end());
            ++result->microphoneCycles;
        }
    });
    // Both threads must end before the devices are stopped, as they call the driver until their
    // last cycle.
    feed.join();
    microphone.join();
    api.StopIO(driver, kMicrophone, kClientID);
    api.StopIO(driver, kFeed, kClientID);
    return true;
}

long findDelay(const std::vector<float>& sound, const std::vector<float>& recorded) {
    // The first non-zero samples align the two: at 3 in the sound and 515 in the recording, the
    // delay is 512. A sound that is all silence has nothing to align and gives -1.
    const auto firstSound = std::find_if(sound.begin(), sound.end(), [](float s) { return s != 0.0f; });
    const auto firstHeard = std::find_if(recorded.begin(), recorded.end(), [](float s) { return s != 0.0f; });
    if (firstSound == sound.end() || firstHeard == recorded.end()) return -1;
    const long delay = long(firstHeard - recorded.begin()) - long(firstSound - sound.begin());
    // The whole sound must fit behind the delay, which also keeps the comparison below inside the
    // recording.
    if (delay < 0 || size_t(delay) + sound.size() > recorded.size()) return -1;
    // Bit for bit: the loopback must not change a sample.
    if (std::memcmp(sound.data(), recorded.data() + delay, sound.size() * sizeof(float)) != 0) return -1;
    if (std::any_of(recorded.begin(), recorded.begin() + delay, [](float s) { return s != 0.0f; })) return -1;
    return delay;
}

}  // namespace ostrel::michost
