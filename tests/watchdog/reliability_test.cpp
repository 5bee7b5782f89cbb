// Twenty freezes in a row: every frozen app is stopped and opened again, and at no moment do
// two copies run. And three watchdogs on one bundle through twenty deaths of the app: each
// death is seen by all three in the same moment, and still one copy is opened.

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

#include "tests/watchdog/watched_app.h"

namespace ostrel::test {
namespace {

TEST(WatchdogCyclesSoak, TwentyFreezeAndReopenCycles) {
    constexpr int kCycles = 20;
    WatchedApp w;
    w.startWatchdog({});
    auto current = w.waitForApp(15);
    ASSERT_TRUE(current.has_value()) << w.logText();

    size_t mostAtOnce = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        kill(*current, SIGSTOP);
        // Watch the process table closely until another copy runs on its own.
        std::optional<pid_t> next;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!next && std::chrono::steady_clock::now() < deadline) {
            auto pids = w.appPids();
            mostAtOnce = std::max(mostAtOnce, pids.size());
            if (pids.size() == 1 && pids[0] != *current) next = pids[0];
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(next.has_value()) << "no reopen in cycle " << cycle << "\n" << w.logText();
        current = next;
    }
    EXPECT_EQ(mostAtOnce, 1u);
    EXPECT_EQ(w.logLines(" s: stopping the frozen app").size(), size_t(kCycles));
    EXPECT_EQ(w.logLines("opening Ostrel.app: it is not running").size(), size_t(kCycles + 1));
    EXPECT_TRUE(w.logLines("could not open it").empty()) << w.logText();
}

TEST(WatchdogCyclesSoak, ThreeWatchdogsOpenOneCopyThroughTwentyDeaths) {
    constexpr int kDeaths = 20;
    WatchedApp w;
    // Started together, their ticks fall within moments of each other for the whole test.
    w.startWatchdog({});
    w.startMoreWatchdogs(2, {});
    auto current = w.waitForApp(15);
    ASSERT_TRUE(current.has_value()) << w.logText();
    size_t mostAtOnce = 0;
    auto watch = [&](double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            mostAtOnce = std::max(mostAtOnce, w.appPids().size());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    watch(2.5);
    for (int death = 1; death <= kDeaths; ++death) {
        kill(*current, SIGKILL);
        auto next = w.waitForApp(15, *current);
        ASSERT_TRUE(next.has_value()) << "no reopen after death " << death << "\n" << w.logText();
        current = next;
        watch(2.5);  // past the next tick of every watchdog
    }
    EXPECT_EQ(mostAtOnce, 1u) << w.logText();
    EXPECT_TRUE(w.logLines("could not open it").empty()) << w.logText();
}

}  // namespace
}  // namespace ostrel::test
