// The IO path under a microscope: this binary replaces the allocation functions and the
// mutex lock, counts every call made while IO cycles run, and expects none.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "mic/testing/driver.h"

namespace {
// Opens the count for the whole process, whichever thread makes the call; only countDuring sets
// it, so what the test framework and the setup allocate stays out of the totals.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> locks{0};

// A size of zero is raised to 1 so that a null from malloc can only mean failure, which becomes
// bad_alloc. Without sanitizers the malloc called here is the replacement below, so one operator
// new adds two to allocations; that does no harm where the expected total is zero.
void* countedAllocation(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

// The replacements pair malloc with free themselves, which GCC cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) { return countedAllocation(size); }
void* operator new[](std::size_t size) { return countedAllocation(size); }
// The nothrow forms have to report failure as null: letting bad_alloc out of a noexcept function
// would end the process.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}
// Only free is needed, since every form of new above gets its memory from malloc. Releases are not
// counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// The C allocator and the mutex are replaced only without sanitizers, whose runtimes own them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OSTREL_SANITIZED 1
#endif
#endif

#ifndef OSTREL_SANITIZED
#include <dlfcn.h>
#include <pthread.h>

extern "C" {
// The C library's own entry points. The replacements forward to them because calling malloc by its
// usual name from here would call the replacement again, without end.
extern void* __libc_malloc(std::size_t);
extern void* __libc_calloc(std::size_t, std::size_t);
extern void* __libc_realloc(void*, std::size_t);

void* malloc(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
    return __libc_realloc(p, size);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    using Lock = int (*)(pthread_mutex_t*);
    // RTLD_NEXT finds the definition that comes after this binary in the search order, which is
    // the real lock and not this function. The static keeps the address, so the lookup is done on
    // the first lock only.
    static Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (counting.load(std::memory_order_relaxed)) locks.fetch_add(1);
    return real(mutex);
}
}
#endif

namespace ostrel::mictest {
namespace {

struct Counted {
    long allocations, locks;
};

// Runs the work with the count open. The totals are cleared before the flag goes up and read after
// it comes down, so each call measures its own work alone.
template <typename F>
Counted countDuring(F&& work) {
    allocations = 0;
    locks = 0;
    counting = true;
    work();
    counting = false;
    return {allocations.load(), locks.load()};
}

TEST(RealtimePath, IOCyclesAllocateNothingAndTakeNoLock) {
    AudioServerPlugInDriverRef driver = createDriver();
    auto& api = **driver;
    RecordingHost host;
    makeRecording(host);
    // recordChange appends to this vector, so room is made before any counting: up to 16
    // notifications can be recorded without the host itself allocating.
    host.notifications.reserve(16);
    ASSERT_EQ(api.Initialize(driver, &host.table), 0);

    // The counters see what they should: starting IO takes the state lock.
    Counted start = countDuring([&] {
        // Object 4 is the feed and object 2 the microphone, as in the fixed object tree; the last
        // argument is the client.
        api.StartIO(driver, 4, 1);
        api.StartIO(driver, 2, 1);
    });
#ifndef OSTREL_SANITIZED
    // Two starts with at least one lock each give 2 or more. Under a sanitizer pthread_mutex_lock
    // is not replaced and the total stays 0, so the check is left out there.
    EXPECT_GE(start.locks, 2);
#endif
    (void)start;

    static float feed[512], microphone[512];
    Counted io = countDuring([&] {
        // 20000 cycles of 512 frames offer 10,240,000 frames, about 156 times the 65536 slots of
        // the ring, so the run covers wrapping round and not just the first pass.
        for (int cycle = 0; cycle < 20000; ++cycle) {
            // Every sample is at least 1, so a zero read back cannot come from the feed: cycle 0
            // starts at 1.0, and frame 256 of cycle 3 is 4.5.
            for (int i = 0; i < 512; ++i) feed[i] = float(cycle) + float(i) / 512.0f + 1.0f;
            Float64 sampleTime;
            UInt64 hostTime, seed;
            Boolean willDo, inPlace;
            api.GetZeroTimeStamp(driver, 4, 1, &sampleTime, &hostTime, &seed);
            api.WillDoIOOperation(driver, 4, 1, kAudioServerPlugInIOOperationWriteMix, &willDo, &inPlace);
            api.BeginIOOperation(driver, 4, 1, kAudioServerPlugInIOOperationWriteMix, 512, nullptr);
            // The feed writes through its stream 5 before the microphone reads through stream 3,
            // so each cycle offers new frames ahead of the read.
            api.DoIOOperation(driver, 4, 5, 1, kAudioServerPlugInIOOperationWriteMix, 512, nullptr, feed, nullptr);
            api.EndIOOperation(driver, 4, 1, kAudioServerPlugInIOOperationWriteMix, 512, nullptr);
            api.GetZeroTimeStamp(driver, 2, 1, &sampleTime, &hostTime, &seed);
            api.BeginIOOperation(driver, 2, 1, kAudioServerPlugInIOOperationReadInput, 512, nullptr);
            api.DoIOOperation(driver, 2, 3, 1, kAudioServerPlugInIOOperationReadInput, 512, nullptr, microphone,
                              nullptr);
            api.EndIOOperation(driver, 2, 1, kAudioServerPlugInIOOperationReadInput, 512, nullptr);
        }
    });
    // With a sanitizer only the operator new replacements count; without one, direct malloc,
    // calloc and realloc calls and mutex locks are covered too.
    EXPECT_EQ(io.allocations, 0);
    EXPECT_EQ(io.locks, 0);
    // The cycles did run the loopback: the last read holds frames of a recent write.
    EXPECT_NE(microphone[0], 0.0f);

    // Each StartIO gets its StopIO, because the driver's state is static and its client counts
    // would outlive this test.
    api.StopIO(driver, 2, 1);
    api.StopIO(driver, 4, 1);
}

}  // namespace
}  // namespace ostrel::mictest
