// The feed and the microphone on two threads, as the audio server runs them. Every frame
// is numbered by its position, so the microphone's output shows any torn, repeated or
// skipped frame; the only skips allowed are resynchronisations, and each one must land
// 960 frames behind the writer of that moment.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "mic/testing/driver.h"

namespace ostrel::mictest {
namespace {

constexpr UInt32 kFrames = 512;
constexpr UInt64 kCycles = 19532;      // a little over 10 million frames; positions stay exact in a float
constexpr UInt64 kMaxLeadCycles = 40;  // keeps the writer well short of lapping the ring
static_assert(kCycles * kFrames < (1u << 24));

struct Tally {
    UInt64 played = 0, resyncs = 0, underruns = 0;
    std::vector<std::string> faults;
};

TEST(LoopbackThreads, MicrophoneDeliversExactlyTheFramesWrittenAtItsPosition) {
    AudioServerPlugInDriverRef driver = createDriver();
    auto& api = **driver;
    ASSERT_EQ(api.Initialize(driver, nullptr), 0);
    ASSERT_EQ(api.StartIO(driver, 4, 1), 0);
    ASSERT_EQ(api.StartIO(driver, 2, 1), 0);

    std::atomic<UInt64> writtenFrames{0}, writerCycles{0}, readerCycles{0};

    // Each side waits when it is too far ahead of the other; now and then one naps, so that
    // the reader both falls behind (resynchronises) and runs dry (underruns). The pacing is
    // relaxed: any ordering between the threads' ring accesses must come from the plug-in.
    auto waitForPeer = [](UInt64 mine, const std::atomic<UInt64>& theirs) {
        while (mine >= theirs.load(std::memory_order_relaxed) + kMaxLeadCycles) std::this_thread::yield();
    };

    std::thread writer([&] {
        std::vector<float> buffer(kFrames);
        for (UInt64 cycle = 0; cycle < kCycles; ++cycle) {
            waitForPeer(cycle, readerCycles);
            if (cycle % 1009 == 500) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const UInt64 first = cycle * kFrames;
            for (UInt32 i = 0; i < kFrames; ++i) buffer[i] = float(first + i + 1);
            api.DoIOOperation(driver, 4, 5, 1, kAudioServerPlugInIOOperationWriteMix, kFrames, nullptr, buffer.data(),
                              nullptr);
            writtenFrames.store(first + kFrames, std::memory_order_release);
            writerCycles.store(cycle + 1, std::memory_order_relaxed);
        }
    });

    Tally tally;
    std::thread reader([&] {
        std::vector<float> buffer(kFrames);
        UInt64 next = 0;  // position of the next frame the microphone should play
        // What had been written when the first cycle since the last sound began: a
        // resynchronisation in any of the silent cycles since then sets where play resumes.
        UInt64 windowStart = 0;
        bool windowOpen = false;
        auto fault = [&](std::string what) {
            if (tally.faults.size() < 10) tally.faults.push_back(std::move(what));
        };
        for (UInt64 cycle = 0; cycle < kCycles; ++cycle) {
            waitForPeer(cycle, writerCycles);
            if (cycle % 997 == 300) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const UInt64 before = writtenFrames.load(std::memory_order_acquire);
            if (!windowOpen) windowStart = before;
            windowOpen = true;
            api.DoIOOperation(driver, 2, 3, 1, kAudioServerPlugInIOOperationReadInput, kFrames, nullptr, buffer.data(),
                              nullptr);
            // The writer may have published one more cycle than its count shows yet.
            const UInt64 after = writtenFrames.load(std::memory_order_acquire) + kFrames;
            readerCycles.store(cycle + 1, std::memory_order_relaxed);

            UInt32 played = 0;
            while (played < kFrames && buffer[played] != 0.0f) ++played;
            for (UInt32 i = played; i < kFrames; ++i)
                if (buffer[i] != 0.0f) fault("sound after silence in cycle " + std::to_string(cycle));
            if (played == 0) continue;
            windowOpen = false;

            const UInt64 position = UInt64(buffer[0]) - 1;
            if (float(position + 1) != buffer[0]) fault("a frame that was never written");
            if (position != next) {
                // A resynchronisation: the backlog was beyond one buffer plus 9600 frames, and
                // the read position became 960 behind the writer.
                const bool landed = position + 960 >= windowStart && position + 960 <= after;
                if (position < next || position - next <= kFrames + 9600 - 960 || !landed)
                    fault("jump from " + std::to_string(next) + " to " + std::to_string(position) + " with " +
                          std::to_string(windowStart) + ".." + std::to_string(after) + " written");
                ++tally.resyncs;
            }
            for (UInt32 i = 1; i < played; ++i)
                if (buffer[i] != float(position + i + 1))
                    fault("torn or skipped frame in cycle " + std::to_string(cycle));
            if (position + played > after) fault("played beyond the writer");
            if (played < kFrames) ++tally.underruns;
            tally.played += played;
            next = position + played;
        }
    });

    writer.join();
    reader.join();
    api.StopIO(driver, 2, 1);
    api.StopIO(driver, 4, 1);

    for (const std::string& f : tally.faults) ADD_FAILURE() << f;
    // How much is dropped depends on the scheduler; that every drop was a proper
    // resynchronisation does not.
    EXPECT_GT(tally.played, 0u);
    std::printf("played %llu of %llu frames, %llu resynchronisations, %llu underruns\n",
                (unsigned long long)tally.played, (unsigned long long)(kCycles * kFrames),
                (unsigned long long)tally.resyncs, (unsigned long long)tally.underruns);
}

}  // namespace
}  // namespace ostrel::mictest
