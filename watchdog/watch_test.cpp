#include "watchdog/watch.h"

#include <csignal>
#include <filesystem>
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
    std::string identifier = "test.ostrel.watch." + std::to_string(getpid());
    std::vector<pid_t> started;

    std::string bundle(const std::string& name) {
        std::string path = dir / (name + "/Ostrel.app");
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
        c.appPath = bundle(name);
        c.appProgramPath = c.appPath + "/Contents/MacOS/Ostrel";
        return c;
    }
    pid_t start(const std::string& name) {
        std::string program = bundle(name) + "/Contents/MacOS/Ostrel";
        pid_t pid = fork();
        if (pid == 0) {
            execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        started.push_back(pid);
        for (int i = 0; i < 500 && platform::executablePath(pid) != program; ++i) usleep(2000);
        return pid;
    }
    ~TwoCopies() {
        for (pid_t pid : started) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(FindApp, AnotherCopyAtAnotherPathIsNotTheWatchedApp) {
    TwoCopies copies;
    Config watched = copies.config("A");
    pid_t other = copies.start("B");
    EXPECT_FALSE(findListedApp(watched).has_value());
    EXPECT_FALSE(findListedApp(watched, other).has_value());  // a wrong previous pid is not trusted
    EXPECT_FALSE(findAppProcess(watched, other).has_value());

    pid_t mine = copies.start("A");
    for (std::optional<pid_t> last : {std::optional<pid_t>(), std::optional<pid_t>(other), std::optional<pid_t>(mine)}) {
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
    EXPECT_FALSE(findListedApp(watched, mine).has_value());
    EXPECT_EQ(findAppProcess(watched, std::nullopt), mine);

    watched.appProgramPath.reset();  // no executable known: the process table cannot find it
    EXPECT_FALSE(findAppProcess(watched, mine).has_value());
}

TEST(FindApp, ObservationReadsTheHeartbeatOrTheQuitMarker) {
    TwoCopies copies;
    Watchdog dog;
    dog.config = copies.config("A");
    dog.config.heartbeatPath = copies.dir / "heartbeat";
    dog.config.quitMarkerPath = copies.dir / "quit";
    fs::create_directory(dog.config.quitMarkerPath);  // a folder counts too

    Observation absent = observe(dog);
    EXPECT_FALSE(absent.listed || absent.unlistedPid);
    EXPECT_TRUE(absent.quitMarkerExists);

    copies.start("A");
    EXPECT_FALSE(observe(dog).heartbeatDate.has_value());  // missing: the distant past for the tick
    writeFile(dog.config.heartbeatPath, "");
    Observation running = observe(dog);
    ASSERT_TRUE(running.listed.has_value());
    ASSERT_TRUE(running.heartbeatDate.has_value());
    EXPECT_NEAR(*running.heartbeatDate, wallClockNow(), 5);
}

// Reads the process table as the tick does, counting the readings.
int tableReadings = 0;
std::vector<platform::ProcessImage> countedReading() {
    ++tableReadings;
    return platform::processImages();
}

TEST(FindApp, ATickReadsTheProcessTableAtMostOnce) {
    TwoCopies copies;
    Watchdog dog;
    dog.config = copies.config("A");
    dog.config.heartbeatPath = copies.dir / "heartbeat";
    dog.config.quitMarkerPath = copies.dir / "quit";
    writeFile(dog.config.quitMarkerPath, "");
    copies.start("B");  // another copy, so that the searches have a near miss to pass over

    // Quit: both searches come up empty from one reading.
    tableReadings = 0;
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
    for (const Case& c : {Case{"listed, first sighting", false, std::nullopt, 1},
                          Case{"listed, seen before", false, mine, 0},
                          Case{"unlisted, first sighting", true, std::nullopt, 1},
                          Case{"unlisted, seen before", true, mine, 0}}) {
        SCOPED_TRACE(c.name);
        dog.config.pretendUnlisted = c.pretendUnlisted;
        dog.watch.lastPid = c.lastPid;
        tableReadings = 0;
        Observation seen = observe(dog, countedReading);
        EXPECT_EQ(seen.listed ? seen.listed->pid : seen.unlistedPid.value_or(-1), mine);
        EXPECT_EQ(seen.listed.has_value(), !c.pretendUnlisted);
        EXPECT_EQ(tableReadings, c.readings);
    }
}

}  // namespace
}  // namespace ostrel::watchdog
