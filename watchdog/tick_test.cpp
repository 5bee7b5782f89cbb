/*
 * Feeds decideTick with built observations and clock values and checks both the decision and the
 * state it leaves behind. The helpers build an app that is listed or only found in the process
 * table. SingleTick starts from a prepared WatchState and tries each threshold at and just past
 * its limit. TickRun carries one state through many ticks, for behavior that depends on earlier
 * ones, such as the launch grace, a wake from sleep and the once-per-episode report.
 */
#include "watchdog/tick.h"

#include <gtest/gtest.h>

#include "tests/support/print_case.h"

namespace ostrel::watchdog {
namespace {

constexpr Moment kStart = 1'700'000'000;  // any wall-clock moment

TickSettings defaults() { return TickSettings{"Ostrel.app", 20, 30}; }

// Without a launch date the field stays empty, and decideTick then counts the grace from the first
// sighting alone.
platform::RunningApplication listedApp(pid_t pid, std::optional<Moment> launched) {
    platform::RunningApplication app;
    app.bundlePath = "/Applications/Ostrel.app";
    app.pid = pid;
    if (launched)
        app.launchDate = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(*launched)));
    return app;
}

Observation listedSeen(pid_t pid, std::optional<Moment> launched, std::optional<Moment> heartbeat) {
    Observation seen;
    seen.listed = listedApp(pid, launched);
    seen.heartbeatDate = heartbeat;
    return seen;
}

Observation unlistedSeen(pid_t pid, std::optional<Moment> heartbeat) {
    Observation seen;
    seen.unlistedPid = pid;
    seen.heartbeatDate = heartbeat;
    return seen;
}

// A listed app is stopped through forceTerminate and an unlisted one through killPid, so either
// counts as a stop.
bool stopped(const TickDecision& d) { return d.forceTerminate.has_value() || d.killPid.has_value(); }

// Single ticks from a given state (times relative to the tick): the thresholds, all strict.
struct Case {
    std::string name;
    Moment lastTick;
    std::optional<Moment> seenSince;
    Moment wokeAt;  // kDistantPast for never
    std::optional<Moment> launched;
    std::optional<Moment> heartbeat;
    bool expectSleepLine;
    bool expectStop;
};
using ostrel::test::PrintTo;  // the cases print as their name

class SingleTick : public testing::TestWithParam<Case> {};

TEST_P(SingleTick, Decides) {
    const Case& c = GetParam();
    Moment now = kStart;
    WatchState state;
    state.lastTick = now + c.lastTick;
    // kDistantPast is a marker for no wake and is passed on unshifted; the other values are
    // offsets in seconds from now.
    state.wokeAt = c.wokeAt == kDistantPast ? kDistantPast : now + c.wokeAt;
    if (c.seenSince) state.appSeenSince = now + *c.seenSince;
    state.lastPid = 42;
    Observation seen = listedSeen(42, c.launched ? std::optional<Moment>(now + *c.launched) : std::nullopt,
                                  c.heartbeat ? std::optional<Moment>(now + *c.heartbeat) : std::nullopt);
    TickDecision d = decideTick(state, defaults(), now, seen);
    // The sleep line is added before any other, so looking at the first line is enough.
    bool sleepLine = !d.logLines.empty() && d.logLines.front().rfind("back after ", 0) == 0;
    EXPECT_EQ(sleepLine, c.expectSleepLine);
    EXPECT_EQ(stopped(d), c.expectStop);
    EXPECT_FALSE(d.openApp);
    EXPECT_EQ(state.lastTick, now);
    if (c.expectStop) {
        // Stopping clears the first sighting, so whatever process is seen next gets a new grace.
        EXPECT_FALSE(state.appSeenSince.has_value());
    }
}

