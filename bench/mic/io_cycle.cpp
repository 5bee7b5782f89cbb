// One IO cycle of 512 frames through the driver table (the feed writes, the microphone
// reads) against a memcpy of the same 2 KiB, measured in the same run; prints the ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bench/ratio_reporter.h"
#include "mic/factory.h"

namespace {

// 512 floats of 4 bytes make the 2 KiB that each copy moves.
constexpr UInt32 kFrames = 512;
alignas(64) float feedBuffer[kFrames];
alignas(64) float microphoneBuffer[kFrames];

void memcpyBaseline(benchmark::State& state) {
    for (auto _ : state) {
        std::memcpy(microphoneBuffer, feedBuffer, sizeof feedBuffer);
        // This and the clobber make the compiler treat the copy as used, so it cannot drop it or
        // move it out of the loop.
        benchmark::DoNotOptimize(microphoneBuffer);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(sizeof feedBuffer));
}

// The same two copies a cycle makes, done by memcpy through a ring of the plug-in's size:
// what the cycle would cost if the copies were library calls.
void memcpyThroughRing(benchmark::State& state) {
    // Static because 65,536 floats are 256 KiB, a lot for a stack.
    static float ring[65536];
    std::uint64_t position = 0;
    for (auto _ : state) {
        // The mask wraps the position, as the ring size is a power of two. It is also a multiple
        // of 512, so no copy crosses the end: after 127 cycles the copy fills 65,024 to 65,535,
        // and the next starts at 0.
        std::memcpy(ring + (position & 65535), feedBuffer, sizeof feedBuffer);
        // Between the two copies, this forces the samples really into the ring, so the compiler
        // cannot copy straight from feedBuffer to microphoneBuffer.
        benchmark::DoNotOptimize(ring);
        benchmark::ClobberMemory();
        std::memcpy(microphoneBuffer, ring + (position & 65535), sizeof microphoneBuffer);
        position += kFrames;
        benchmark::DoNotOptimize(microphoneBuffer);
        benchmark::ClobberMemory();
    }
}

void ioCycle(benchmark::State& state) {
    auto driver = static_cast<AudioServerPlugInDriverRef>(OstrelMic_Create(nullptr, &kAudioServerPlugInTypeUUID));
    // The driver reference is a pointer to a pointer to the function table, hence the double
    // dereference. Each call still takes the reference itself as its first argument.
    auto& api = **driver;
    api.Initialize(driver, nullptr);
    // IO is started on both devices before the timed loop, outside the measurement: 4 is written
    // to below and 2 is read from.
    api.StartIO(driver, 4, 1);
    api.StartIO(driver, 2, 1);
    // A ramp from 0 up to 511/512, so that the samples differ: frame 256 holds 0.5.
    for (UInt32 i = 0; i < kFrames; ++i) feedBuffer[i] = float(i) / kFrames;
    for (auto _ : state) {
        api.DoIOOperation(driver, 4, 5, 1, kAudioServerPlugInIOOperationWriteMix, kFrames, nullptr, feedBuffer,
                          nullptr);
        api.DoIOOperation(driver, 2, 3, 1, kAudioServerPlugInIOOperationReadInput, kFrames, nullptr, microphoneBuffer,
                          nullptr);
        benchmark::DoNotOptimize(microphoneBuffer);
        benchmark::ClobberMemory();
    }
    api.StopIO(driver, 2, 1);
    api.StopIO(driver, 4, 1);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(sizeof feedBuffer));
}

// These names are the keys by which main looks up the times, so a change here must be made there
// too.
BENCHMARK(memcpyBaseline)->Name("memcpy 2 KiB (baseline)");
BENCHMARK(memcpyThroughRing)->Name("memcpy 2 KiB into and out of a ring");
BENCHMARK(ioCycle)->Name("IO cycle, 512 frames (write + read)");

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ostrel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double baseline = reporter.times["memcpy 2 KiB (baseline)"];
    const double cycle = reporter.times["IO cycle, 512 frames (write + read)"];
    const double ring = reporter.times["memcpy 2 KiB into and out of a ring"];
    // A filter on the command line can leave a benchmark without a time. The ratios are printed
    // only when all three are positive, which also rules out a division by zero.
    if (baseline > 0 && cycle > 0 && ring > 0) {
        std::printf("IO cycle / memcpy: %.2f (baseline %.1f ns, IO cycle %.1f ns; bar 2.00)\n", cycle / baseline,
                    baseline, cycle);
        std::printf("IO cycle / two memcpy through a ring: %.2f (%.1f ns)\n", cycle / ring, ring);
    }
    benchmark::Shutdown();
    return 0;
}
