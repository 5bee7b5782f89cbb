/*
 * Exercises the log writer against the real file system: each test makes its own temporary folder,
 * writes through writeLogFileLine or logLine, and reads the result back. The parameterized suite
 * builds one kind of special path per case and runs the same two writes on all of them, keeping a
 * reader's descriptor open where the case needs one. The last two tests swap standard output
 * around a logLine call to check the printed half as well.
 */
#include "watchdog/log.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/print_case.h"
#include "tests/support/temp_dir.h"

namespace ostrel::watchdog {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(Log, TimestampIsUtcWholeSeconds) {
    // The fraction .9 is cut off by floor; rounding would give 05:06:08.
    EXPECT_EQ(isoTimestamp(1741064767.9), "2025-03-04T05:06:07Z");
    EXPECT_EQ(isoTimestamp(0), "1970-01-01T00:00:00Z");
}

TEST(Log, FileAtTheLimitIsAppendedToAndOneByteOverIsReplaced) {
    TempDir dir;
    // The size test in writeLogFileLine is strict, so a file of exactly kLogSizeLimit bytes still
    // grows and only 200001 bytes triggers the replacement.
    for (size_t size : {size_t(200000), size_t(200001)}) {
        std::string path = dir / ("log-" + std::to_string(size));
        writeFile(path, std::string(size, 'x'));
        writeLogFileLine(path, "2025-03-04T05:06:07Z next\n");
        std::string after = readFile(path);
        if (size == 200000) EXPECT_EQ(after, std::string(size, 'x') + "2025-03-04T05:06:07Z next\n");
        else EXPECT_EQ(after, "2025-03-04T05:06:07Z next\n");
    }
}

TEST(Log, MissingFileIsCreatedAndMissingFolderIgnored) {
    TempDir dir;
    // The append open has no O_CREAT and fails here, so the line goes through replaceFile; the
    // second call finds the file and appends.
    writeLogFileLine(dir / "new.log", "one\n");
    writeLogFileLine(dir / "new.log", "two\n");
    EXPECT_EQ(readFile(dir / "new.log"), "one\ntwo\n");
    // O_CREAT makes the file but not its parent folders, so both opens fail and the line is
    // dropped.
    writeLogFileLine(dir / "missing/folder/new.log", "lost\n");
    struct stat info {};
    EXPECT_NE(stat((dir / "missing").c_str(), &info), 0);
}

// What may sit at the log path besides a regular file. None of them may hold the watchdog up.
struct SpecialPath {
    std::string name;
    std::string (*make)(const TempDir& dir, int& reader);  // the path; a reader it opened, or -1
    std::string expectedRead;                              // what a reader then finds
};
using ostrel::test::PrintTo;  // the cases print as their name

std::string fifo(const TempDir& dir) {
    std::string path = dir / "log.fifo";
    EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
    return path;
}

class LogAtASpecialPath : public testing::TestWithParam<SpecialPath> {};

TEST_P(LogAtASpecialPath, NeverWaitsAndLeavesItAsItWas) {
    TempDir dir;
    int reader = -1;
    std::string path = GetParam().make(dir, reader);
    struct stat before {};
    // The path must exist before the first write, or writeLogFileLine would create a regular file
    // there and the type comparison would prove nothing.
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    writeLogFileLine(path, "2025-03-04T05:06:07Z one\n");
    writeLogFileLine(path, "2025-03-04T05:06:09Z two\n");
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    if (reader >= 0) {
        std::string got(8192, '\0');
        ssize_t n = read(reader, got.data(), got.size());
        // An empty or failed read gives n of 0 or -1, and -1 must not reach size_t, where it would
        // become a huge length.
        got.resize(n > 0 ? size_t(n) : 0);
        // Only the prefix is compared, because the full pipe holds far more than the four expected
        // bytes.
        EXPECT_EQ(got.substr(0, GetParam().expectedRead.size()), GetParam().expectedRead);
        close(reader);
    }
    if (S_ISDIR(after.st_mode)) {
        EXPECT_TRUE(std::filesystem::is_empty(path));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Kinds, LogAtASpecialPath,
    testing::Values(
        SpecialPath{"FifoWithoutReader", [](const TempDir& dir, int&) { return fifo(dir); }, ""},
        SpecialPath{"FifoWithAReader",
                    [](const TempDir& dir, int& reader) {
                        std::string path = fifo(dir);
                        // The reader has to be open before the log write: a non-blocking open for
                        // writing fails on a FIFO that has no reader.
                        reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                        return path;
                    },
                    "2025-03-04T05:06:07Z one\n2025-03-04T05:06:09Z two\n"},
        // The reader holds the FIFO open and never reads; its pipe is already full.
        SpecialPath{"FifoWhoseReaderStopped",
                    [](const TempDir& dir, int& reader) {
                        std::string path = fifo(dir);
                        reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                        int filler = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                        // Single bytes fill the pipe to the last one; the loop ends when the
                        // non-blocking write returns -1.
                        while (write(filler, "x", 1) == 1) {}
                        // The bytes stay in the pipe after this close because the reader still
                        // holds the FIFO open.
                        close(filler);
                        return path;
                    },
                    "xxxx"},
        SpecialPath{"Folder",
                    [](const TempDir& dir, int&) {
                        std::filesystem::create_directories(dir / "log.d");
                        return dir / "log.d";
                    },
                    ""},
        SpecialPath{"FullDevice", [](const TempDir&, int&) { return std::string("/dev/full"); }, ""}),
    [](const testing::TestParamInfo<SpecialPath>& info) { return info.param.name; });
// clang-format on

// A standard output that takes nothing more must not hold up the log file either.
TEST(Log, StandardOutputThatTakesNothingMoreIsPassedBy) {
    TempDir dir;
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
    while (write(out[1], "x", 1) == 1) {}
    // Full, and blocking again as most standard outputs are: a plain write would wait here.
    fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) & ~O_NONBLOCK);
    // Text still buffered in stdout must leave before the swap, or a later flush could go into the
    // full pipe and block.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(out[1], STDOUT_FILENO);
    logLine(dir / "w.log", "opening Ostrel.app: it is not running", 1741064767);
    // Standard output is put back before the expectation, so that a failure message can be
    // printed.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(out[0]);
    close(out[1]);
    EXPECT_EQ(readFile(dir / "w.log"), "2025-03-04T05:06:07Z opening Ostrel.app: it is not running\n");
}

TEST(Log, LogLinePrintsAndWritesTheSameLine) {
    TempDir dir;
    // The capture redirects the descriptor itself, so it also catches printLine's direct write
    // calls.
    testing::internal::CaptureStdout();
    logLine(dir / "w.log", "watching /Applications/Ostrel.app (freeze after 20 s)", 1741064767);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "2025-03-04T05:06:07Z watching /Applications/Ostrel.app (freeze after 20 s)\n");
    EXPECT_EQ(readFile(dir / "w.log"), printed);
}

}  // namespace
}  // namespace ostrel::watchdog
