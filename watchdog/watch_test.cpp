/*
 * Checks the searches and observe against real processes: copies of sleep placed in small app
 * bundles and started by fork and exec. TwoCopies makes the bundles, starts the programs and stops
 * them at the end of a test. The first tests check which process is taken for the app and which
 * file is then read. The later ones pass countedReading to observe and compare tableReadings,
 * which has to be set to zero before each stretch that is counted.
 */
#include "watchdog/watch.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace ostrel::watchdog {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// Two bundles with the same identifier at different paths, their main executables copies of sleep.
struct TwoCopies {
    TempDir dir;
    // The test's pid is part of the identifier, so test processes running at the same time do not
    // share one.
    std::string identifier = "test.ostrel.watch." + std::to_string(getpid());
    std::vector<pid_t> started;

    std::string bundle(const std::string& name) {
        std::string path = dir / (name + "/Ostrel.app");
        // The bundle is made on the first request only. Later calls just give the path, so changes
        // a test has made to the bundle stay.
        if (!fs::exists(path)) {
            writeFile(path + "/Contents/Info.plist",
                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" +
                          identifier + "</string><key>CFBundleExecutable</key><string>Ostrel</string></dict></plist>");
            fs::create_directories(path + "/Contents/MacOS");
            fs::copy_file("/bin/sleep", path + "/Contents/MacOS/Ostrel");
        }
        return path;
    }
    Config config(const std::string& name) {
        Config c;
        // bundle() comes first, so the executable is on disk by the time programLaunch is given
        // its path.
        c.appPath = bundle(name);
        c.appProgramPath = c.appPath + "/Contents/MacOS/Ostrel";
        c.appProgram = platform::programLaunch(*c.appProgramPath);
        return c;
    }
    // A watchdog for copy `name`, its heartbeat and quit marker in the folder (not made).
    Watchdog watchdog(const std::string& name) {
        Watchdog dog;
        dog.config = config(name);
        dog.config.heartbeatPath = dir / "heartbeat";
        dog.config.quitMarkerPath = dir / "quit";
        return dog;
    }
    pid_t start(const std::string& name) { return run(bundle(name) + "/Contents/MacOS/Ostrel"); }
    pid_t run(const std::string& program) {
        pid_t pid = fork();
        // The argument 60 makes the program end by itself after a minute if nothing stops it. When
        // the exec fails the child has to leave through _exit, or it would go on running the tests
        // as a second test process.
        if (pid == 0) {
            execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        started.push_back(pid);
        // Until the exec is done the child still shows the test's own executable, and a search
        // made at once could miss it. The wait ends after about a second, 500 times 2 ms, whether
        // or not the path has appeared.
        for (int i = 0; i < 500 && platform::executablePath(pid) != program; ++i) usleep(2000);
        return pid;
    }
    ~TwoCopies() {
        // This body runs before the members are destroyed, so the programs are gone before dir is.
        // waitpid reaps them; killed but not waited for, they would stay in the process table.
        for (pid_t pid : started) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(FindApp, AnotherCopyAtAnotherPathIsNotTheWatchedApp) {
    TwoCopies copies;
    Config watched = copies.config("A");
    // B has the same identifier and a copy of the same program, so only its path tells it from the
    // watched app.
    pid_t other = copies.start("B");
    EXPECT_FALSE(findListedApp(watched).has_value());
    EXPECT_FALSE(findListedApp(watched, other).has_value());  // a wrong previous pid is not trusted
    EXPECT_FALSE(findAppProcess(watched, other).has_value());

    pid_t mine = copies.start("A");
    // Both copies now run. The search starts with no pid, with the wrong one and with the right
    // one, and has to end at A's process each time; the wrong one must lead on to the table, not
    // end the search.
    for (std::optional<pid_t> last :
         {std::optional<pid_t>(), std::optional<pid_t>(other), std::optional<pid_t>(mine)}) {
        auto listed = findListedApp(watched, last);
        ASSERT_TRUE(listed.has_value());
        EXPECT_EQ(listed->pid, mine);
        EXPECT_EQ(listed->bundlePath, watched.appPath);
        EXPECT_EQ(findAppProcess(watched, last), mine);
    }
}

TEST(FindApp, PretendUnlistedLeavesOnlyTheProcessTable) {
    TwoCopies copies;
    Config watched = copies.config("A");
    watched.pretendUnlisted = true;
    pid_t mine = copies.start("A");
    // The right pid is given, and the listed search still has to answer nothing.
    EXPECT_FALSE(findListedApp(watched, mine).has_value());
    // No last pid is given, so this answer can come only from the table.
    EXPECT_EQ(findAppProcess(watched, std::nullopt), mine);

    watched.appProgramPath.reset();  // no executable known: the process table cannot find it
    watched.appProgram.reset();
    // Even the right last pid is refused, for without appProgram there is nothing to compare its
    // executable with.
    EXPECT_FALSE(findAppProcess(watched, mine).has_value());
}

TEST(FindApp, ObservationReadsTheHeartbeatOrTheQuitMarker) {
    TwoCopies copies;
    Watchdog dog = copies.watchdog("A");
    fs::create_directory(dog.config.quitMarkerPath);  // a folder counts too

    Observation absent = observe(dog);
    EXPECT_FALSE(absent.listed || absent.unlistedPid);
    EXPECT_TRUE(absent.quitMarkerExists);

    copies.start("A");
    EXPECT_FALSE(observe(dog).heartbeatDate.has_value());  // missing: the distant past for the tick
    writeFile(dog.config.heartbeatPath, "");
    // observe does not store the pid it finds, so lastPid is still empty and the app is searched
    // for in the table again.
    Observation running = observe(dog);
    ASSERT_TRUE(running.listed.has_value());
    ASSERT_TRUE(running.heartbeatDate.has_value());
    EXPECT_NEAR(*running.heartbeatDate, wallClockNow(), 5);
}

// Reads the process table as the tick does, counting the readings.
int tableReadings = 0;
// ProcessTableReader is a plain function pointer and cannot carry a counter of its own, so the
// count is kept at namespace scope.
std::vector<platform::ProcessImage> countedReading() {
    ++tableReadings;
    return platform::processImages();
}

TEST(FindApp, ATickReadsTheProcessTableAtMostOnce) {
    TwoCopies copies;
    Watchdog dog = copies.watchdog("A");
    writeFile(dog.config.quitMarkerPath, "");
    copies.start("B");  // another copy, so that the searches have a near miss to pass over

    // Quit: both searches come up empty from one reading.
    tableReadings = 0;
    // A new Watchdog knows nothing of an earlier reading, so this first observation cannot be
    // answered by stillAway and has to read the table.
    Observation quit = observe(dog, countedReading);
    EXPECT_FALSE(quit.listed || quit.unlistedPid);
    EXPECT_TRUE(quit.quitMarkerExists);
    EXPECT_EQ(tableReadings, 1);

    pid_t mine = copies.start("A");
    struct Case {
        const char* name;
        bool pretendUnlisted;
        std::optional<pid_t> lastPid;
        int readings;
    };
    // The quit observation left the app known to be away, but starting A opened its executable, so
    // the first case must read again. lastPid is set by hand in each case; with the right pid
    // either search answers without the table, hence 0 readings.
    for (const Case& c :
         {Case{"listed, first sighting", false, std::nullopt, 1}, Case{"listed, seen before", false, mine, 0},
          Case{"unlisted, first sighting", true, std::nullopt, 1}, Case{"unlisted, seen before", true, mine, 0}}) {
        SCOPED_TRACE(c.name);
        dog.config.pretendUnlisted = c.pretendUnlisted;
        dog.watch.lastPid = c.lastPid;
        tableReadings = 0;
        Observation seen = observe(dog, countedReading);
        // No process has the pid -1, so a search that finds nothing fails here, whichever of the
        // two was meant to succeed.
        EXPECT_EQ(seen.listed ? seen.listed->pid : seen.unlistedPid.value_or(-1), mine);
        EXPECT_EQ(seen.listed.has_value(), !c.pretendUnlisted);
        EXPECT_EQ(tableReadings, c.readings);
    }
}

// After a reading that found the app away, ticks answer without reading the table until
// something could have made it run; then the next tick reads it and finds the app.
TEST(FindApp, WhileAwayTheTableIsReadAgainOnlyWhenTheAppMayHaveStarted) {
    struct Case {
        const char* name;
        // Changes the host; gives the pid the next tick must find, or -1 for none.
        std::function<pid_t(TwoCopies&, const Config&)> change;
        int readings;
    };
    auto program = [](const Config& c) { return *c.appProgramPath; };
    const Case cases[] = {
        {"nothing happens", [](TwoCopies&, const Config&) { return -1; }, 0},
        {"the app is started", [](TwoCopies& copies, const Config&) { return copies.start("A"); }, 1},
        {"a new file takes the executable's place, the old one kept under another name, and is started",
         [&](TwoCopies& copies, const Config& c) {
             // The hard link keeps the old file in being when the rename takes its name away, so
             // the change cannot be noticed by the old file's deletion. The program then started
             // is the new file at the old path.
             fs::create_hard_link(program(c), copies.dir / "old");
             fs::copy_file("/bin/sleep", copies.dir / "new");
             fs::rename(copies.dir / "new", program(c));
             return copies.run(program(c));
         },
         1},
        {"a running copy's bundle is moved to the app's path, with no exec",
         [](TwoCopies& copies, const Config& c) {
             // B is started after the away reading, and its executable is not one of the watched
             // paths. The process keeps its pid while its bundle takes A's place, and from then on
             // it has to be found as the app.
             pid_t other = copies.start("B");
             fs::remove_all(c.appPath);
             fs::rename(copies.bundle("B"), c.appPath);
             return other;
         },
         1},
        {"the bundle names as its executable another program of it, already running",
         [](TwoCopies& copies, const Config& c) {
             // While the helper is started the bundle still names Ostrel, so at that point it is
             // not the app's main executable.
             std::string helper = c.appPath + "/Contents/MacOS/Helper";
             fs::copy_file("/bin/sleep", helper);
             pid_t running = copies.run(helper);
             // The identifier is kept, so comparing identifiers shows no change. What changes is
             // the list from appExecutables, which goes from Ostrel alone to Ostrel and Helper.
             writeFile(c.appPath + "/Contents/Info.plist",
                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" +
                           copies.identifier +
                           "</string><key>CFBundleExecutable</key><string>Helper</string></dict></plist>");
             return running;
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own bundles and Watchdog, since the changes replace, move or rewrite
        // parts of a bundle.
        TwoCopies copies;
        Watchdog dog = copies.watchdog("A");
        writeFile(dog.config.quitMarkerPath, "");
        tableReadings = 0;
        // The first call reads the table and puts the watch in place; the second must be answered
        // by stillAway.
        observe(dog, countedReading);
        observe(dog, countedReading);
        ASSERT_EQ(tableReadings, 1);  // the second tick knew the app was still away

        pid_t expected = c.change(copies, dog.config);
        // Counting starts after the change, so only the readings of the next observation are
        // compared.
        tableReadings = 0;
        Observation seen = observe(dog, countedReading);
        EXPECT_EQ(tableReadings, c.readings);
        EXPECT_EQ(seen.listed ? seen.listed->pid : seen.unlistedPid.value_or(-1), expected);
        // The marker exists in every case but is looked at only when no app is found, so it is
        // reported only where -1 is expected.
        EXPECT_EQ(seen.quitMarkerExists, expected == -1);
    }
}

TEST(FindApp, WhileAwayTheTableIsStillReadEveryFewTicks) {
    TwoCopies copies;
    Watchdog dog;
    dog.config = copies.config("A");
    tableReadings = 0;
    // With 15 ticks to a reading this makes 45 ticks, numbered 0 to 44. The table is read at 0, 15
    // and 30, and the fourteen ticks after each are answered without it.
    for (int tick = 0; tick < 3 * kTicksPerReadingWhileAway; ++tick) observe(dog, countedReading);
    EXPECT_EQ(tableReadings, 3);
}

}  // namespace
}  // namespace ostrel::watchdog
