/*
 * Drives beginOpen and finishOpen by hand with made-up clock values, so no app is opened and no
 * time passes. Each test owns one RelaunchState and pairs every granted request with its outcome,
 * the way a caller has to. Between them they cover the in-flight flag, the extension check, the
 * growing pauses and the reset on success.
 */
#include "watchdog/relaunch.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace ostrel::watchdog {
namespace {

constexpr Moment kStart = 1'700'000'000;
const std::string kApp = "/Applications/Ostrel.app";
const std::string kFailure = "The application cannot be opened.";

TEST(Relaunch, OneRequestInFlight) {
    RelaunchState state;
    auto line = beginOpen(state, kApp, "it is not running", kStart);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "opening Ostrel.app: it is not running");
    // Refused by the in-flight flag alone, as no failure has set a pause yet.
    EXPECT_FALSE(beginOpen(state, kApp, "it is not running", kStart + 2).has_value());
    EXPECT_FALSE(finishOpen(state, true, "", kStart + 3).has_value());
    EXPECT_TRUE(beginOpen(state, kApp, "it is not running", kStart + 4).has_value());
}

TEST(Relaunch, FolderWithoutAppExtensionIsNeverOpened) {
    RelaunchState state;
    EXPECT_FALSE(beginOpen(state, "/Applications/Ostrel", "it is not running", kStart).has_value());
    // A refusal must leave the flag clear, or it would block requests with no outcome to come.
    EXPECT_FALSE(state.openInFlight);
}

// Fails every request as soon as it is allowed, ticking every two seconds.
TEST(Relaunch, PausesDoubleAndFiveFailuresEndTheTrying) {
    RelaunchState state;
    std::vector<Moment> attempts;
    std::vector<std::string> failures;
    // The five attempts fall at 0, 60, 180, 420 and 900 s, so 5000 s leaves ample time for a sixth
    // to show up if the limit did not hold.
    for (Moment now = kStart; now < kStart + 5000; now += 2) {
        if (!beginOpen(state, kApp, "it is not running", now)) continue;
        attempts.push_back(now);
        failures.push_back(finishOpen(state, false, kFailure, now).value_or(""));
    }
    ASSERT_EQ(attempts.size(), 5u);
    const double pauses[] = {60, 120, 240, 480};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_GE(attempts[i + 1] - attempts[i], pauses[i]);
        EXPECT_LT(attempts[i + 1] - attempts[i], pauses[i] + 2);
    }
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(failures[i], "could not open it (" + std::to_string(i + 1) + " of 5): " + kFailure);
    EXPECT_EQ(state.failedOpens, 5);
}

TEST(Relaunch, SuccessResetsTheCount) {
    RelaunchState state;
    Moment now = kStart;
    for (int i = 0; i < 2; ++i) {
        // The first pass runs at kStart, since nextOpenAllowed is still in the distant past; the
        // second waits out the 60 s pause.
        now = std::max(now, state.nextOpenAllowed);
        ASSERT_TRUE(beginOpen(state, kApp, "it is not running", now));
        finishOpen(state, false, kFailure, now);
    }
    now = state.nextOpenAllowed;
    ASSERT_TRUE(beginOpen(state, kApp, "it is not running", now));
    EXPECT_FALSE(finishOpen(state, true, "", now).has_value());
    EXPECT_EQ(state.failedOpens, 0);

    // The app died again: reopened at once, and the next failure counts 1 with a 60 s pause.
    ASSERT_TRUE(beginOpen(state, kApp, "it is not running", now + 2));
    EXPECT_EQ(finishOpen(state, false, kFailure, now + 2).value_or(""), "could not open it (1 of 5): " + kFailure);
    // The failure came at now + 2 and its pause is 60 s, so requests are allowed from now + 62
    // onward, that moment included.
    EXPECT_FALSE(beginOpen(state, kApp, "it is not running", now + 61.9));
    EXPECT_TRUE(beginOpen(state, kApp, "it is not running", now + 62));
}

}  // namespace
}  // namespace ostrel::watchdog
