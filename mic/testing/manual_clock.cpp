/*
 * Answers the host clock's two functions from atomics that a test sets, so time stands still
 * between calls to setHostTime and other threads may read it meanwhile.
 */
#include "mic/testing/manual_clock.h"

#include <atomic>

namespace {
std::atomic<std::uint64_t> now{1'000'000'000};
std::atomic<std::uint32_t> numer{1}, denom{1};
}  // namespace

std::uint64_t mach_absolute_time() { return now.load(); }

int mach_timebase_info(mach_timebase_info_data_t* info) {
    info->numer = numer.load();
    info->denom = denom.load();
    return 0;
}

namespace ostrel::mictest {

void setHostTime(std::uint64_t ticks) { now.store(ticks); }

void setTimebase(std::uint32_t n, std::uint32_t d) {
    numer.store(n);
    denom.store(d);
}

}  // namespace ostrel::mictest