// The later of two times counts in both checks. A launch 5 s ago with a first sighting 100 s ago
// gives 5 s of uptime, still within the 30 s grace. A wake 21 s ago with a heartbeat 600 s old
// gives an age of 21 s, over the limit of 20. With no heartbeat at all the age is counted from the
// distant past, so the app is stopped as soon as the grace is over.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, SingleTick,
    testing::Values(
        Case{"gap_of_exactly_6s_is_no_sleep", -6, -100, kDistantPast, -100, -1, false, false},
        Case{"gap_of_7s_is_sleep", -7, -100, kDistantPast, -100, -1, true, false},
        Case{"grace_exactly_30s_is_still_grace", -2, -30, kDistantPast, -30, std::nullopt, false, false},
        Case{"grace_passed_without_heartbeat_file_stops", -2, -30.5, kDistantPast, -30.5, std::nullopt, false, true},
        Case{"later_launch_date_restarts_the_grace", -2, -100, kDistantPast, -5, std::nullopt, false, false},
        Case{"later_seen_since_restarts_the_grace", -2, -5, kDistantPast, -100, std::nullopt, false, false},
        Case{"no_launch_date_uses_seen_since", -2, -31, kDistantPast, std::nullopt, std::nullopt, false, true},
        Case{"heartbeat_exactly_20s_old_is_healthy", -2, -100, kDistantPast, -100, -20, false, false},
        Case{"heartbeat_20_5s_old_is_frozen", -2, -100, kDistantPast, -100, -20.5, false, true},
        Case{"recent_wake_counts_as_heartbeat", -2, -100, -10, -100, -600, false, false},
        Case{"old_wake_does_not", -2, -100, -21, -100, -600, false, true}));

TEST(Tick, NotRunningOpensUnlessQuitMarkerAndClearsTheWatchState) {
    for (bool marker : {false, true}) {
        WatchState state;
        state.lastTick = kStart - 2;
        state.appSeenSince = kStart - 50;
        state.lastPid = 7;
        state.unlistedReported = true;
        Observation seen;
        seen.quitMarkerExists = marker;
        TickDecision d = decideTick(state, defaults(), kStart, seen);
        EXPECT_EQ(d.openApp, !marker);
        EXPECT_TRUE(d.logLines.empty());
        EXPECT_FALSE(stopped(d));
        // All three must be cleared together: a left-over sighting would shorten the next
        // process's grace, and a left-over report flag would silence its unlisted line.
        EXPECT_FALSE(state.appSeenSince || state.lastPid || state.unlistedReported);
    }
}

// A run of ticks two seconds apart, collecting what they log and do.
struct TickRun {
    WatchState state;
    TickSettings settings = defaults();
    Moment now = kStart;
    std::vector<std::string> lines;
    int stops = 0, kills = 0, opens = 0;

    // Starting from the current moment keeps the first step from looking like a wake after an
    // enormous gap.
    TickRun() { state.lastTick = now; }
    TickDecision step(const Observation& seen, double after = 2) {
        // The clock moves before the decision, so a caller that wants a heartbeat at the very
        // moment of the tick passes run.now + 2.
        now += after;
        TickDecision d = decideTick(state, settings, now, seen);
        lines.insert(lines.end(), d.logLines.begin(), d.logLines.end());
        stops += d.forceTerminate.has_value();
        kills += d.killPid.has_value();
        opens += d.openApp;
        return d;
    }
};

TEST(Tick, AppOpenedFiveSecondsAgoWithoutHeartbeatGetsItsGraceThenIsStopped) {
    TickRun run;
    Moment launched = run.now - 3;   // five seconds before the first tick
    Moment firstSeen = run.now + 2;  // the grace runs from the later of launch and first sighting
    Moment stoppedAt = 0;
    for (int i = 0; i < 30 && run.stops == 0; ++i) {
        run.step(listedSeen(9, launched, std::nullopt));
        stoppedAt = run.now;
    }
    ASSERT_EQ(run.stops, 1);
    // The grace check is strict and ticks are 2 s apart: at 30 s the app is still spared, and the
    // stop comes at 32 s.
    EXPECT_GT(stoppedAt - firstSeen, 30);
    EXPECT_LE(stoppedAt - firstSeen, 32);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0].rfind("no heartbeat for ", 0), 0u) << run.lines[0];
    EXPECT_NE(run.lines[0].find(" s: stopping the frozen app"), std::string::npos);

    // The dying process seen again gets a fresh grace; gone, it is opened again.
    run.step(listedSeen(9, launched, std::nullopt));
    // The stop cleared the first sighting, so this tick counts as the first one again and the
    // uptime is 0.
    EXPECT_EQ(run.stops, 1);
    EXPECT_TRUE(run.step(Observation{}).openApp);
}

