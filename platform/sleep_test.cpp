/*
 * Checks the conversion to a timespec against a table of spans, and the sleep against a steady
 * clock while a timer keeps interrupting it.
 */
#include "platform/sleep.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <limits>
#include <sys/time.h>

#include <gtest/gtest.h>

namespace ostrel::platform {
namespace {

TEST(TimespecFromSeconds, KeepsTheFractionAndNeverOverflows) {
    constexpr time_t kMost = std::numeric_limits<time_t>::max();
    // 1.5 and 0.25 are exact in binary, so their nanoseconds can be compared exactly; 1e-10 s is a
    // tenth of a nanosecond and is cut to 0.
    const struct {
        double seconds;
        time_t wholeSeconds;
        long nanoseconds;
    } cases[] = {
        {1.5, 1, 500000000},
        {0.25, 0, 250000000},
        {2, 2, 0},
        {1e-10, 0, 0},
        {1e15, time_t(1e15), 0},
        {0, 0, 0},
        {-0.5, 0, 0},
        {-3, 0, 0},
        {std::nan(""), 0, 0},
        {-INFINITY, 0, 0},
        {INFINITY, kMost, 999999999},
        {1e300, kMost, 999999999},
    };
    for (const auto& c : cases) {
        timespec span = timespecFromSeconds(c.seconds);
        EXPECT_EQ(span.tv_sec, c.wholeSeconds) << c.seconds;
        EXPECT_EQ(span.tv_nsec, c.nanoseconds) << c.seconds;
    }
}

TEST(SleepSeconds, SignalsDoNotCutTheSpanShort) {
    struct sigaction action {
    }, before{};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &before);
    // Raises SIGALRM every 2000 microseconds, so a sleep of 50 ms is interrupted many times over.
    itimerval every{{0, 2000}, {0, 2000}};
    setitimer(ITIMER_REAL, &every, nullptr);

    auto start = std::chrono::steady_clock::now();
    sleepSeconds(0.05);
    auto slept = std::chrono::steady_clock::now() - start;

    // The timer is stopped before the old action comes back: a SIGALRM under the default action
    // would end the process.
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &before, nullptr);
    EXPECT_GE(slept, std::chrono::milliseconds(50));
}

TEST(SleepSeconds, NoPositiveSpanReturnsAtOnce) {
    // Each would otherwise sleep for ever or fail in nanosleep; returning is the test.
    for (double seconds : {0.0, -1.0, -double(INFINITY), std::nan("")}) sleepSeconds(seconds);
}

}  // namespace
}  // namespace ostrel::platform
