/*
 * Drives the process's one main loop with real timers and threads. Each test registers callbacks
 * that record into its locals, lets runMainLoop hold the thread until a callback stops it, and
 * then checks the records. Times are checked only from below, since a busy machine can make a
 * firing late but not early.
 */
#include "platform/runloop.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace ostrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

class RunLoop : public testing::Test {
protected:
    void SetUp() override { resetMainLoop(); }
    // Callbacks capture a test's locals by reference, so none may be left for a later test's loop
    // to run.
    void TearDown() override { resetMainLoop(); }
};

TEST_F(RunLoop, RepeatingTimerKeepsItsPeriodUntilStopped) {
    std::vector<Clock::time_point> firings;
    auto start = Clock::now();
    scheduleRepeatingTimer(0.02, [&] {
        firings.push_back(Clock::now());
        if (firings.size() == 5) stopMainLoop();
    });
    runMainLoop();
    ASSERT_EQ(firings.size(), 5u);
    EXPECT_GE(firings.front() - start, std::chrono::milliseconds(20));
    EXPECT_GE(firings.back() - start, std::chrono::milliseconds(100));
}

TEST_F(RunLoop, LateTimerFiresOnceInsteadOfCatchingUp) {
    std::vector<Clock::time_point> firings;
    scheduleRepeatingTimer(0.02, [&] {
        firings.push_back(Clock::now());
        // The next firing was due at about 40 ms; the loop comes back at about 220 ms, fires once
        // and moves the due time to about 240 ms.
        if (firings.size() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ten periods
        if (firings.size() == 3) stopMainLoop();
    });
    runMainLoop();
    ASSERT_EQ(firings.size(), 3u);
    // One firing for the missed periods, then the cadence again, not nine firings in a burst.
    EXPECT_GE(firings[2] - firings[1], std::chrono::milliseconds(5));
}

TEST_F(RunLoop, WorkPostedFromOtherThreadsRunsOnTheLoopInOrder) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            postToMainLoop([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
                if (i == 99) stopMainLoop();
            });
    });
    // Work posted before the loop starts waits in the queue, so either thread may get ahead.
    runMainLoop();
    poster.join();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(RunLoop, TimersAndPostedWorkShareTheLoop) {
    int ticks = 0;
    bool posted = false;
    scheduleRepeatingTimer(0.01, [&] {
        if (++ticks == 2)
            postToMainLoop([&] {
                posted = true;
                stopMainLoop();
            });
    });
    runMainLoop();
    EXPECT_TRUE(posted);
    // The posted function runs at the start of the next pass, and its stop ends the loop before
    // timers are looked at, so no third tick comes.
    EXPECT_EQ(ticks, 2);
}

}  // namespace
}  // namespace ostrel::platform