TEST(Tick, SleepOfTenMinutesGivesAFreshWindowNotAStop) {
    TickRun run;
    Moment heartbeat = run.now;  // the app froze with the Mac
    // An old first sighting puts the grace behind it; otherwise the grace would start at the wake
    // and delay the stop past the 22 s checked below.
    run.state.appSeenSince = kStart - 1000;
    run.step(listedSeen(5, kStart - 1000, heartbeat), 600.7);
    ASSERT_EQ(run.lines.size(), 1u);
    // The gap of 600.7 s is cut to whole seconds, not rounded.
    EXPECT_EQ(run.lines[0], "back after 600 s asleep: the heartbeat gets a fresh start");
    Moment woke = run.now;
    while (run.stops == 0 && run.now < woke + 40) run.step(listedSeen(5, kStart - 1000, heartbeat));
    EXPECT_EQ(run.stops, 1);
    // The heartbeat is older than the wake, so the age runs from the wake: 20 s is not yet over
    // the limit, 22 s is.
    EXPECT_GT(run.now - woke, 20);
    EXPECT_LE(run.now - woke, 22);
}

TEST(Tick, UnlistedAppIsReportedOncePerEpisodeAndKilledWhenFrozen) {
    TickRun run;
    Moment beat = run.now;
    // A heartbeat at each tick keeps the app healthy, so the only line can be the unlisted report,
    // written on the first of the three ticks.
    for (int i = 0; i < 3; ++i) run.step(unlistedSeen(77, beat = run.now + 2));
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0], "macOS does not list Ostrel.app just now, but it is running (pid 77): left alone");

    run.step(listedSeen(77, kStart, beat = run.now + 2));  // listed again ends the episode
    run.step(unlistedSeen(77, beat = run.now + 2));
    EXPECT_EQ(run.lines.size(), 2u);
    // A tick with no process clears the report flag just as a listed one does, so the return is a
    // new episode with its own line.
    run.step(Observation{});  // gone, and back unlisted
    run.step(unlistedSeen(78, run.now + 2));
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_NE(run.lines[2].find("(pid 78)"), std::string::npos);

    // Frozen: the heartbeat stops; SIGKILL, since there is no listed application to ask.
    Moment last = run.now;
    // The process was first seen at the same moment as its last heartbeat, so the 30 s grace
    // outlasts the 20 s freeze limit and the kill comes at 32 s, well within the 60 s bound.
    while (run.kills == 0 && run.now < last + 60) {
        TickDecision d = run.step(unlistedSeen(78, last));
        if (d.killPid) {
            EXPECT_EQ(*d.killPid, 78);
        }
    }
    EXPECT_EQ(run.kills, 1);
    EXPECT_EQ(run.stops, 0);
    // The fourth line is the one about the missing heartbeat; the unlisted report is not repeated
    // within the episode.
    EXPECT_EQ(run.lines.size(), 4u);
}

TEST(Tick, HealthyAppIsLeftAlone) {
    TickRun run;
    // The argument is computed before the step moves the clock, so the heartbeat is 7 s old at
    // each tick. The run covers 200 s, well beyond the grace, so the heartbeat check really is
    // reached.
    for (int i = 0; i < 100; ++i) run.step(listedSeen(3, kStart - 100, run.now - 5));
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(run.stops + run.kills + run.opens, 0);
}

}  // namespace
}  // namespace ostrel::watchdog
