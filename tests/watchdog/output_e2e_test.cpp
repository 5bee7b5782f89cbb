// The watchdog keeps watching whatever becomes of its output: a reader that has gone, one
// that never reads, a full device, no standard output at all, a log path that is a FIFO or a
// folder. The app it opens starts with default signal dispositions and an empty mask.
//
// The watched app here is a copy of this test program, which idles when opened (see below),
// so that what it shows in /proc is what it inherited and not what it set itself.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "tests/support/print_case.h"
#include "tests/watchdog/watched_app.h"

namespace ostrel::test {
namespace {

// A copy of this program opened by the watchdog idles here instead of running tests.
[[maybe_unused]] const bool kIdleAsApplication = [] {
    if (std::getenv("OSTREL_WATCHDOG_TEST_IDLE") != nullptr)
        for (;;) pause();
    return false;
}();

constexpr const char* kOpening = "opening Ostrel.app: it is not running";

namespace fs = std::filesystem;

// A /proc/PID/status field, such as "SigIgn".
std::string statusField(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return "";
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

enum class Output { Pipe, ReaderGone, ReaderStalled, DevFull, Closed };
enum class Log { File, Fifo, Folder };

struct OutputCase {
    std::string name;
    Output output;
    Log log;
};
using ostrel::test::PrintTo;  // the cases print as their name

class Outlives : public testing::TestWithParam<OutputCase> {};

TEST_P(Outlives, ItsOutputAndOpensTheAppWithDefaultSignals) {
    const OutputCase& c = GetParam();
    WatchedApp w;
    fs::copy_file("/proc/self/exe", w.appProgram, fs::copy_options::overwrite_existing);
    w.env["OSTREL_WATCHDOG_TEST_IDLE"] = "1";

    if (c.log == Log::Fifo) {
        w.log = w.dir / "log.fifo";
        ASSERT_EQ(mkfifo(w.log.c_str(), 0644), 0);
    } else if (c.log == Log::Folder) {
        w.log = w.dir / "log.folder";
        fs::create_directories(w.log);
    }
    const bool logIsFile = c.log == Log::File;

    // A reader that holds the FIFO open and never reads, with its pipe already full.
    int stalledReader = -1;
    if (c.output == Output::ReaderStalled) {
        const std::string fifo = w.dir / "out.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        stalledReader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(filler, 0);
        const std::string block(4096, 'x');
        while (write(filler, block.data(), block.size()) > 0) {}
        ASSERT_EQ(errno, EAGAIN);
        close(filler);
        w.env["OSTREL_TEST_FIFO"] = fifo;
        w.outputRedirect = ">\"$OSTREL_TEST_FIFO\"";
    }
    if (c.output == Output::DevFull) w.outputRedirect = ">/dev/full";
    if (c.output == Output::Closed) w.outputRedirect = ">&-";

    w.startWatchdog({}, "60");  // the idle app keeps no heartbeat: a long grace leaves it alone
    if (c.output == Output::ReaderGone) {
        // Once the first line has been printed, the reader goes away.
        if (logIsFile) {
            ASSERT_TRUE(w.waitForLog("watching ", 1, 10)) << w.logText();
        }
        char first[1];
        ASSERT_EQ(read(w.watchdog->outFd, first, 1), 1);
        close(w.watchdog->outFd);
        w.watchdog->outFd = -1;
    }

    auto first = w.waitForApp(15);
    ASSERT_TRUE(first.has_value()) << (logIsFile ? w.logText() : "");
    EXPECT_EQ(statusField(*first, "SigIgn"), "0000000000000000");
    EXPECT_EQ(statusField(*first, "SigBlk"), "0000000000000000");

    kill(*first, SIGKILL);
    auto second = w.waitForApp(15, *first);
    ASSERT_TRUE(second.has_value()) << (logIsFile ? w.logText() : "");
    EXPECT_EQ(statusField(*second, "SigIgn"), "0000000000000000");

    if (logIsFile) {
        EXPECT_TRUE(w.waitForLog(kOpening, 2, 5)) << w.logText();
    }
    const int watchdogPid = w.watchdog->pid;
    EXPECT_FALSE(platform::processIsZombie(watchdogPid)) << "it ended on its own";
    RunResult printed = w.stopWatchdog();
    EXPECT_EQ(printed.status, 128 + SIGKILL) << "it ended on its own";
    EXPECT_EQ(printed.err, "");
    if (c.output == Output::Pipe) {
        EXPECT_EQ(count(printed.out, kOpening), 2u) << printed.out;
    }
    if (c.log == Log::Folder) {
        EXPECT_TRUE(fs::is_empty(w.log));
    }
    if (c.log == Log::Fifo) {
        EXPECT_TRUE(fs::is_fifo(w.log));
    }
    if (stalledReader >= 0) close(stalledReader);
}

INSTANTIATE_TEST_SUITE_P(Outputs, Outlives,
                         testing::Values(OutputCase{"ReaderGone", Output::ReaderGone, Log::File},
                                         OutputCase{"ReaderThatNeverReads", Output::ReaderStalled, Log::File},
                                         OutputCase{"DevFull", Output::DevFull, Log::File},
                                         OutputCase{"NoStandardOutput", Output::Closed, Log::File},
                                         OutputCase{"LogIsAFifoWithoutReader", Output::Pipe, Log::Fifo},
                                         OutputCase{"LogIsAFolder", Output::Pipe, Log::Folder}),
                         caseName);

}  // namespace
}  // namespace ostrel::test
